#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lf::test {

LoopbackHttpServer::LoopbackHttpServer() {
    // Binding (and listening) happens now, so the port is known before handlers are registered and connections
    // queue until start() begins accepting.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // One request per connection: a kept-alive connection would hold stop() for the keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
}

LoopbackHttpServer::~LoopbackHttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs; a server stopped before that would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::string LoopbackHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int unusedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace lf::test
