#pragma once
// The write lock on an archived document, held while a signature is put into it.
//
// LockFile resolves the archive link to the document's storage id, takes the lock from the
// platform and starts a background task that renews it after 0.8 of each lock's lifetime.
// Unlock ends the task; nothing is sent, the lock lapses at its last expiry time. A renewal that
// fails ends the task without a second attempt: from then on Held() answers false, and a signer
// must stop before writing the document.
//
// Everything is logged through the legacy console logger.

#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdflegacy/api/client.hpp"

namespace tess::pdflegacy::client {

using api::Client;
using api::ClientOptions;
using api::ClientPtr;
using api::NewClient;
using AcquireLockResponse = model::AcquireLockResponse;

class FileLocker {
 public:
  virtual ~FileLocker() = default;
  // Ends the renewal task (and waits for it). Sends nothing. Safe to call more than once.
  virtual void Unlock(const Context& ctx) = 0;
  // Whether the lock is still ours: not unlocked, no failed renewal, and its expiry time (on the
  // platform's clock, by the skew measured when it was taken) not yet reached.
  virtual bool Held() const = 0;
};

using FileLockerPtr = std::unique_ptr<FileLocker>;

// The last segment of the URL's path ("" when the path ends with "/"); a text that does not
// parse fails with the legacy Error "unknown_error" / "Unable to parse uri".
Result<std::string> getStorageId(const Context& ctx, const std::string& url);

// Takes the lock for an archive link. No locker and no error when the platform does not know
// the link (a 404 with an error body); every failure is the legacy Error
// "failed_to_lock_document" with "Failed to resolve DA URI", "Failed to extract document ID" or
// "Failed to acquire file lock" and the failure as its cause. The renewal task runs on `ctx`
// and `clock`, which must outlive the locker.
Result<FileLockerPtr> LockFile(const Context& ctx, const ClientPtr& client, const std::string& link,
                               const Clock& clock = RealClock());


}  // namespace tess::pdflegacy::client
