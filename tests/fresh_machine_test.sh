#!/usr/bin/env bash
# The README's first command on a machine without the test and benchmark libraries: a fresh
# clone, built inside a private mount namespace where GoogleTest's and Google Benchmark's
# headers and CMake files are hidden behind empty directories. Run by .ci/run as root.
# Usage: tests/fresh_machine_test.sh [work directory]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
rm -rf "$work/lanternox"
git clone --quiet "$repo" "$work/lanternox"
command=$("$repo/tools/readme-command" 1)
echo "README command 1: $command"

hidden=()
for dir in /usr/include/gtest /usr/include/gmock /usr/include/benchmark \
           /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/x86_64-linux-gnu/cmake/benchmark \
           /usr/src/googletest /usr/src/gtest /usr/src/gmock; do
  [ -d "$dir" ] && [ ! -L "$dir" ] && hidden+=("$dir")
done
echo "hidden: ${hidden[*]:-nothing (none installed)}"

start=$(date +%s%N)
LANTERNOX_README_COMMAND="$command" unshare --mount bash -c '
  set -euo pipefail
  for dir in "${@:2}"; do mount -t tmpfs -o size=4k,mode=0755 hidden "$dir"; done
  [ ! -e /usr/include/gtest/gtest.h ] && [ ! -e /usr/include/benchmark/benchmark.h ]
  cd "$1/lanternox"
  eval "$LANTERNOX_README_COMMAND"
 ' hide "$work" "${hidden[@]}" > "$work/command1.log" 2>&1 || {
  cat "$work/command1.log"
  echo "README command 1 failed without the test libraries"
  exit 1
}
end=$(date +%s%N)
grep -q "^restored " "$work/command1.log"
[ -x "$work/lanternox/build/release/lanternox-w64" ] && [ -x "$work/lanternox/build/release/lanternox-simd" ]
[ ! -e "$work/lanternox/build/release/tests" ] || { echo "the release build built the tests"; exit 1; }
tail -n 4 "$work/command1.log"
echo "README command 1 passed without the test libraries in $(( (end - start) / 1000000 )) ms"
