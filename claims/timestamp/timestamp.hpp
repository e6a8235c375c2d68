#pragma once
// Timestamps: one registration of a claim for a file in one storage (the platform's database
// "db" or the blockchain "ethereum"), lists of them, and the fetchers that find them for a file
// hash, filed by the priority of their storage (a larger priority is preferred).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace tess::claims::timestamp {

inline constexpr std::string_view kStorageDB = "db";
inline constexpr std::string_view kStorageEthereum = "ethereum";

struct Storage {
  std::string Name;
  std::string ContractAddress;
  std::string TxHash;  // empty when not anchored
  friend bool operator==(const Storage&, const Storage&) = default;
};

struct Timestamp {
  std::string FileHash;
  std::string ClaimHash;
  tess::Time Date;
  timestamp::Storage Storage;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Timestamps : std::vector<Timestamp> {
  using std::vector<Timestamp>::vector;
  // A copy of the first timestamp of that storage, or none.
  std::optional<Timestamp> FindStorageTimestamp(std::string_view storage) const;
  std::optional<Timestamp> FindBlockchainTimestamp() const { return FindStorageTimestamp(kStorageEthereum); }
  std::optional<Timestamp> FindDBTimestamp() const { return FindStorageTimestamp(kStorageDB); }
};

using Priority = int;
// Priority -> claim hash -> timestamp.
using TimestampsByPriority = std::map<Priority, std::map<std::string, Timestamp>>;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The timestamps of a file; a file with no registration gives an empty map and no error.
  virtual Result<TimestampsByPriority> ByFileHash(const Context& ctx, const std::string& fileHash) const = 0;
  // The fetcher's name for log lines.
  virtual std::string Name() const = 0;
};

}  // namespace tess::claims::timestamp
