#!/bin/sh
# Checks the files installed for the desktop: the launcher is a valid desktop entry that starts
# the installed program with our icon, the icon is well-formed SVG, and the help page is valid
# UTF-8 HTML that declares its encoding and covers what a user needs to run the program.
# Usage: check-data-files.sh <source dir>
set -eu

src=$1
desktop="$src/data/corvane-dravel.desktop"
icon="$src/data/corvane-dravel.svg"
help="$src/help.htm"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
else
    echo "note: desktop-file-validate not installed; desktop entry only checked by its keys"
fi
for line in 'Type=Application' 'Name=Corvane Dravel' 'Exec=corvane-dravel' \
    'Icon=corvane-dravel' 'Categories=Graphics;Photography;'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
done
head -n 1 "$desktop" | grep -qx '\[Desktop Entry\]' || fail "desktop entry does not start its group"

if command -v xmllint >/dev/null 2>&1; then
    xmllint --noout "$icon" || fail "icon is not well-formed XML"
    lint=$(xmllint --html --noout "$help" 2>&1) || true
    [ -z "$lint" ] || fail "help page is not clean HTML: $lint"
fi
grep -q '<svg[^>]*xmlns="http://www.w3.org/2000/svg"' "$icon" || fail "icon is not SVG"

iconv -f UTF-8 -t UTF-8 "$help" >/dev/null 2>&1 || fail "help page is not valid UTF-8"
grep -qi '<meta charset="utf-8">' "$help" || fail "help page does not declare UTF-8"
grep -q '<html lang="it">' "$help" || fail "help page is not marked as Italian"
for topic in CorDravelconfig.INI ftpCaricaImm.bat /bin/sh .jpg Start Stop Monitor \
    'Tempo in sec.' 'Cartella di lavoro' 'Salva impostazioni' '.netrc' CorDravel.log \
    '[Avanzate]' AllarmeMinuti AllarmeTimeout allarme.sh; do
    grep -qF -- "$topic" "$help" || fail "help page does not mention '$topic'"
done
echo "desktop files and help page: ok"
