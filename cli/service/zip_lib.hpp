#pragma once
// libzip, opened when the first archive is written rather than when the program starts.

#include <zip.h>

#include "base/result.hpp"

namespace tess::cli::service {

// The libzip entry points the program calls.
struct ZipLib {
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_file_set_dostime) file_set_dostime;
  decltype(&::zip_file_set_mtime) file_set_mtime;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_open) open;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_set_file_compression) set_file_compression;
  decltype(&::zip_source_buffer) source_buffer;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_close) source_close;
  decltype(&::zip_source_error) source_error;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_source_keep) source_keep;
  decltype(&::zip_source_open) source_open;
  decltype(&::zip_source_read) source_read;
  decltype(&::zip_strerror) strerror;
};

// The loaded library, or why it cannot be loaded.
Result<const ZipLib*> LoadZip();

}  // namespace tess::cli::service
