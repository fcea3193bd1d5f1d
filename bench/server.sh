#!/bin/sh
# The benchmarks on the shared server: a throwaway PostgreSQL cluster on 127.0.0.1, a database
# generated through ODBC, and kalvero-bench on a program folder whose data link names it.
#   bench/server.sh [PATIENTS [PROTOCOLS [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
patients=${1:-180000}
protocols=${2:-300000}
runs=${3:-5}
. "$root/bench/scratch.sh"

"$root/scripts/build.sh" >/dev/null
export QT_QPA_PLATFORM=offscreen
"$root/scripts/pg-test-server.sh" start "$work/pg" "$port"
mkdir -p "$work/odbc" "$work/folder"
printf '[KalveroPostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n' >"$work/odbc/odbcinst.ini"
printf '[Protocol2]\nDriver=KalveroPostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=kalvero_template\nUsername=admin\nPassword=kalvero\n' \
    "$port" >"$work/odbc/odbc.ini"
export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
# The floors in C reach the same server through libpq, which takes the password from here.
export PGHOST=127.0.0.1 PGPORT="$port" PGDATABASE=kalvero_template PGUSER=admin PGPASSWORD=kalvero
printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=MSDASQL.1;Persist Security Info=False;Extended Properties="DSN=Protocol2"\r\n' \
    >"$work/folder/ProtocolConnect.udl"
"$root/build/bin/kalvero-db" init --odbc "DSN=Protocol2"
"$root/build/bin/kalvero-db" generate --connection "FILE NAME=$work/folder/ProtocolConnect.udl" \
    --patients "$patients" --protocols "$protocols" --seed 7 --replace
"$root/build/bin/kalvero-bench" "$work/folder" "$runs"
