#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: its own folder and port on 127.0.0.1.
#   pg-test-server.sh start DIR PORT   creates (first time) and starts it, with the role
#                                      "admin" and a template database holding our schema
#   pg-test-server.sh stop DIR         stops it
#   pg-test-server.sh resume DIR PORT  starts it again without creating anything
set -euo pipefail
cmd=$1 dir=$2 port=${3:-}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case "$cmd" in
start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_postgres "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust \
        --auth-host=scram-sha-256 >"$dir/initdb.log"
    as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
        -o "-p $port -h 127.0.0.1 -k $dir" start >/dev/null
    as_postgres "$bin/psql" -h "$dir" -p "$port" -U postgres -qAt -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE admin LOGIN SUPERUSER PASSWORD 'kalvero';
CREATE DATABASE kalvero_template OWNER admin TEMPLATE template0 ENCODING 'UTF8'
    LOCALE_PROVIDER icu ICU_LOCALE 'ru-RU' LOCALE 'C.UTF-8';
SQL
    ;;
resume)
    as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
        -o "-p $port -h 127.0.0.1 -k $dir" start >/dev/null
    ;;
stop)
    as_postgres "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
esac
