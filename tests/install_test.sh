#!/usr/bin/env bash
# Installs into a temporary prefix, round-trips a real file through the installed programs,
# and checks that the installed manual page renders without warnings.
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
page="$prefix/share/man/man1/lanternox-w64.1"
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
grep -q '^\.so man1/lanternox-w64.1' "$prefix/share/man/man1/lanternox-simd.1"
! grep -q '@LANTERNOX_VERSION@' "$page"
echo "installed programs round-trip; the manual page renders cleanly"
