#!/bin/sh
# The export of a generated department on the embedded database, against its floor.
#   bench/swaplet/export.sh [PATIENTS [PROTOCOLS]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
patients=${1:-180000}
protocols=${2:-300000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/build.sh" >/dev/null
"$root/build/bin/kalvero-db" generate "$work" --patients "$patients" --protocols "$protocols" \
    --seed 7
"$root/build/bin/kalvero-export-bench" "$work" floor "$work/floor.swp"
"$root/build/bin/kalvero-export-bench" "$work" export "$work/export.swp"
ls -l "$work/floor.swp" "$work/export.swp" | awk '{print $5, $9}'
