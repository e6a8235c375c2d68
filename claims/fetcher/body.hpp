#pragma once
// Sending a request whose answer is read into memory only up to a size limit.

#include <cstddef>

#include "base/result.hpp"
#include "net/client.hpp"

namespace tess::claims::fetcher {

// Sends req with client; the body is buffered into the response, and an answer longer than
// maxBody bytes fails with "response body exceeds %d bytes" (the transfer is stopped there).
Result<net::Response> DoCapped(const net::Client& client, net::Request req, std::size_t maxBody);

}  // namespace tess::claims::fetcher
