#!/usr/bin/env python3
"""Test documents of the bench/*.sh scripts.

    make_pdf.py image MIB OUT   one page carrying an incompressible RGB image of about MIB MiB
    make_pdf.py pages N OUT     N pages of text, each its own content stream of 55 lines
"""
import os
import sys


def write(path, objs, info=None):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    extra = b" /Info %d 0 R" % info if info else b""
    out += b"trailer << /Root 1 0 R%s /Size %d >>\nstartxref\n%d\n%%%%EOF\n" % (extra, len(objs) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def image(mib, path):
    side = int(((mib << 20) // 3) ** 0.5)
    data = os.urandom(side * side * 3)
    write(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length 28 >>\nstream\nq 500 0 0 700 50 70 cm /Im Do Q\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\n"
        b"stream\n%s\nendstream" % (side, side, len(data), data)])


def pages(n, path):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (5 + 2 * i) for i in range(n)), n),
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            b"<< /Title (Benchmark) >>"]
    for i in range(n):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                    b"/Contents %d 0 R >>" % (6 + 2 * i))
        text = b"BT /F1 10 Tf 12 TL 56 780 Td\n" + b"".join(
            b"(Page %d line %d: the quick brown fox jumps over the lazy dog) '\n" % (i + 1, l) for l in range(55)) + b"ET"
        objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    write(path, objs, info=4)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("image", "pages"):
        sys.exit(__doc__)
    {"image": image, "pages": pages}[sys.argv[1]](int(sys.argv[2]), sys.argv[3])
