#!/usr/bin/env bash
# Installs the project into a temporary prefix and builds the examples against it as an
# outside project would, through find_package(lanternox) and through pkg-config, then runs
# them on a real file. Usage: library_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
trap 'echo "failed at line $LINENO"' ERR
build=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
examples="$source_dir/examples"
work="$prefix/work"
mkdir -p "$work"
real=/usr/share/common-licenses/GPL-3
[ -f "$real" ] || real=/etc/services
cp "$real" "$work/text"
"$prefix/bin/lanternox-w64" "$work/text" > /dev/null
# The library directory is lib, or lib/<multiarch> for a /usr build.
libdir=$(dirname "$(find "$prefix" -name lanternox.pc)")/..
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# 1. find_package(lanternox)
cmake -S "$examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/log" ||
  { cat "$work/log"; exit 1; }
cmake --build "$work/cmake" > "$work/log" || { cat "$work/log"; exit 1; }
"$work/cmake/decode_file" "$work/text.Lanternox" "$work/restored-cmake"
cmp "$work/text" "$work/restored-cmake"
"$work/cmake/roundtrip" /usr/bin/bash 2> /dev/null
# The streaming calls: a pipe in both directions gives the program's own stream back.
"$work/cmake/stream" -c < "$work/text" > "$work/text.streamed"
cmp "$work/text.Lanternox" "$work/text.streamed"
"$work/cmake/stream" -d < "$work/text.streamed" > "$work/restored-stream"
cmp "$work/text" "$work/restored-stream"

# 2. pkg-config, as the plain --libs of the README: a static-only install lists the C++
# runtime there; beside a shared library, --static adds it from Libs.private.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for how in --libs "--libs --static"; do
  read -r -a flags <<< "$(pkg-config --cflags $how lanternox)"
  cc -o "$work/decode_file" "$examples/decode_file.c" "${flags[@]}"
  c++ -std=c++17 -o "$work/roundtrip" "$examples/roundtrip.cpp" "${flags[@]}"
  "$work/decode_file" "$work/text.Lanternox" "$work/restored-pc"
  cmp "$work/text" "$work/restored-pc"
  "$work/roundtrip" "$real" 2> /dev/null
done

# 3. A C-only CMake project against each target, static and shared, each run.
targets="lanternox::decoder lanternox::encoder lanternox::lanternox"
grep -q 'lanternox::lanternox_static' "$libdir/cmake/lanternox/lanternoxTargets.cmake" &&
  targets="$targets lanternox::lanternox_static"
for target in $targets; do
  dir="$work/c-${target#lanternox::}"
  cmake -S "$source_dir/tests/c_project" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DLANTERNOX_TARGET="$target" > "$work/log" || { cat "$work/log"; exit 1; }
  cmake --build "$dir" > "$work/log" || { cat "$work/log"; exit 1; }
  "$dir/c_project" > /dev/null || { echo "$target: the C project failed"; exit 1; }
done
# 4. A shared library exports exactly the functions of the package's symbols file.
shared=$(find "$prefix" -name 'liblanternox.so.0' | head -n 1)
if [ -n "$shared" ]; then
  nm -D --defined-only "$shared" | awk '{print $3}' | sort > "$work/exported"
  awk 'NR > 1 {sub(/@Base/, "", $1); print $1}' "$source_dir/packaging/symbols" | sort > "$work/listed"
  diff "$work/listed" "$work/exported" || { echo "packaging/symbols and the library differ"; exit 1; }
fi
echo "the examples and a C-only project build against the installed package and run ($targets)"
