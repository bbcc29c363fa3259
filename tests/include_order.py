#!/usr/bin/env python3
"""Checks that the rooms of src/ include one way.

Each room may include its own files and those of the rooms after it in
ORDER, never those before it: the shell sits above the core, the core's
start-up above everything it starts. A quoted include names a file from
src/ (`window/actions.hpp`), so that the room is read off the name.

    include_order.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Highest first. "" is src/ itself: the shared state Desk, the
# configuration and the records the window shell fills.
ORDER = [
    "shell",
    "start",
    "page",
    "update/flow",
    "update/install",
    "update/fetch",
    "update/release",
    "policy",
    "window",
    "content",
    "presence",
    "",
    "base",
]
NESTED = {"update"}  # rooms whose folders hold rooms of their own
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(relative):
    """The room of a path relative to src/, or None for one outside them."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) == 1:
        return ""
    if parts[0] in NESTED:
        return "/".join(parts[:2]) if len(parts) > 2 else parts[0]
    return parts[0] if parts[0] in ORDER else None


def faults(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".inc", ".in"} or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        room = room_of(relative)
        if room is None:
            found.append(f"{relative}: in no room of the order")
            continue
        rank = ORDER.index(room)
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (src / name).is_file():
                found.append(f"{relative}: includes \"{name}\", which is no file under src/")
                continue
            target = room_of(name)
            if target is None or ORDER.index(target) < rank:
                found.append(f"{relative} ({room or 'src/'}) includes {name} "
                             f"({target or 'src/'}), a room above it")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    src = pathlib.Path(sys.argv[1])
    found = faults(src)
    for line in found:
        print(line)
    if found:
        print("the rooms, highest first:", " -> ".join(r or "src/" for r in ORDER))
        sys.exit(1)


if __name__ == "__main__":
    main()
