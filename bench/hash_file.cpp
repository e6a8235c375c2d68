// Prints the two whole-document hashes of a file (Keccak-256, then SHA-512), read as a stream:
// the program that bench/hash_whole.sh times as a whole process against `openssl dgst`.
#include <fstream>
#include <ios>

#include <fmt/format.h>

#include "pdf/reader/hash.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fmt::print(stderr, "cannot open {}\n", argv[1]);
    return 1;
  }
  auto hashes = tess::pdf::reader::Hash(in);
  if (!hashes) {
    fmt::print(stderr, "{}\n", hashes.error().text());
    return 1;
  }
  for (const auto& h : *hashes) fmt::print("{} {}\n", h.Algorithm, h.Value);
  return 0;
}
