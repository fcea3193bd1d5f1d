#!/usr/bin/env bash
# Installs the Debian packages Kalvero needs, when some are missing.
#   deps.sh run    building and running the program: what a workstation needs
#   deps.sh test   that, and the tools of the tests and benchmarks
set -euo pipefail

what=${1:-test}
run=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-translations-l10n # Qt's own dialogs in Russian
    libqt6sql6-sqlite libqt6sql6-odbc libsqlite3-dev
    libpq-dev # the benches' floors on the server (built with the program)
    unixodbc unixodbc-dev odbc-postgresql
    libjpeg62-turbo-dev
    libdcmtk17 libdcmtk-dev # DICOM: the hospital's worklist and archive (DCMTK, no tools)
    fonts-dejavu-core
    # The documents are shown to the user: the office with its windows, not the -nogui one.
    libreoffice-writer libreoffice-calc
    libreoffice-l10n-ru hunspell-ru # the documents in Russian, with Russian spelling
    postgresql-client               # pg_dump and pg_restore: the server's copies
)
test=(
    clang-format sqlite3 libsqliteodbc postgresql
    libgtest-dev libgmock-dev libbenchmark-dev
    python3-uno poppler-utils desktop-file-utils man-db file
    clang libclang-rt-14-dev
    dcmtk orthanc # the real DICOM peers of the tests: a worklist server and an image archive
    dpkg-dev lintian appstream # the Debian package: its dependencies and its checks
)
case "$what" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
