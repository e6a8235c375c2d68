#pragma once
// Cancels a request's context when its client goes away, so that a long operation (a signing
// poll, a large download) stops instead of running on for nobody.
//
// cpp-httplib does not hand its handlers the connection, so the watcher finds it by the request's
// two addresses (the only connection of this process with both) and then waits for the peer's
// hang-up on it. The watcher runs beside the handler and is stopped, and joined, before the
// handler's answer is sent, so the connection it looks at stays open all the while.

#include <memory>
#include <string>
#include <thread>

#include "base/context.hpp"

namespace tess::cli::server {

struct ConnectionAddresses {
  std::string localAddr, remoteAddr;
  int localPort = -1, remotePort = -1;
};

class DisconnectWatcher {
 public:
  // Watches the connection with these addresses and calls `cancel` once when its peer hangs up.
  DisconnectWatcher(ConnectionAddresses conn, Context::CancelFunc cancel);
  // Stops watching (without cancelling).
  ~DisconnectWatcher();
  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

 private:
  std::jthread thread_;
};

// The socket of this process whose local and peer addresses are those of `conn`; -1 when none.
int FindConnection(const ConnectionAddresses& conn);

}  // namespace tess::cli::server
