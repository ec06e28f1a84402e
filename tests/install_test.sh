#!/usr/bin/env bash
# Installs into a temporary prefix, round-trips a real file through the installed programs,
# and checks that both manual pages open and render without warnings.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
source=/usr/share/common-licenses/GPL-3
[ -f "$source" ] || source=/etc/services
work="$prefix/work"
mkdir -p "$work"
head -c 20000 "$source" > "$work/text"
"$prefix/bin/lanternox-w64" "$work/text" > /dev/null
mv "$work/text" "$work/original"
"$prefix/bin/lanternox-simd" "$work/text.Lanternox" > /dev/null
cmp "$work/text" "$work/original"
man1="$prefix/share/man/man1"
for page in "$man1/lanternox-w64.1.gz" "$man1/lanternox-simd.1.gz"; do
  warnings=$(gzip -dc "$page" | groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  ! gzip -dc "$page" | grep -q '@LANTERNOX_VERSION@'
  if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$page" 2> /dev/null | grep -q 'lanternox-simd'
  fi
done
[ "$(readlink "$man1/lanternox-simd.1.gz")" = lanternox-w64.1.gz ]
grep -q '^License: BSD-2-Clause' "$prefix/share/doc/lanternox/copyright"
gzip -dc "$prefix/share/doc/lanternox/changelog.gz" | head -1 | grep -q '^lanternox ('
echo "installed programs round-trip; both manual pages open and render cleanly"
