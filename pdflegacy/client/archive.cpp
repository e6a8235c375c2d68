/*
 * Moves one cursor, `pos`, over the stream record by record, checking that enough bytes are left
 * before it reads a field. Reaching the end exactly between two records is the only success, so
 * empty input gives an empty list. The first bad record ends the call with an error, and the
 * chunks decoded before it are dropped.
 */
#include "pdflegacy/client/archive.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "pdflegacy/errors/errors.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::pdflegacy::client {

namespace log = servicekit::log::legacy;

Result<std::vector<std::string>> DecodeChunks(const Context& ctx, std::string_view data) {
  std::vector<std::string> chunks;
  const Err short_ = Err::text("unexpected EOF");
  auto failWith = [&](std::string_view message, std::optional<Err> cause = std::nullopt) {
    return fail(errors::NewError(ctx, CodePacketDecodingFailed, message, std::move(cause)));
  };
  std::size_t pos = 0;
  for (;;) {
    log::DebugCtx(ctx, "Decoding pdf chunk");
    if (pos == data.size()) {
      log::InfofCtx(ctx, "Got {} pdf chunks", chunks.size());
      return chunks;
    }
    if (data.size() - pos < 3) return failWith("Unable to read magic bytes", short_);
    std::string_view magic = data.substr(pos, 3);
    pos += 3;
    if (magic != "TSL") return failWith("Unexpected magic bytes: " + std::string(magic));
    if (pos == data.size()) return failWith("Unable to read version", short_);
    const auto version = static_cast<std::int8_t>(data[pos++]);
    if (version != 1) return failWith(fmt::format("Unsupported header version: {}", int(version)));
    if (data.size() - pos < 4) return failWith("Unable to read size", short_);
    std::uint32_t raw = 0;
    // The cast to an unsigned byte keeps a value such as 0xff from being sign-extended over the
    // higher bits. Bytes 00 00 01 02 give 258.
    for (int i = 0; i < 4; ++i) raw = (raw << 8) | static_cast<std::uint8_t>(data[pos++]);
    const auto size = static_cast<std::int32_t>(raw);
    // Comparing with the bytes left, instead of adding to `pos`, cannot overflow. A size of zero
    // passes and yields an empty chunk.
    if (size < 0 || std::size_t(size) > data.size() - pos) return failWith("Unable to read data", short_);
    chunks.emplace_back(data.substr(pos, std::size_t(size)));
    pos += std::size_t(size);
    log::InfofCtx(ctx, "Decoded pdf chunk with version {} and length {}", int(version), size);
  }
}

}  // namespace tess::pdflegacy::client
