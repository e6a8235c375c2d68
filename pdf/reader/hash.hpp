#pragma once
// The two whole-document hashes that identify a document: Keccak-256 (Ethereum's Keccak, not
// SHA3-256) and SHA-512, in that order, each "0x" and lowercase hex.

#include <istream>
#include <string_view>

#include "base/result.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::reader {

// Reads the stream to its end and hashes every byte. The two digests run on two threads over
// the same buffers; memory stays constant whatever the stream's size.
Result<model::Hashes> Hash(std::istream& stream);
// The same over bytes in memory.
model::Hashes Hash(std::string_view bytes);

std::string hashKeccak256(std::string_view bytes);
std::string hashSha512(std::string_view bytes);

}  // namespace tess::pdf::reader
