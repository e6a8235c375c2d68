#pragma once
// An open byte stream: the body of a reply that is read as it arrives (evidence archives), or a
// text already in memory. The reader reads and closes it; destroying it closes it too.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "net/client.hpp"

namespace tess::cli::api {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to buf.size() bytes; 0 at the end of the stream. A failed transfer is reported after
  // the bytes that arrived before it.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
  // Ends the stream (an unfinished transfer is abandoned). Further reads give 0.
  virtual Result<void> Close() = 0;
  // Everything up to the end.
  Result<std::string> ReadAll();
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

// A stream over bytes in memory.
ByteStreamPtr StringStream(std::string data);

namespace detail {

struct OpenedReply {
  net::Response head;  // status and headers; the whole body when it was not streamed
  ByteStreamPtr body;   // the body as it arrives, when streamed; else null
};

// Sends the request on a task of its own and returns once the reply's head is in. When
// wantStream(head) holds, the body flows through the returned stream (at most a bounded amount
// is held in memory ahead of the reader); otherwise it is read whole into head.body.
Result<OpenedReply> OpenReply(const net::Client& client, net::Request req,
                              std::function<bool(const net::Response&)> wantStream);

}  // namespace detail
}  // namespace tess::cli::api
