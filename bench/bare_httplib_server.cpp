// The baseline of bench/server_load.sh: cpp-httplib alone serving one page at GET /, with the
// listener settings of `tessellarium server` (a pool of the same number of workers, TCP_NODELAY,
// the same keep-alive limits, the system's listen backlog), so that the difference measured is what the server's own layers
// (middleware, router, per-request answer) cost.
//
//   bench_bare_httplib_server PAGE_FILE [WORKERS]     (WORKERS defaults to 128, the server's pool)
//
// Listens on 127.0.0.1 at a port the system chooses, prints "listening on http://127.0.0.1:PORT"
// and serves until it is stopped with a signal.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_bare_httplib_server PAGE_FILE [WORKERS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "bench_bare_httplib_server: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string page = bytes.str();
  const std::size_t workers = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 128;
  if (workers == 0) {
    std::fprintf(stderr, "bench_bare_httplib_server: WORKERS must be a positive number\n");
    return 2;
  }

  httplib::Server svr;
  svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(5);
  svr.set_keep_alive_max_count(1000);
  // The server's listener raises the library's backlog of 5 to the system's; so does this one, so
  // that both are measured with the same listen queue.
  socket_t listening = INVALID_SOCKET;
  svr.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
    listening = sock;
  });
  svr.Get("/", [&page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::fprintf(stderr, "bench_bare_httplib_server: cannot bind 127.0.0.1\n");
    return 1;
  }
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
  std::printf("listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return svr.listen_after_bind() ? 0 : 1;
}
