#pragma once
// A proxy that must see nothing: a listening socket on 127.0.0.1 that never answers, so a request sent to it waits
// in its queue; and this machine's own name, which proxy rules do not know as loopback.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace lf::test {

struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int port = 0;
    SilentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 16);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // How many connections reached it so far (each taken off the queue and closed).
    int connections() {
        int count = 0;
        for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(c);
        return count;
    }
};

// This machine's own name when it resolves only to a loopback address, as /etc/hosts usually makes it.
inline std::optional<std::string> loopbackHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
    bool loopback = found != nullptr;
    for (addrinfo* a = found; a; a = a->ai_next)
        loopback = loopback && (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    ::freeaddrinfo(found);
    if (!loopback) return std::nullopt;
    return std::string(name);
}

}  // namespace lf::test
