#!/bin/sh
# The import of a generated department's exchange file on the embedded database: the window's
# tree, into an empty database, back into the database it came from, and the floor.
#   bench/swaplet/import.sh [PATIENTS [PROTOCOLS]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
patients=${1:-180000}
protocols=${2:-300000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench="$root/build/bin/kalvero-export-bench"

"$root/scripts/build.sh" >/dev/null
mkdir "$work/source" "$work/empty" "$work/floor"
"$root/build/bin/kalvero-db" generate "$work/source" --patients "$patients" \
    --protocols "$protocols" --seed 7
"$root/build/bin/kalvero-db" init "$work/empty" >/dev/null
"$root/build/bin/kalvero-db" init "$work/floor" >/dev/null
"$bench" "$work/source" export "$work/all.swp" >/dev/null
"$bench" "$work/source" tree "$work/all.swp"
"$bench" "$work/empty" import "$work/all.swp"
"$bench" "$work/source" import "$work/all.swp"
"$bench" "$work/floor" import-floor "$work/all.swp"
