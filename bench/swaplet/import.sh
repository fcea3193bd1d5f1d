#!/bin/sh
# The import of a generated department's exchange file beside its floors, on the embedded
# database or, with --server, on a throwaway PostgreSQL cluster: the window's tree, into an
# empty database, and back into the database it came from.
#   bench/swaplet/import.sh [--server] [PATIENTS [PROTOCOLS]]     # defaults 180000 300000
set -eu
server=
[ "${1:-}" = --server ] && { server=1; shift; }
. "$(dirname "$0")/department.sh"
department "${1:-180000}" "${2:-300000}"
empty empty_ours
empty empty_floor
with_folder source "$bench" "$work/source" export "$work/all.swp" >/dev/null
run source tree "$work/all.swp"
run empty_ours import "$work/all.swp"
run empty_floor import-floor "$work/all.swp"
side "import into an empty database" import import-floor
: >"$work/times"
run source import "$work/all.swp"
run source import-back-floor "$work/all.swp"
side "import back into the database it came from" import import-back-floor
