#pragma once
// A shared library opened at run time, when a command first needs it, with its entry points bound
// by name. A library that only some commands use is then not loaded when the program starts.
//
//   struct Lib { decltype(&::QRcode_encodeData) encodeData; decltype(&::QRcode_free) free; };
//   static const Result<Lib> lib = LoadTable<Lib>("libqrencode.so.4", "libqrencode", [](auto& so, Lib& l) {
//     so.Bind(l.encodeData, "QRcode_encodeData");
//     so.Bind(l.free, "QRcode_free");
//   });
//
// The library stays loaded for the rest of the process: the bound entry points keep pointing
// into it.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess {

class SharedLibrary {
 public:
  // Opens `soname` (all symbols bound now, kept local to the library); `what` names it in
  // errors: "cannot load <what>: <reason>".
  static Result<SharedLibrary> Open(const char* soname, std::string_view what);

  // Binds `fn` to the entry point `name`. A missing entry point is remembered for Complete().
  template <class F>
  void Bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(symbol(name));
  }

  // Fails with "<what> lacks <name>" when an entry point was missing.
  Result<void> Complete() const;

 private:
  SharedLibrary(void* handle, std::string what) : handle_(handle), what_(std::move(what)) {}
  void* symbol(const char* name);

  void* handle_;
  std::string what_;
  std::string missing_;
};

// Opens `soname`, has `bind` fill a table of entry points from it (bind(SharedLibrary&, Lib&)),
// and fails when the library cannot be opened or lacks one of them.
template <class Lib, class BindAll>
Result<Lib> LoadTable(const char* soname, std::string_view what, BindAll&& bind) {
  auto so = SharedLibrary::Open(soname, what);
  if (!so) return fail(so.error());
  Lib lib{};
  bind(*so, lib);
  if (auto r = so->Complete(); !r) return fail(r.error());
  return lib;
}

}  // namespace tess
