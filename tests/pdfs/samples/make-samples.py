#!/usr/bin/env python3
"""Writes the sample documents of the demo and the end-to-end tests: sample.pdf (one page of
text) and template.pdf (a two-page digital-archive frame: page 1 portrait, page 2 landscape,
each with a band, the text "Archived by {{NAME}}" and a QR placeholder image whose corner pixels
are red, green, blue and white), both rewritten by qpdf with a fixed id.

Usage: make-samples.py <output-dir>
"""
import os
import subprocess
import sys
import tempfile
import zlib


def pdf(objects):
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer << /Root 1 0 R /Size %d >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def sample():
    content = (b"BT /F1 24 Tf 72 760 Td (Sample document) Tj ET\n"
               b"BT /F1 12 Tf 72 730 Td (A small page for the tessellarium demo and tests.) Tj ET")
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


def placeholder(side):
    px = bytearray()
    for y in range(side):
        for x in range(side):
            c = (0xEE, 0xF2, 0xF7)
            if x == 0 and y == 0:
                c = (255, 0, 0)
            if x == side - 1 and y == 0:
                c = (0, 255, 0)
            if x == 0 and y == side - 1:
                c = (0, 0, 255)
            if x == side - 1 and y == side - 1:
                c = (255, 255, 255)
            px += bytes(c)
    return zlib.compress(bytes(px))


def template():
    side = 120
    img = stream(placeholder(side),
                 b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                 b"/BitsPerComponent 8 /Filter /FlateDecode" % (side, side))
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
    ]
    pages = []
    for w, h in ((595, 842), (842, 595)):
        content = (b"0.85 g 0 0 %d 80 re f 0 g BT /F1 14 Tf 20 30 Td (Archived by {{NAME}}) Tj ET\n"
                   b"q 70 0 0 70 %d 5 cm /QR Do Q" % (w, w - 80))
        pages.append((w, h, content))
    # 3: page 1, 4: its content, 5: page 2, 6: its content, 7: font, 8: image
    for n, (w, h, content) in enumerate(pages):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] "
                    b"/Resources << /Font << /F1 7 0 R >> /XObject << /QR 8 0 R >> >> /Contents %d 0 R >>"
                    % (w, h, 4 + 2 * n))
        objs.append(stream(content))
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    objs.append(img)
    return pdf(objs)


def write(path, raw):
    with tempfile.NamedTemporaryFile(suffix=".pdf", delete=False) as f:
        f.write(raw)
        tmp = f.name
    try:
        subprocess.run(["qpdf", "--static-id", tmp, path], check=True)
    finally:
        os.unlink(tmp)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(out, "sample.pdf"), sample())
    write(os.path.join(out, "template.pdf"), template())
