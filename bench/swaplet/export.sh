#!/bin/sh
# The export of a generated department beside its floor, on the embedded database or, with
# --server, on a throwaway PostgreSQL cluster; the two files must be the same bytes.
#   bench/swaplet/export.sh [--server] [PATIENTS [PROTOCOLS]]     # defaults 180000 300000
set -eu
server=
[ "${1:-}" = --server ] && { server=1; shift; }
. "$(dirname "$0")/department.sh"
department "${1:-180000}" "${2:-300000}"
run source export-floor "$work/floor.swp"
run source export "$work/export.swp"
cmp "$work/floor.swp" "$work/export.swp" && echo "the floor's file and ours are the same bytes"
side "export of the whole department" export export-floor
