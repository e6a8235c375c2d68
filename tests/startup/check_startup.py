#!/usr/bin/env python3
"""What the program loads when it starts, against committed lists.

  check_startup.py needed BINARY ALLOWED_FILE [--sanitizers]
      Fails when the program's NEEDED entries (readelf -d) name a library that ALLOWED_FILE does
      not allow. With --sanitizers the run-times of AddressSanitizer and UndefinedBehaviorSanitizer,
      and the shared C++ run-time, are allowed too.
  check_startup.py loaded BINARY ALLOWED_FILE
      Runs `BINARY --version` with LD_DEBUG=files and fails when more shared objects are mapped
      (the dynamic loader included) than ALLOWED_FILE lists, naming those it does not list.

  check_startup.py exports BINARY ARCHIVE...
      Fails when the program's dynamic symbol table defines a symbol that one of the static
      ARCHIVES defines: a library opened later (libcurl with its own shared libcrypto) would bind
      to the program's copy of that function instead of its own.

ALLOWED_FILE: one library name a line, then its reason after "#"; blank lines and lines that are
only a comment are skipped.
"""
import os
import re
import subprocess
import sys

# The sanitizer builds name their run-times, and keep the C++ run-time shared (their run-time
# replaces its allocation functions; cli/main/CMakeLists.txt).
SANITIZER_RUNTIMES = {"libasan.so.8", "libubsan.so.1", "libstdc++.so.6", "libgcc_s.so.1"}
LOADER = "ld-linux-x86-64.so.2"


def allowed(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name:
                names.append(name)
    return names


def needed(binary):
    out = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def loaded(binary):
    env = dict(os.environ, LD_DEBUG="files")
    r = subprocess.run([binary, "--version"], env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{binary} --version failed with status {r.returncode}:\n{r.stderr}")
    names = []
    for m in re.finditer(r"^\s*\d+:\s+file=(\S+) \[\d+\];\s+(needed|dynamically loaded) by", r.stderr, re.M):
        name = os.path.basename(m.group(1))
        if name not in names:
            names.append(name)
    return [LOADER] + names


def exported(binary):
    out = subprocess.run(["nm", "-D", "--defined-only", binary], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@", 1)[0] for line in out.splitlines() if line.strip()}


def archive_definitions(archives):
    """The global symbols the archives define outright (weak and common ones left out: an
    exported template instance is the same code wherever it comes from)."""
    out = subprocess.run(["nm", "-g", "--defined-only", *archives], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TDBR":
            names.add(fields[2])
    return names


def main(argv):
    if len(argv) >= 4 and argv[1] == "exports":
        binary, archives = argv[2], argv[3:]
        both = sorted(exported(binary) & archive_definitions(archives))
        print(f"{len(both)} symbols of {len(archives)} static archives exported by {binary}")
        if both:
            sys.exit("exported: " + " ".join(both[:20]) + (" ..." if len(both) > 20 else "") +
                     "\nLink with --exclude-libs (cmake/ThirdParty.cmake, tess_static_archives).")
        return
    if len(argv) < 4 or argv[1] not in ("needed", "loaded"):
        sys.exit(__doc__)
    mode, binary, allowed_file = argv[1], argv[2], argv[3]
    allow = allowed(allowed_file)
    if mode == "needed":
        permitted = set(allow) | (SANITIZER_RUNTIMES if "--sanitizers" in argv[4:] else set())
        entries = needed(binary)
        extra = [n for n in entries if n not in permitted]
        print(f"{len(entries)} NEEDED entries: {' '.join(entries)}")
        if extra:
            sys.exit(f"not allowed by {allowed_file}: {' '.join(extra)}\n"
                     "Load the library on first use in the module that owns it, or link it statically "
                     "(cmake/ThirdParty.cmake); allow it there only if every command needs it.")
        return
    objects = loaded(binary)
    print(f"{len(objects)} shared objects mapped by --version (at most {len(allow)}): {' '.join(objects)}")
    if len(objects) > len(allow):
        extra = [n for n in objects if n not in allow]
        sys.exit(f"more shared objects than the {len(allow)} of {allowed_file}; not listed there: {' '.join(extra)}")


if __name__ == "__main__":
    main(sys.argv)
