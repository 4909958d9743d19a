#pragma once
// What the whole-app benchmarks share: a fresh home for each run and a free loopback port for the bridge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lf::bench {

// A new temporary home with its private runtime folder ("run", 0700).
inline std::filesystem::path makeHome() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lf-bench-XXXXXX").string();
    fs::path home = mkdtemp(pattern.data());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return home;
}

inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace lf::bench
