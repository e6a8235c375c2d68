#pragma once
// The two whole-document hashes that identify a document: Keccak-256 (Ethereum's Keccak, not
// SHA3-256) and SHA-512, in that order, each "0x" and lowercase hex.

#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::reader {

// Reads the stream to its end and hashes every byte. The two digests run on two threads over
// the same buffers; memory stays constant whatever the stream's size.
Result<model::Hashes> Hash(std::istream& stream);
// The same over bytes in memory.
model::Hashes Hash(std::string_view bytes);

// The same over bytes handed over in pieces while they are being produced: Keccak-256 and SHA-512
// each run on a thread of their own, behind the producer. A piece must stay where it is, unchanged,
// until the hashers are past it (Drain waits for that, e.g. before the buffer that holds the
// pieces moves). The digests are those of the pieces in the order given.
class PipelinedHash {
 public:
  PipelinedHash();
  ~PipelinedHash();
  PipelinedHash(const PipelinedHash&) = delete;
  PipelinedHash& operator=(const PipelinedHash&) = delete;

  void Add(std::string_view piece);
  // Returns when both hashers have taken in every piece added so far.
  void Drain();
  // The hashes of everything added; nothing may be added afterwards.
  model::Hashes Finish();

  struct Digest;  // one hasher's state

 private:
  void run(Digest& d, std::size_t which);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string_view> pieces_;
  std::size_t done_[2] = {0, 0};  // pieces each hasher has taken in
  bool closed_ = false;
  std::unique_ptr<Digest> keccak_, sha_;
  std::jthread workers_[2];
};

// The hashes of a PipelinedHash that was given every piece, still being taken: Get waits for them
// (the first time). Dropping the object waits for the hashers too, so the bytes hashed may go
// only after it.
class PendingHashes {
 public:
  explicit PendingHashes(std::unique_ptr<PipelinedHash> running) : running_(std::move(running)) {}
  const model::Hashes& Get();

 private:
  std::once_flag once_;
  std::unique_ptr<PipelinedHash> running_;
  model::Hashes hashes_;
};

std::string hashKeccak256(std::string_view bytes);
std::string hashSha512(std::string_view bytes);

}  // namespace tess::pdf::reader
