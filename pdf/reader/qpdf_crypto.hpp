#pragma once
// The hashes, ciphers and random numbers qpdf uses for encrypted PDFs (MD5, RC4, SHA-256/384/512,
// AES-128/256 in CBC and ECB), done by the program's own libcrypto: registered with qpdf as its
// default crypto provider before main, so that opening or writing an encrypted PDF loads no
// further shared library.

#include <string_view>

namespace tess::pdf::reader {

// The name the provider is registered under (QPDFCryptoProvider::getImpl(name)).
inline constexpr std::string_view kQpdfCryptoProvider = "tessellarium";

}  // namespace tess::pdf::reader
