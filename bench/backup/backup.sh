#!/bin/sh
# A copy of a generated department's databases by `kalvero-db backup` beside `sqlite3 .backup`
# of the same main file, bare and followed by the same check the program makes.
#   bench/backup/backup.sh [PATIENTS [PROTOCOLS [RUNS]]]     # defaults 180000 300000 3
#   bench/backup/backup.sh --folder FOLDER [RUNS]             # an existing program folder
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/scratch.sh"
"$root/scripts/build.sh" >/dev/null
db="$root/build/bin/kalvero-db"
if [ "${1:-}" = --folder ]; then
    source=$2
    runs=${3:-3}
else
    source="$work/source"
    mkdir -p "$source"
    "$db" generate "$source" --patients "${1:-180000}" --protocols "${2:-300000}" --seed 7
    runs=${3:-3}
fi
cat "$source"/*.mdb >/dev/null # the same warm cache for every side
for i in $(seq "$runs"); do
    /usr/bin/time -f "ours: %e s, peak memory %M KB" "$db" backup "$source" --to "$work/copies" --keep 1 >/dev/null
    /usr/bin/time -f "floor (.backup): %e s, peak memory %M KB" sqlite3 "$source/Protocol2.mdb" ".backup $work/floor.db"
    /usr/bin/time -f "floor's check (integrity_check): %e s" sqlite3 "$work/floor.db" "PRAGMA integrity_check" >/dev/null
    rm -f "$work/floor.db"
done
