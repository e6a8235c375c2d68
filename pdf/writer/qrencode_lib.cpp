#include "pdf/writer/qrencode_lib.hpp"

#include "base/shared_library.hpp"

namespace tess::pdf::writer::qrencode {
namespace {

Result<Lib> load() {
  auto so = SharedLibrary::Open("libqrencode.so.4", "libqrencode");
  if (!so) return fail(so.error());
  Lib l{};
  so->Bind(l.encodeData, "QRcode_encodeData");
  so->Bind(l.encodeString, "QRcode_encodeString");
  so->Bind(l.encodeString8bit, "QRcode_encodeString8bit");
  so->Bind(l.free, "QRcode_free");
  if (auto r = so->Complete(); !r) return fail(r.error());
  return l;
}

}  // namespace

Result<const Lib*> Load() {
  static const Result<Lib> lib = load();
  if (!lib) return fail(lib.error());
  return &*lib;
}

}  // namespace tess::pdf::writer::qrencode
