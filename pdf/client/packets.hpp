#pragma once
// The archive packet stream: how the document store answers a download of appended content.
// A plain concatenation of packets, nothing before the first and nothing after the last; each
// packet, integers big-endian:
//
//   [0..3)  magic "TSL"
//   [3]     version, signed; 1 is the only version
//   [4..8)  data length in bytes, signed
//   [8..)   data
//
// In the digital archive each packet's data is one encrypted document file (the first the
// document as first stored, each further one an appended part); the ePrescription event log
// keeps one JSON event per packet.
//
// The reader checks every stated length against the bytes that remain before it takes or
// reserves anything, so a hostile stream cannot make it allocate more than its own size.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::pdf::client {

inline constexpr std::string_view PacketMagic = "TSL";
inline constexpr std::int8_t PacketVersion = 1;
inline constexpr std::size_t PacketHeaderSize = 8;
// The largest data a packet can state (the length field is a signed 32-bit number).
inline constexpr std::size_t PacketMaxData = 0x7fffffff;

inline constexpr std::string_view CodeDaPacketDecodingFailed = "da_packet_decoding_failed";

// The data of every packet, in order. Failures are coded "da_packet_decoding_failed" with the
// messages "Unable to read magic bytes", "Unexpected magic bytes: <3 bytes>", "Unable to read
// version", "Unsupported header version: <n>", "Unable to read size" and "Unable to read data".
// An empty input is an empty list.
Result<std::vector<std::string>> DecodeChunks(const Context& ctx, std::string_view bytes);

// The same, as views into `bytes` (which must outlive them).
Result<std::vector<std::string_view>> DecodeChunkViews(const Context& ctx, std::string_view bytes);

// Does a download body begin with a packet header (more than 2 bytes, starting with "TSL")?
bool HasPacketHeader(std::string_view body);

// The writer (the document store's side; tests and the fake platform write streams with it).
// Appends one packet; fails when the data is longer than a packet can state.
Result<void> AppendPacket(std::string& out, std::string_view data);
Result<std::string> EncodeChunks(std::span<const std::string> packets);

}  // namespace tess::pdf::client
