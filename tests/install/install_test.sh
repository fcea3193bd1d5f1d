#!/usr/bin/env bash
# The installed program, as a user meets it: cmake --install into a temporary prefix, then
# the terminal's answers, the menu entry, the manual, and the program started from its link.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export XDG_DATA_HOME=$work/data
data=$XDG_DATA_HOME/kalvero/
library=$prefix/lib/kalvero/

# No display: the answers on the terminal must not start the window system.
terminal=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
answer=$("${terminal[@]}" "$prefix/bin/kalvero" --version)
[ "$answer" = "Kalvero $version" ] || fail "kalvero --version said: $answer"
help=$("${terminal[@]}" "$prefix/bin/kalvero" --help)
grep -qF -- "--version" <<<"$help" || fail "kalvero --help said: $help"
grep -qF "Базы данных и файлы связи с данными: $data" <<<"$help" || fail "no data folder: $help"
grep -qF "Модули и списки программы: $library" <<<"$help" || fail "no library folder: $help"
tool=$("$prefix/bin/kalvero-db" --help)
grep -qF "kalvero-db init FOLDER" <<<"$tool" || fail "kalvero-db --help said: $tool"

desktop=$prefix/share/applications/kalvero.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx "Exec=kalvero" "$desktop" && grep -qx "Icon=kalvero" "$desktop" || fail "$desktop"
icon=$prefix/share/icons/hicolor/48x48/apps/kalvero.png
[ "$(file -b "$icon" | cut -d, -f1-2)" = "PNG image data, 48 x 48" ] || fail "icon $icon"
manual=$(MANWIDTH=100 man -l "$prefix/share/man/man1/kalvero-db.1.gz" 2>&1)
grep -qF "kalvero-db init FOLDER" <<<"$manual" || fail "manual: $manual"

# A link elsewhere, beside a database of another folder, is the program it points to.
mkdir "$work/elsewhere"
: >"$work/elsewhere/Protocol2.mdb"
ln -s "$prefix/bin/kalvero" "$work/elsewhere/kalvero"
linked=$("${terminal[@]}" "$work/elsewhere/kalvero" --help)
grep -qF "Базы данных и файлы связи с данными: $data" <<<"$linked" || fail "link: $linked"
ln -s "$build/bin/kalvero" "$work/elsewhere/built"
linked=$("${terminal[@]}" "$work/elsewhere/built" --help)
grep -qF "Базы данных и файлы связи с данными: $build/bin/" <<<"$linked" || fail "link: $linked"

# Started, it opens the database of the data folder and loads the plug-ins of lib/kalvero.
"$prefix/bin/kalvero-db" init "$data" >/dev/null
QT_QPA_PLATFORM=offscreen "$prefix/bin/kalvero" 2>/dev/null &
pid=$!
for _ in $(seq 120); do
    open=$(ls -l "/proc/$pid/fd" 2>/dev/null || true)
    if grep -qF "${library}Pictavo.so" "/proc/$pid/maps" && grep -qF "${data}Protocol2.mdb" <<<"$open"; then
        echo "installed program: all answered"
        exit 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended"
    sleep 0.5
done
fail "the installed program did not open ${data}Protocol2.mdb with ${library}Pictavo.so"
