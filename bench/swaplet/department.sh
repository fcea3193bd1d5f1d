# Sourced by the exchange benchmarks: a generated department in $work/source on the embedded
# file or, with server=1, in a throwaway PostgreSQL cluster; `empty NAME` gives another folder
# with an empty database of the same schema; `run FOLDER MODE FILE` runs one mode of
# kalvero-export-bench in a process of its own and keeps its last line for `side`.
root=$(cd "$(dirname "$0")/../.." && pwd)
bench="$root/build/bin/kalvero-export-bench"
db="$root/build/bin/kalvero-db"
. "$root/bench/scratch.sh"

# A folder whose data source names database $2 of the cluster: the program tries the data
# source before the folder's data link, so each database has its own ODBC settings.
server_folder() {
    mkdir -p "$work/$1/odbc"
    printf '[KalveroPostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n' >"$work/$1/odbc/odbcinst.ini"
    printf '[Protocol2]\nDriver=KalveroPostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=%s\nUsername=admin\nPassword=kalvero\n' \
        "$port" "$2" >"$work/$1/odbc/odbc.ini"
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=MSDASQL.1;Persist Security Info=False;Extended Properties="DSN=Protocol2"\r\n' \
        >"$work/$1/ProtocolConnect.udl"
}

with_folder() { # FOLDER COMMAND...: the command with the folder's data source
    folder=$1
    shift
    if [ -n "${server:-}" ]; then
        ODBCSYSINI="$work/$folder/odbc" ODBCINI="$work/$folder/odbc/odbc.ini" "$@"
    else
        "$@"
    fi
}

department() { # PATIENTS PROTOCOLS
    "$root/scripts/build.sh" >/dev/null
    mkdir -p "$work/source"
    if [ -n "${server:-}" ]; then
        "$root/scripts/pg-test-server.sh" start "$work/pg" "$port"
        export PGPASSWORD=kalvero
        server_folder source kalvero_template
        with_folder source "$db" init --odbc "DSN=Protocol2" >/dev/null
        with_folder source "$db" generate --connection "FILE NAME=$work/source/ProtocolConnect.udl" \
            --patients "$1" --protocols "$2" --seed 7 --replace
    else
        "$db" generate "$work/source" --patients "$1" --protocols "$2" --seed 7
    fi
}

empty() { # NAME
    mkdir -p "$work/$1"
    if [ -n "${server:-}" ]; then
        "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/psql" -h 127.0.0.1 -p "$port" -U admin -d kalvero_template -qAt -c \
            "CREATE DATABASE $1 TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'ru-RU' LOCALE 'C.UTF-8'"
        server_folder "$1" "$1"
        with_folder "$1" "$db" init --odbc "DSN=Protocol2" >/dev/null
    else
        "$db" init "$work/$1" >/dev/null
    fi
}

: >"$work/times"
run() { # FOLDER MODE FILE
    with_folder "$1" "$bench" "$work/$1" "$2" "$3" | tee "$work/last"
    tail -n 1 "$work/last" >>"$work/times"
}

# The operation, ours and its floor, from the modes' last lines ("MODE: T ms, peak memory M MB").
side() { # CAPTION OURS FLOOR ...
    printf '\n%-45s %24s %24s %6s\n' operation ours floor ratio
    while [ $# -ge 3 ]; do
        awk -v caption="$1" -v ours="$2:" -v floor="$3:" '
            $1 == ours { o = $2; om = $6 } $1 == floor { f = $2; fm = $6 }
            END { printf "%-45s %12.1f s %6d MB %12.1f s %6d MB %6.1f\n", caption, o / 1000, om,
                  f / 1000, fm, o / f }' "$work/times"
        shift 3
    done
}
