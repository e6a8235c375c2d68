#pragma once
// Test documents of large unfiltered images, made in memory.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tess::testpdf {

// `n` samples from a pseudo-random generator, which deflate cannot shrink.
inline std::string noiseSamples(std::size_t n, std::uint64_t x) {
  std::string s(n, '\0');
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x >> 56);
  }
  return s;
}

struct Image {
  int side;             // width and height
  std::string samples;  // 8-bit grey, side * side of them
  std::string name;     // in the page's resources; empty: nothing refers to the image
};

// A one-page PDF of unfiltered grey images, each the page draws under its name, and an /ID of
// its own: a rewrite keeps its first element (which keys the encryption) rather than drawing it
// from the time of writing.
inline std::string imagesPdf(const std::vector<Image>& images) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offs;
  auto obj = [&](const std::string& body) {
    offs.push_back(out.size());
    out += fmt::format("{} 0 obj\n", offs.size()) + body + "\nendobj\n";
  };
  std::string content, xobjects;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].name.empty()) continue;
    content += fmt::format("q 200 0 0 200 {} 500 cm /{} Do Q ", 50 + 250 * i, images[i].name);
    xobjects += fmt::format("/{} {} 0 R ", images[i].name, 5 + i);
  }
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << " + xobjects +
      ">> >> /Contents 4 0 R >>");
  obj(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  for (const auto& image : images)
    obj(fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 /Length {1} >>\nstream\n",
                    image.side, image.samples.size()) +
        image.samples + "\nendstream");
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offs.size() + 1);
  for (auto o : offs) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /ID [<00112233445566778899aabbccddeeff>"
                     "<00112233445566778899aabbccddeeff>] >>\nstartxref\n{}\n%%EOF\n",
                     offs.size() + 1, xref);
  return out;
}

}  // namespace tess::testpdf
