#pragma once
// Helpers shared by the writer's own sources; not part of its interface.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/hash.hpp"

class QPDF;

namespace tess::pdf::writer::internal {

// Runs f, turning an exception of the PDF library into an error "<what>: <message>".
template <typename F>
auto guarded(std::string_view what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(fmt::format("{}: {}", what, e.what()));
  }
}

// The bytes compressed with zlib at its default level (a /FlateDecode stream's data).
Result<std::string> deflate(std::string_view in);

// The whole document written into memory, with the owner-password protection when `encryptWith`
// is given, and its whole-document hashes, taken on other threads while it is written (they may
// still be being taken when it returns).
// `sizeHint` (the size of the document it was read from) sizes the output buffer once.
// Streams left unfiltered whose data does not compress are written as they are instead of being
// deflated to no gain; the large ones among them go into the output after the writer's pass
// (same bytes, one copy of their data less) unless `putInAfter` is false.
struct Written {
  std::string bytes;
  // None when not asked for. After `bytes`, so that it goes (waiting for the hashers) first.
  std::shared_ptr<reader::PendingHashes> hashes;
  std::size_t putInAfter = 0;  // streams whose data went in after the writer's pass
};
// `lastReading(on)` is called around the reading of each stream's data that goes in after the
// writer's pass, the last time that data is read (see reader::Document::LetGoOfReads).
Result<Written> writeWhole(QPDF& qpdf, const Random* encryptWith, std::size_t sizeHint, bool hashed = true,
                           bool putInAfter = true, const std::function<void(bool)>& lastReading = nullptr);
// writeWhole of a document read by the reader, sized by the bytes it was read from, its data let
// go of as it is read the last time (reader::Document::LetGoOfReads).
Result<Written> writeFull(reader::Document& doc, const Random* encryptWith, bool hashed = true);

// A number with at most `decimals` decimals, no trailing zeros and no "-0".
std::string trimmedNumber(double v, int decimals);

}  // namespace tess::pdf::writer::internal
