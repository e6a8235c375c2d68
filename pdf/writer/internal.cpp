#include "pdf/writer/internal.hpp"

#include <zlib.h>

namespace tess::pdf::writer::internal {

Result<std::string> deflate(std::string_view in) {
  uLongf n = compressBound(uLong(in.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return fail("deflate failed");
  }
  out.resize(n);
  return out;
}

std::string trimmedNumber(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

}  // namespace tess::pdf::writer::internal
