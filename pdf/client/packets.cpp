/*
 * Turns a byte string of back-to-back packets into the data of each, and writes such a string from
 * a list of data. DecodeChunkViews parses in one forward pass and DecodeChunks copies its result;
 * EncodeChunks builds a stream by calling AppendPacket for each item. Reading is all or nothing:
 * one bad packet fails the whole call, and the packets before it are not returned.
 */
#include "pdf/client/packets.hpp"

#include <fmt/format.h>

#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::client {
namespace log = servicekit::log;

namespace {

// The read failures that end up as causes: nothing left at all, or less than was needed.
const Err ErrEOF = Err::marker("EOF");
const Err ErrUnexpectedEOF = Err::marker("unexpected EOF");

Err packetError(const Context& ctx, std::string_view message, std::optional<Err> cause = std::nullopt) {
  return platform::errors::NewError(ctx, CodeDaPacketDecodingFailed, message, std::move(cause));
}

// The failure of reading `want` bytes when only `left` remain.
Err shortRead(std::size_t left) { return left == 0 ? ErrEOF : ErrUnexpectedEOF; }

}  // namespace

// `pos` never passes bytes.size(), since each advance follows a check of what remains; that keeps
// the unsigned subtractions from wrapping.
Result<std::vector<std::string_view>> DecodeChunkViews(const Context& ctx, std::string_view bytes) {
  std::vector<std::string_view> packets;
  std::size_t pos = 0;
  for (;;) {
    log::Debug(ctx, "Decoding pdf chunk");
    const std::size_t left = bytes.size() - pos;
    // Tested only between packets, so this is the one successful way out; input that ends inside a
    // packet fails at a later read.
    if (left == 0) {
      log::Info(ctx, "Got pdf chunks", log::Int("chunks_count", static_cast<std::int64_t>(packets.size())));
      return packets;
    }
    if (left < PacketMagic.size()) return fail(packetError(ctx, "Unable to read magic bytes", shortRead(left)));
    const std::string_view magic = bytes.substr(pos, PacketMagic.size());
    if (magic != PacketMagic) return fail(packetError(ctx, fmt::format("Unexpected magic bytes: {}", magic)));
    pos += PacketMagic.size();

    if (bytes.size() - pos < 1) return fail(packetError(ctx, "Unable to read version", ErrEOF));
    const auto version = static_cast<std::int8_t>(static_cast<unsigned char>(bytes[pos]));
    pos += 1;
    if (version != PacketVersion)
      return fail(packetError(ctx, fmt::format("Unsupported header version: {}", static_cast<int>(version))));

    if (bytes.size() - pos < 4) return fail(packetError(ctx, "Unable to read size", shortRead(bytes.size() - pos)));
    std::uint32_t raw = 0;
    // Big-endian: 00 00 01 02 gives 0x102, or 258. The unsigned cast keeps a byte of 0x80 or more
    // from being sign-extended over the higher bits.
    for (int i = 0; i < 4; i++) raw = (raw << 8) | static_cast<unsigned char>(bytes[pos + i]);
    pos += 4;
    const auto length = static_cast<std::int32_t>(raw);

    // Checked against what remains before anything is taken.
    if (length < 0 || static_cast<std::size_t>(length) > bytes.size() - pos)
      return fail(packetError(ctx, "Unable to read data"));
    // A length of 0 still adds an entry, an empty view, so the list has one item per packet.
    packets.push_back(bytes.substr(pos, static_cast<std::size_t>(length)));
    pos += static_cast<std::size_t>(length);
    log::Info(ctx, fmt::format("Decoded pdf chunk with version {} and length {}", static_cast<int>(version), length),
              log::Int("version,", version), log::Int("size", length));
  }
}

Result<std::vector<std::string>> DecodeChunks(const Context& ctx, std::string_view bytes) {
  auto views = DecodeChunkViews(ctx, bytes);
  if (!views) return fail(views.error());
  return std::vector<std::string>(views->begin(), views->end());
}

bool HasPacketHeader(std::string_view body) { return body.size() > 2 && body.starts_with(PacketMagic); }

// The size check comes before any write, so a refused packet leaves `out` as it was. `data` must
// not point into `out`, because reserve may move its buffer.
Result<void> AppendPacket(std::string& out, std::string_view data) {
  if (data.size() > PacketMaxData) return fail(fmt::format("packet data of {} bytes is too long", data.size()));
  const auto n = static_cast<std::uint32_t>(data.size());
  out.reserve(out.size() + PacketHeaderSize + data.size());
  out += PacketMagic;
  out += static_cast<char>(PacketVersion);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += data;
  return {};
}

// An empty list gives an empty string, which decodes back to an empty list.
Result<std::string> EncodeChunks(std::span<const std::string> packets) {
  std::string out;
  std::size_t total = 0;
  for (const auto& p : packets) total += PacketHeaderSize + p.size();
  out.reserve(total);
  for (const auto& p : packets) {
    if (auto r = AppendPacket(out, p); !r) return fail(r.error());
  }
  return out;
}

}  // namespace tess::pdf::client
