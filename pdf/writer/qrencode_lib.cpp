/*
 * Loads libqrencode once, on the first Load(), and keeps the bound functions, or the error, for
 * the whole run; a failed load is not tried again.
 */
#include "pdf/writer/qrencode_lib.hpp"

#include "base/shared_library.hpp"

namespace tess::pdf::writer::qrencode {
namespace {

Result<Lib> load() {
  return LoadTable<Lib>("libqrencode.so.4", "libqrencode", [](SharedLibrary& so, Lib& l) {
    so.Bind(l.encodeData, "QRcode_encodeData");
    so.Bind(l.encodeString, "QRcode_encodeString");
    so.Bind(l.encodeString8bit, "QRcode_encodeString8bit");
    so.Bind(l.free, "QRcode_free");
  });
}

}  // namespace

Result<const Lib*> Load() {
  static const Result<Lib> lib = load();
  if (!lib) return fail(lib.error());
  return &*lib;
}

}  // namespace tess::pdf::writer::qrencode
