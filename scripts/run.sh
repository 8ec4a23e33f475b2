#!/usr/bin/env bash
# Builds the program (Release) and starts it in a ready demo workspace:
#   demo/photos/             a few generated photos (the working folder)
#   demo/pubblicate/         where the final image is written
#   demo/CorDravelconfig.INI settings pointing at those folders (the program's current directory)
#   demo/help.htm            the help page
#   ftpCaricaImm.bat         beside the executable: a harmless upload script that only logs to
#                            demo/upload.log
# Existing demo settings are kept, so what you save stays between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

build=build/release # the release preset's folder
cmake --preset release >/dev/null
# The whole release build (both programs and the manual pages), so that cmake --install of
# build/release works afterwards.
cmake --build --preset release -j "$(nproc)"

demo="$root/demo"
mkdir -p "$demo/photos" "$demo/pubblicate"
if ! ls "$demo/photos"/*.jpg >/dev/null 2>&1; then
    for i in 1 2 3; do
        convert -size 1280x960 "plasma:fractal" -seed "$i" -blur 0x1 \
            -gravity center -pointsize 96 -fill white -annotate 0 "Foto $i" \
            -quality 92 "$demo/photos/foto$i.jpg"
        touch -d "-$((4 - i)) minutes" "$demo/photos/foto$i.jpg"
    done
fi
cp help.htm "$demo/help.htm"
if [ ! -f "$demo/CorDravelconfig.INI" ]; then
    cat > "$demo/CorDravelconfig.INI" <<INI
[Immagine iniziale]
Cartelladilavoro=$demo/photos
Nome=
[Selezione]
X=640
Y=480
Larghezza=640
Altezza=480
RiquadroL=299
RiquadroA=224
RiquadroTop=176
RiquadroLeft=340
[Immagine finale]
Larghezza=640
Altezza=480
Cartella=$demo/pubblicate
Nome=webcam
Testosuimm=Corvane Dravel demo
Orasuimm=1
[Automatico]
Tempo=10
INI
fi
cat > "$build/ftpCaricaImm.bat" <<SCRIPT
#!/bin/sh
# Demo upload script: uploads nothing, only notes that it ran.
echo "\$(date '+%F %T') caricamento simulato di $demo/pubblicate/webcam.jpg" >> "$demo/upload.log"
SCRIPT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY is not set): the program needs a desktop session." >&2
    echo "On a machine without a screen, run it under a virtual X server:" >&2
    echo "  xvfb-run -a bash scripts/run.sh" >&2
    exit 2
fi
cd "$demo"
exec "$root/$build/corvane-dravel"
