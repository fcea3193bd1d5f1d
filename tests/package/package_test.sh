#!/usr/bin/env bash
# The Debian package, as a hospital's IT department meets it: built from the build tree,
# installed into this machine with apt-get, run, and removed without a trace.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
# Exits 77 (skipped) where it cannot install: not root, or on the tests' second pass (the
# package does not depend on the engine).
set -euo pipefail
source=$1 build=$2 version=$3
[ -z "${KALVERO_TEST_PG:-}" ] || { echo "the package does not depend on the engine"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "installing a package needs root"; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
installed() { dpkg-query -W -f='${Status}' kalvero 2>/dev/null | grep -q "ok installed"; }
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
purge() { apt purge kalvero >/dev/null 2>&1 || dpkg --purge kalvero >/dev/null; }

# One package test at a time on this machine, whichever build tree runs it. The marker says
# that the installed package is a test's, left by one that was killed before its clean-up.
exec 9>/run/lock/kalvero-package-test.lock
flock -w 900 9 || fail "another package test has held the machine's package for 15 minutes"
marker=/run/lock/kalvero-package-test.installed
if installed; then
    # A package someone installed is theirs: never replaced or removed here.
    [ -f "$marker" ] || fail "a kalvero package is installed on this machine already"
    purge
fi
rm -f "$marker"

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    if [ -f "$marker" ]; then
        installed && purge
        rm -f "$marker"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

deb=$("$source/scripts/package" --as-built "$build" 2>"$work/lintian.txt" | tail -n 1) ||
    fail "scripts/package: $(cat "$work/lintian.txt")"
[ "$(basename "$deb")" = "kalvero_${version}_amd64.deb" ] || fail "package named $deb"
# What the binaries need, as dpkg-shlibdeps found it, and the office in Russian recommended.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6sql6 libsqlite3-0 libjpeg62-turbo libodbcinst2; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = \
    "libreoffice-writer, libreoffice-calc, libreoffice-l10n-ru, hunspell-ru, odbc-postgresql" ] ||
    fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
files=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }')
for f in /usr/bin/kalvero /usr/bin/kalvero-db /usr/lib/kalvero/Pictavo.so \
    /usr/lib/kalvero/VerificatorWords2.dic /usr/share/applications/kalvero.desktop \
    /usr/share/icons/hicolor/256x256/apps/kalvero.png /usr/share/icons/hicolor/scalable/apps/kalvero.svg \
    /usr/share/man/man1/kalvero.1.gz /usr/share/metainfo/org.lumora.kalvero.metainfo.xml \
    /usr/share/doc/kalvero/copyright; do
    grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done

: >"$marker"
apt install --no-install-recommends "$deb" >"$work/apt.txt" 2>&1 || fail "apt-get install: $(cat "$work/apt.txt")"
installed || fail "not installed"
terminal=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" XDG_DATA_HOME="$work/data")
answer=$("${terminal[@]}" kalvero --version)
[ "$answer" = "Kalvero $version" ] || fail "kalvero --version said: $answer"
data=$work/data/kalvero
"${terminal[@]}" kalvero-db init "$data" >/dev/null
"${terminal[@]}" kalvero-db report --folder "$data" --kind workload --year 2026 --format html \
    --out "$work/report.html" >/dev/null
grep -qi "<table" "$work/report.html" || fail "the report: $(head -c 300 "$work/report.html")"
"${terminal[@]}" kalvero-db backup "$data" --to "$work/copies" >/dev/null
ls "$work"/copies/kalvero-*/Protocol2.mdb >/dev/null || fail "no copy in $work/copies"
appstreamcli validate --no-net /usr/share/metainfo/org.lumora.kalvero.metainfo.xml >"$work/as.txt" ||
    fail "appstreamcli validate: $(cat "$work/as.txt")"
man -w kalvero >/dev/null && man -w kalvero-db >/dev/null || fail "no manual pages"

apt purge kalvero >"$work/apt.txt" 2>&1 || fail "apt-get purge: $(cat "$work/apt.txt")"
installed && fail "still installed after purge"
rm -f "$marker"
left=()
while read -r f; do
    [ -n "$f" ] && [ ! -d "$f" ] && [ -e "$f" ] && left+=("$f")
done <<<"$files"
for d in /usr/lib/kalvero /usr/share/doc/kalvero; do [ -e "$d" ] && left+=("$d"); done
((${#left[@]} == 0)) || fail "left after removal: ${left[*]}"
[ -f "$data/Protocol2.mdb" ] || fail "the user's data went with the package"
echo "package: built, installed, run and removed"
