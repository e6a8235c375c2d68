#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own (see scripts/layers.txt),
or when two peer folders include each other.

Usage: check-layers.py [SOURCE_DIR]   (the project root; default: the parent of this script's folder)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    """Returns {folder: (layer, position)}; peers share a position."""
    ranks = {}
    layer = 0
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        for pos, group in enumerate(line.split("<")):
            for folder in group.split(","):
                folder = folder.strip().rstrip("/")
                if folder in ranks:
                    sys.exit(f"{path}: {folder} is listed twice")
                ranks[folder] = (layer, pos)
        layer += 1
    return ranks


def owner(rel, ranks):
    """The listed folder a path belongs to (the longest listed prefix), or None."""
    parts = pathlib.PurePosixPath(rel).parts[:-1]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in ranks:
            return folder
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    ranks = read_layers(root / "scripts" / "layers.txt")
    problems = []
    uses = {}  # (from, to) -> first file, for peers
    for src in sorted(root.rglob("*")):
        if src.suffix not in (".cpp", ".hpp", ".h", ".cc") or not src.is_file():
            continue
        rel = src.relative_to(root).as_posix()
        if rel.startswith(("build", "tests/", "bench/", ".")):
            continue
        mine = owner(rel, ranks)
        if mine is None:
            continue
        for inc in INCLUDE.findall(src.read_text(errors="replace")):
            theirs = owner(inc, ranks)
            if theirs is None or theirs == mine:
                continue
            if ranks[theirs] > ranks[mine]:
                problems.append(f"{rel}: includes \"{inc}\" of {theirs}, a layer above {mine}")
            elif ranks[theirs] == ranks[mine]:
                uses.setdefault((mine, theirs), rel)
    for (a, b), rel in sorted(uses.items()):
        if a < b and (b, a) in uses:
            problems.append(f"{a} and {b} include each other ({rel}, {uses[(b, a)]})")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order in scripts/layers.txt")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
