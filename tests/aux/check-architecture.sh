#!/bin/sh
# docs/ARCHITECTURE.md names every header of the program's folders, so that a file added without
# its line there fails the test command.
# Usage: check-architecture.sh <source dir>
set -eu

src=$1
doc="$src/docs/ARCHITECTURE.md"
missing=0
for folder in $(sed -n 's/^\([a-z/]*\):.*/\1/p' "$src/docs/layers.txt"); do
    for header in "$src/$folder"/*.h; do
        [ -e "$header" ] || continue
        name=$(basename "$header")
        if ! grep -qF "$name" "$doc"; then
            echo "FAIL: docs/ARCHITECTURE.md does not name $folder/$name" >&2
            missing=$((missing + 1))
        fi
    done
done
[ "$missing" -eq 0 ] || exit 1
echo "docs/ARCHITECTURE.md names every header"
