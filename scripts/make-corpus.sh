#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: photos of every sampling and coding libjpeg
# makes (4:2:0, 4:2:2, 4:4:4, 4:1:1, 4:4:0, grey, progressive, arithmetic-coded, with restart
# markers, CMYK, YCCK, a 64 KB APP1 segment, cut short at 2..90 %), settings files and integer
# texts. Generated, never committed.
#   scripts/make-corpus.sh [build-folder [output-folder]]
# The build folder is the fuzz build (default build/fuzz, configured here with the fuzz preset
# if need be); the output folder defaults to <build-folder>/seeds, one subfolder per target.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
out=${2:-$build/seeds}

if [ ! -f "$build/CMakeCache.txt" ]; then
    # The fuzz preset's settings, in whichever folder was asked for.
    cmake --preset fuzz -B "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_corpus_maker >/dev/null
rm -rf "$out"
"$build/fuzz/fuzz_corpus_maker" "$out"
echo "seed corpora in $out: $(ls "$out/photo" | wc -l) photos, $(ls "$out/settings" | wc -l) settings files, $(ls "$out/inttext" | wc -l) integer texts"
