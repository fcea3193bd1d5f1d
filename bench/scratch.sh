# Sourced by the bench scripts once $root is set: a scratch folder $work the server's own user
# can enter, a port of this run's own, and both gone at exit with any cluster started in
# $work/pg.
work=$(mktemp -d)
chmod 755 "$work" # the server runs as its own user
port=$((20000 + $$ % 20000))
cleanup() {
    [ -d "$work/pg/data" ] && "$root/scripts/pg-test-server.sh" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
