#!/usr/bin/env bash
# End-to-end cost of `register --digital-twin` on a large PDF against the fake platform, beside
# `sha512sum` of the same file, as whole processes. The goal: at most 3x the time of sha512sum
# (the floor is two hashes over the output, one encryption and one loopback upload) and a peak
# memory below 4x the file size. The fake platform answers the registration "success" at once, so
# no status-poll wait is counted.
#
# Usage: bench/register_digital_archive.sh [build folder] [size in MiB]   (defaults: build, 50)
# Prints the wall time and peak memory (GNU time's "Maximum resident set size") of each run.
set -euo pipefail

build="${1:-build}"
mib="${2:-50}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$build/cli/main/tessellarium"
fake="$build/tests/fakeplatform/fake-platform"
for f in "$bin" "$fake"; do
  [ -x "$f" ] || { echo "bench: $f not found; build first" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "bench: GNU time (package time) is needed" >&2; exit 1; }

work="$(mktemp -d)"
"$fake" --host 127.0.0.1 --port 0 --template "$here/tests/pdfs/samples/template.pdf" --statuses success > "$work/fake.log" 2>&1 &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 50); do
  grep -q listening "$work/fake.log" 2>/dev/null && break
  sleep 0.1
done
api="$(sed -n 's/.*listening on //p' "$work/fake.log")"
[ -n "$api" ] || { echo "bench: the fake platform did not start" >&2; cat "$work/fake.log" >&2; exit 1; }

# A one-page PDF that carries an incompressible image of the requested size.
python3 - "$work/big.pdf" "$mib" <<'PY'
import os, sys
path, mib = sys.argv[1], int(sys.argv[2])
side = int(((mib << 20) // 3) ** 0.5)
data = os.urandom(side * side * 3)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length 28 >>\nstream\nq 500 0 0 700 50 70 cm /Im Do Q\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream"]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer << /Root 1 0 R /Size %d >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(path, "wb").write(out)
PY
size=$(stat -c %s "$work/big.pdf")
echo "input: $size bytes"

measure() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null
  read -r wall rss < "$work/time.txt"
  echo "$label: wall ${wall}s, peak memory $((rss / 1024)) MiB"
}
measure "sha512sum" sha512sum "$work/big.pdf"
rm -f "$work/out.pdf"
measure "register --digital-twin" "$bin" --api "$api" --api-key bench register --digital-twin -o "$work/out.pdf" "$work/big.pdf"
echo "output: $(stat -c %s "$work/out.pdf") bytes; peak-memory limit (4x input): $((4 * size / 1048576)) MiB"
