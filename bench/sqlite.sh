#!/bin/sh
# The benchmarks on the embedded database: a generated department in a fresh program folder,
# then kalvero-bench on it.
#   bench/sqlite.sh [PATIENTS [PROTOCOLS [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
patients=${1:-180000}
protocols=${2:-300000}
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/build.sh" >/dev/null
export QT_QPA_PLATFORM=offscreen
"$root/build/bin/kalvero-db" generate "$work" --patients "$patients" --protocols "$protocols" \
    --seed 7
"$root/build/bin/kalvero-bench" "$work" "$runs"
