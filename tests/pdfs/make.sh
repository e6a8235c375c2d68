#!/usr/bin/env bash
# Generates the small PDFs the reader and writer tests use, with several producers:
# Ghostscript (ps2pdf), hand-written objects repaired by qpdf, and qpdf's transformations
# (object streams, a rotated page, RC4-128 and AES owner-only encryption, AES-256 with a
# user password). The cairo-made files are written by the tests themselves.
# Usage: make.sh <output-dir>
set -euo pipefail
out=${1:?usage: make.sh <output-dir>}
mkdir -p "$out"
cd "$out"

# ---- Ghostscript: a marker and a template placeholder in Helvetica ----
cat > gs.ps <<'PS'
%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 12 scalefont setfont
72 700 moveto (##SIG{"id":"gs1","w":"5cm"}) show
72 650 moveto (Hello {{NAME}} world) show
/Helvetica findfont 20 scalefont setfont
300 400 moveto (##SIG{"role":"buyer"}) show
showpage
PS
ps2pdf -dQUIET gs.ps gs.pdf
# The same with the fonts embedded (subset Type 1 with its own encoding).
ps2pdf -dQUIET -dPDFSETTINGS=/prepress -dEmbedAllFonts=true -dSubsetFonts=true gs.ps gs-embedded.pdf
rm -f gs.ps

# ---- Hand-written: standard-14 font without widths, TJ kerning, a hex string ----
# Page 1 draws "Dear {{NAME}}," split over TJ elements with kerning, and a marker split
# over two Tj operators. The cross-reference table is rebuilt by qpdf.
cat > hand.raw <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2756 841.8898]
  /Resources << /Font << /F1 4 0 R /F2 6 0 R >> >> /Contents 5 0 R >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Courier >> endobj
5 0 obj << >> stream
BT /F1 12 Tf 72 720 Td [(Dear {{NA) -20 (ME}}, ) 30 <77656c636f6d65>] TJ ET
BT /F1 10 Tf 72 600 Td (##SIG{"id":"hand1",) Tj ( "w":"72pt"}) Tj ET
q BT /F2 10 Tf 72 500 Td (Courier {{NAME}} text) Tj ET Q
BT /F1 10 Tf 72 400 Td (Twice {{X}} and {{X}} here) Tj ET
endstream endobj
trailer << /Size 20 /Root 1 0 R >>
%%EOF
PDF
qpdf hand.raw hand.pdf 2>/dev/null || [ $? -eq 3 ]
rm -f hand.raw

# ---- A composite font: Identity-H codes with a ToUnicode CMap and CID widths ----
cat > type0.raw <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300]
  /Resources << /Font << /F0 4 0 R >> >> /Contents 5 0 R >> endobj
4 0 obj << /Type /Font /Subtype /Type0 /BaseFont /Hand /Encoding /Identity-H
  /DescendantFonts [6 0 R] /ToUnicode 7 0 R >> endobj
6 0 obj << /Type /Font /Subtype /CIDFontType2 /BaseFont /Hand
  /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>
  /FontDescriptor 8 0 R /DW 1000 /W [1 [500 600 700] 4 5 300] >> endobj
8 0 obj << /Type /FontDescriptor /FontName /Hand /Flags 4 /FontBBox [0 -200 1000 800]
  /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> endobj
7 0 obj << >> stream
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Hand-UTF16 def /CMapType 2 def
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 beginbfchar <0004> <007B> <0005> <007D> endbfchar
1 beginbfrange <0001> <0003> <0041> endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end
endstream endobj
5 0 obj << >> stream
BT /F0 10 Tf 20 200 Td <0004000400010002000300050005> Tj ET
endstream endobj
trailer << /Size 20 /Root 1 0 R >>
%%EOF
PDF
qpdf type0.raw type0.pdf 2>/dev/null || [ $? -eq 3 ]
rm -f type0.raw

# ---- Form fields: slots, an empty signature field, a signed one, a nested one ----
cat > fields.raw <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] >> >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2756 841.8898] /Annots [12 0 R 13 0 R] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2756 841.8898] /Annots [10 0 R 11 0 R 17 0 R] >> endobj
10 0 obj << /FT /Sig /T (ts_sig;v1;p2;s1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 4 0 R >> endobj
11 0 obj << /FT /Sig /T (ts_sig;v1;p2;s2) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 4 0 R >> endobj
12 0 obj << /FT /Sig /T (sigA) /Type /Annot /Subtype /Widget /Rect [300 200 100 150] /P 3 0 R >> endobj
13 0 obj << /FT /Sig /T (signed) /V 16 0 R /Type /Annot /Subtype /Widget /Rect [10 10 60 30] /P 3 0 R >> endobj
14 0 obj << /FT /Sig /T (ts_sig;v1;p2) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >> endobj
15 0 obj << /T (group) /Kids [18 0 R] >> endobj
16 0 obj << /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >> endobj
17 0 obj << /Parent 18 0 R /Type /Annot /Subtype /Widget /Rect [50 60 150 100] /P 4 0 R >> endobj
18 0 obj << /FT /Sig /T (nested) /Parent 15 0 R /Kids [17 0 R] >> endobj
trailer << /Size 20 /Root 1 0 R >>
%%EOF
PDF
qpdf fields.raw fields.pdf 2>/dev/null || [ $? -eq 3 ]
rm -f fields.raw

# ---- qpdf transformations of the Ghostscript file ----
qpdf --object-streams=generate gs.pdf objstm.pdf
qpdf --rotate=+90 gs.pdf rotated.pdf
qpdf --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- gs.pdf rc4.pdf
qpdf --encrypt "" owner 128 --use-aes=y -- gs.pdf aes128.pdf
qpdf --encrypt "" owner 256 -- gs.pdf aes256.pdf
qpdf --encrypt user owner 256 -- gs.pdf aes256-user.pdf
echo "make.sh: wrote $(ls "$out" | wc -l) files to $out"
