#!/usr/bin/env bash
# tools/check-includes passes on the tree, and refuses each kind of crossing in a small tree
# of its own. Usage: include_boundaries_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check="$source_dir/tools/check-includes"
"$check" "$source_dir"

fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/include" "$fake/src/codec/decode" "$fake/src/codec/encode" "$fake/src/cli"
touch "$fake/include/lanternox.h"
printf '#include "codec/common/format.h"\n#include "lanternox.h"\n#include <vector>\n' \
  > "$fake/src/codec/decode/fine.h"
printf '#include "codec/encode/encoder.h"\n#include "search/find_first.h"\n' \
  > "$fake/src/codec/decode/crossing.h"
printf '#include "search/find_first.h"\n#include "cli/run.h"\n' > "$fake/src/codec/encode/up.cpp"
printf '#include <lanternox.h>\n#include "codec/decode/decoder.h"\n#include "near.h"\n' \
  > "$fake/src/cli/main.cpp"
status=0
"$check" "$fake" > "$fake/found" || status=$?
expected='src/cli/main.cpp:2: cli may not include decode ("codec/decode/decoder.h")
src/cli/main.cpp:3: "near.h" names no place of the tree (spell includes from src/)
src/codec/decode/crossing.h:1: decode may not include encode ("codec/encode/encoder.h")
src/codec/decode/crossing.h:2: decode may not include search ("search/find_first.h")
src/codec/encode/up.cpp:2: encode may not include cli ("cli/run.h")'
[ "$status" -eq 1 ] || { echo "check-includes passed a tree that crosses"; exit 1; }
diff <(echo "$expected") "$fake/found" || { echo "check-includes found other crossings"; exit 1; }
