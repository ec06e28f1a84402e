#!/usr/bin/env bash
# The shared library built from tests/static_visibility_probe.c exports its own function and
# none of the Lanternox functions it linked from a static archive.
# Usage: static_visibility_test.sh PROBE_SO
set -euo pipefail
exported=$(nm -D --defined-only "$1" | awk '{print $3}')
grep -qx probe_round_trip <<< "$exported" || { echo "the probe's own function is not exported"; exit 1; }
if grep lanternox_ <<< "$exported"; then
  echo "a shared library that links the static archive exports the functions above"
  exit 1
fi
echo "only probe_round_trip is exported"
