#pragma once
// The fuzzing entry of the legacy reader and the legacy archive transfer's readers, shared by
// the libFuzzer target (legacy_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The first byte picks the reader, the rest is its input:
//   'P'  the archive's packet stream; the packets cover the stream exactly
//   'L'  an archive link (its id and key fragment) and its key text
//   'K'  an encrypted document file, opened with a fixed key
//   other: the whole input as a PDF: the metadata, the hashes, the slot fields and the next
//        signature position
// Nothing may crash, hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "pdflegacy/client/archive.hpp"
#include "pdflegacy/client/transfer.hpp"
#include "pdflegacy/crypt/crypt.hpp"
#include "pdflegacy/reader/reader.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::pdflegacy::client::fuzz {

using tess::fuzz::check;

inline void packets(const Context& ctx, std::string_view stream) {
  auto chunks = DecodeChunks(ctx, stream);
  if (!chunks) return;
  std::size_t total = 0;
  for (const auto& c : *chunks) total += 8 + c.size();
  check(total == stream.size());
}

inline void document(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  (void)reader::ExtractTessellariumMetadata(in);
  (void)reader::Hash(bytes);
  auto doc = reader::CreatePdfReader(std::string(bytes));
  if (!doc) return;
  (void)reader::GetCurrentSignaturePageNoAndCount(*doc);
  (void)reader::GetNextSignaturePosition(*doc, 100, 40);
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  const Context ctx;
  const std::string_view rest = input.empty() ? input : input.substr(1);
  switch (input.empty() ? '\0' : input.front()) {
    case 'P': packets(ctx, rest); break;
    case 'L':
      if (auto link = getDigitalArchiveId(ctx, std::string(rest))) (void)decodeEncryptionKey(ctx, link->key);
      break;
    case 'K': (void)crypt::DecryptFile(rest, std::string(64, '7'), "", ""); break;
    default: document(input);
  }
  return 0;
}

}  // namespace tess::pdflegacy::client::fuzz
