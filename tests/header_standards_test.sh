#!/usr/bin/env bash
# The public header compiles cleanly as every C and C++ standard a caller may use, from C89
# and C++98 on, with gcc and clang, pedantic and with warnings as errors, advanced section
# included. A compiler that is missing is skipped (exit 77) except in CI, which installs both.
# Usage: header_standards_test.sh INCLUDE_DIR
set -euo pipefail
include=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Twice, to try the include guard too.
printf '#include <lanternox.h>\n#include <lanternox.h>\nint lanternox_header_check;\n' > "$work/use.c"
cp "$work/use.c" "$work/use.cpp"

c_standards="c89 c99 c11 c17 c2x"
cxx_standards="c++98 c++03 c++11 c++14 c++17 c++20"
failed=0
missing=0
tried=0
for pair in gcc:g++ clang:clang++; do
  cc=${pair%%:*}
  cxx=${pair#*:}
  for compiler in "$cc" "$cxx"; do
    if ! command -v "$compiler" > /dev/null; then
      echo "$compiler: not installed"
      missing=1
      continue
    fi
    if [ "$compiler" = "$cc" ]; then
      standards=$c_standards source=$work/use.c
    else
      standards=$cxx_standards source=$work/use.cpp
    fi
    for standard in $standards; do
      for advanced in "" -DLANTERNOX_ADVANCED_API; do
        tried=$((tried + 1))
        if ! "$compiler" -std="$standard" -pedantic -Wall -Wextra -Werror $advanced \
          -I "$include" -fsyntax-only "$source" 2> "$work/log"; then
          echo "$compiler -std=$standard $advanced:"
          cat "$work/log"
          failed=1
        fi
      done
    done
  done
done
[ "$failed" -eq 0 ] || exit 1
if [ "$missing" -ne 0 ]; then
  [ "${CI:-}" = true ] && { echo "CI needs gcc and clang for this check"; exit 1; }
  exit 77
fi
echo "lanternox.h: $tried compilations clean"
