#pragma once
// Cancels a request's context when its client goes away, so that a long operation (a signing
// poll, a large download) stops instead of running on for nobody.
//
// cpp-httplib does not hand its handlers the connection, so the watcher finds it by the request's
// two addresses (the only connection of this process with both) and then looks for the peer's
// hang-up on it. One thread watches every request of a server; a request is looked at only once
// it has run for a moment (short requests cost a list entry, nothing more), and it withdraws
// before its answer is sent, so the connection stays open as long as it is watched.

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.hpp"

namespace tess::cli::server {

struct ConnectionAddresses {
  std::string localAddr, remoteAddr;
  int localPort = -1, remotePort = -1;
};

class DisconnectWatcher {
  struct Entry;

 public:
  // `grace` is how long a request runs before its connection is looked at; `every` is how often
  // the watched connections are checked.
  explicit DisconnectWatcher(std::chrono::milliseconds grace = std::chrono::milliseconds(100),
                             std::chrono::milliseconds every = std::chrono::milliseconds(100));
  ~DisconnectWatcher();
  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

  // A request being watched; withdraws (without cancelling) when it goes.
  class Watch {
   public:
    Watch(Watch&& other) noexcept : owner_(other.owner_), it_(other.it_) { other.owner_ = nullptr; }
    Watch& operator=(Watch&&) = delete;
    ~Watch();

   private:
    friend class DisconnectWatcher;
    Watch(DisconnectWatcher* owner, std::list<Entry>::iterator it) : owner_(owner), it_(it) {}
    DisconnectWatcher* owner_;
    std::list<Entry>::iterator it_;
  };

  // Calls `cancel` once when the peer of the connection with these addresses hangs up.
  [[nodiscard]] Watch Add(ConnectionAddresses conn, Context::CancelFunc cancel);

 private:
  struct Entry {
    ConnectionAddresses conn;
    Context::CancelFunc cancel;
    std::chrono::steady_clock::time_point since;
    int fd = -2;  // -2: not looked up yet; -1: not found, or already cancelled
  };
  void run(std::stop_token stop);

  const std::chrono::milliseconds grace_, every_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::list<Entry> entries_;
  std::jthread thread_;
};

// The socket of this process whose local and peer addresses are those of `conn`; -1 when none.
int FindConnection(const ConnectionAddresses& conn);

}  // namespace tess::cli::server
