#pragma once
#include <httplib.h>

#include <string>
#include <thread>

namespace lf::test {

// A real HTTP server on 127.0.0.1 and a free port. Register handlers on server(), then start(); the destructor
// stops it and waits for its thread.
class LoopbackHttpServer {
  public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

// A TCP port on 127.0.0.1 where nothing listens (bound, then released).
int unusedLoopbackPort();

}  // namespace lf::test
