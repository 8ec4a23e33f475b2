#!/usr/bin/env python3
"""Holds the sources to docs/layers.txt: every #include "..." of a production folder must name a
header of its own folder or of a folder it may reach. Prints FILE:LINE and the rule for each
include against it, and exits 1 when there is any.

Usage: check-includes.py [SOURCE_DIR]   (default: the checkout this script is in)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(path):
    direct = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            room, sep, below = line.partition(":")
            if not sep:
                sys.exit(f"{path}:{number}: expected 'folder: folders below it'")
            room = room.strip()
            for other in below.split():
                if other not in direct:
                    sys.exit(f"{path}:{number}: '{other}' must be listed before '{room}'")
            direct[room] = below.split()
    # What each folder may reach: itself, what it names, and what those reach.
    reach = {}
    for room, below in direct.items():
        reach[room] = {room}.union(*(reach[b] for b in below)) if below else {room}
    return reach


def room_of(path, rooms):
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    reach = read_layers(os.path.join(src, "docs", "layers.txt"))
    wrong = 0
    checked = 0
    for room in reach:
        top = os.path.join(src, room)
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, src)
                # A file of a nested folder (platform/sys inside platform) belongs to it.
                if room_of(rel, reach) != room:
                    continue
                checked += 1
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        other = room_of(target, reach)
                        if other is None:
                            print(f"{rel}:{number}: includes \"{target}\", which is no "
                                  f"folder of docs/layers.txt")
                            wrong += 1
                        elif other not in reach[room]:
                            print(f"{rel}:{number}: {room}/ may not include {other}/ "
                                  f"(\"{target}\"): docs/layers.txt")
                            wrong += 1
    if checked == 0:
        sys.exit(f"no sources found under {src}")
    if wrong:
        print(f"{wrong} include(s) against docs/layers.txt")
        return 1
    print(f"includes of {checked} files follow docs/layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
