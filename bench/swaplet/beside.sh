#!/bin/sh
# A workstation storing protocols while a whole department's file is imported beside it: the
# time of each store without an import and during one, on the embedded database and, with
# --server, on a throwaway PostgreSQL cluster.
#   bench/swaplet/beside.sh [--server] [PATIENTS [PROTOCOLS]]     # defaults 24000 40000
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
server=
[ "${1:-}" = --server ] && { server=1; shift; }
patients=${1:-24000}
protocols=${2:-40000}
. "$root/bench/scratch.sh"
bench="$root/build/bin/kalvero-export-bench"
db="$root/build/bin/kalvero-db"

"$root/scripts/build.sh" >/dev/null
mkdir "$work/source" "$work/target"
"$db" generate "$work/source" --patients "$patients" --protocols "$protocols" --seed 7 >/dev/null
"$bench" "$work/source" export "$work/all.swp" >/dev/null
if [ -n "$server" ]; then
    "$root/scripts/pg-test-server.sh" start "$work/pg" "$port"
    mkdir -p "$work/odbc"
    printf '[KalveroPostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n' >"$work/odbc/odbcinst.ini"
    printf '[Protocol2]\nDriver=KalveroPostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=kalvero_template\nUsername=admin\nPassword=kalvero\n' \
        "$port" >"$work/odbc/odbc.ini"
    export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=MSDASQL.1;Persist Security Info=False;Extended Properties="DSN=Protocol2"\r\n' \
        >"$work/target/ProtocolConnect.udl"
    "$db" init --odbc "DSN=Protocol2" >/dev/null
    "$db" generate --connection "FILE NAME=$work/target/ProtocolConnect.udl" --patients 2000 \
        --protocols 4000 --seed 3 --replace >/dev/null
else
    "$db" generate "$work/target" --patients 2000 --protocols 4000 --seed 3 >/dev/null
fi

# The department's own workstation, storing all along; the import of the other department's
# file in the middle.
marks="$work/marks"
"$bench" "$work/target" stores "$marks" >"$work/stores.txt" &
storing=$!
sleep 3
touch "$marks.import"
"$bench" "$work/target" import "$work/all.swp" | tail -n 1
rm "$marks.import"
sleep 2
touch "$marks.stop"
wait $storing
cat "$work/stores.txt"
