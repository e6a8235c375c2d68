/*
 * Opens libzip at run time and hands out one shared table of its functions. The first LoadZip call
 * loads the library and binds the symbols; later calls return the same table or the same error.
 */
#include "cli/service/zip_lib.hpp"

#include "base/shared_library.hpp"

namespace tess::cli::service {
namespace {

Result<ZipLib> load() {
  // The member types come from zip.h, so the library version named here has to match that header.
  return LoadTable<ZipLib>("libzip.so.4", "libzip", [](SharedLibrary& so, ZipLib& l) {
    so.Bind(l.close, "zip_close");
    so.Bind(l.discard, "zip_discard");
    so.Bind(l.error_fini, "zip_error_fini");
    so.Bind(l.error_init, "zip_error_init");
    so.Bind(l.error_init_with_code, "zip_error_init_with_code");
    so.Bind(l.error_strerror, "zip_error_strerror");
    so.Bind(l.file_add, "zip_file_add");
    so.Bind(l.file_set_dostime, "zip_file_set_dostime");
    so.Bind(l.file_set_mtime, "zip_file_set_mtime");
    so.Bind(l.get_num_entries, "zip_get_num_entries");
    so.Bind(l.open, "zip_open");
    so.Bind(l.open_from_source, "zip_open_from_source");
    so.Bind(l.set_file_compression, "zip_set_file_compression");
    so.Bind(l.source_buffer, "zip_source_buffer");
    so.Bind(l.source_buffer_create, "zip_source_buffer_create");
    so.Bind(l.source_close, "zip_source_close");
    so.Bind(l.source_error, "zip_source_error");
    so.Bind(l.source_free, "zip_source_free");
    so.Bind(l.source_keep, "zip_source_keep");
    so.Bind(l.source_open, "zip_source_open");
    so.Bind(l.source_read, "zip_source_read");
    so.Bind(l.strerror, "zip_strerror");
  });
}

}  // namespace

Result<const ZipLib*> LoadZip() {
  // Initialised once, even when threads make the first call together. A failed load is kept too
  // and not tried again.
  static const Result<ZipLib> lib = load();
  if (!lib) return fail(lib.error());
  // Points into the static above, so callers must not free it.
  return &*lib;
}

}  // namespace tess::cli::service
