#pragma once
// The archive's packet stream: records of "TSL", a version byte (1), a big-endian signed 32-bit
// size and that many bytes of one encrypted file.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::pdflegacy::client {

inline constexpr std::string_view CodePacketDecodingFailed = "da_packet_decoding_failed";

// The chunks in order; errors are coded "da_packet_decoding_failed". A size below zero or
// beyond the bytes left fails before anything is allocated.
Result<std::vector<std::string>> DecodeChunks(const Context& ctx, std::string_view data);

}  // namespace tess::pdflegacy::client
