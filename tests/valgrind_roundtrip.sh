#!/usr/bin/env bash
# One compression and one decompression of a real file under valgrind's memcheck: no invalid
# access, no leak on the success path, and the file comes back.
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
source=/usr/share/common-licenses/GPL-3
[ -f "$source" ] || source=/etc/services
head -c 20000 "$source" > "$dir/text"
cp "$dir/text" "$dir/original"
check() {
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$program" "$@" > "$dir/out.txt"
}
cd "$dir"
check text
rm text
check text.Lanternox
cmp text original
echo "memcheck clean, round trip exact"
