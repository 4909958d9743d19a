#include "App/WhatsApp/WhatsAppWebhook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

std::string trimSpacesTabs(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

WAHTTPParse WAHTTPRequest::parse(std::string_view data, long long maxBodyBytes) {
    using K = WAHTTPParse::Kind;
    const auto blank = data.find("\r\n\r\n");
    if (blank == std::string_view::npos) return {data.size() > maxHead ? K::invalid : K::incomplete, std::nullopt};
    const std::string_view head = data.substr(0, blank);
    if (!Text::isValidUtf8(head)) return {K::invalid, std::nullopt};

    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        auto end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    std::vector<std::string> tokens;
    {
        std::string token;
        for (char c : lines.front()) {
            if (c == ' ') {
                if (!token.empty()) tokens.push_back(std::move(token));
                token.clear();
            } else {
                token.push_back(c);
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    if (tokens.size() < 2) return {K::invalid, std::nullopt};

    WAHTTPRequest request;
    request.method = tokens[0];
    request.path = tokens[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        request.headers[lower(trimSpacesTabs(lines[i].substr(0, colon)))] = trimSpacesTabs(lines[i].substr(colon + 1));
    }
    long long length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const std::string& v = it->second;
        const char* begin = v.data();
        const char* end = begin + v.size();
        if (begin != end && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, length);
        if (begin == end || ec != std::errc() || ptr != end || length < 0 || length > maxBodyBytes)
            return {K::invalid, std::nullopt};
    }
    const std::size_t bodyStart = blank + 4;
    if (data.size() - bodyStart < static_cast<std::size_t>(length)) return {K::incomplete, std::nullopt};
    request.body = std::string(data.substr(bodyStart, static_cast<std::size_t>(length)));
    return {K::done, std::move(request)};
}

const char* WAHTTPRequest::reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        default:
            return "Error";
    }
}

std::string WAHTTPRequest::response(int status, std::string_view reasonText) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonText) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

WhatsAppWebhook::WhatsAppWebhook(double timeLimitSeconds) : timeLimit_(timeLimitSeconds) {}

WhatsAppWebhook::~WhatsAppWebhook() {
    stop();
}

void WhatsAppWebhook::setOnRequest(RequestHandler handler) {
    std::lock_guard g(lock_);
    onRequest_ = std::move(handler);
}

void WhatsAppWebhook::setOnListening(ListeningHandler handler) {
    std::lock_guard g(lock_);
    onListening_ = std::move(handler);
}

WhatsAppWebhook::RequestHandler WhatsAppWebhook::requestHandler() {
    std::lock_guard g(lock_);
    return onRequest_;
}

WhatsAppWebhook::ListeningHandler WhatsAppWebhook::listeningHandler() {
    std::lock_guard g(lock_);
    return onListening_;
}

bool WhatsAppWebhook::start(std::uint16_t port) {
    stop();
    if (port == 0) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        appendAppLog(std::string("[WhatsApp] webhook listener failed: ") + std::strerror(err));
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    wakeFd_ = wake;
    port_ = port;
    thread_ = std::thread([this, fd, wake] { serve(fd, wake); });
    return true;
}

void WhatsAppWebhook::stop() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    port_ = 0;
}

void WhatsAppWebhook::serve(int listenFd, int wakeFd) {
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd;
        Clock::time_point deadline;
        std::string buffer;
        std::string out;  // the response being written
        std::size_t written = 0;
    };
    std::vector<Connection> connections;
    if (auto ready = listeningHandler()) ready(true);

    auto closeAt = [&](std::size_t i) {
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<long>(i));
    };

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        auto now = Clock::now();
        int timeoutMs = -1;
        for (auto& c : connections) {
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            const int ms = static_cast<int>(std::max<long long>(0, left) + 1);
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents) break;

        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_storage peer{};
                socklen_t len = sizeof peer;
                int c = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                bool loopback = true;
                if (peer.ss_family == AF_INET) {
                    loopback = reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
                } else if (peer.ss_family == AF_INET6) {
                    auto* a6 = reinterpret_cast<sockaddr_in6*>(&peer);
                    loopback = IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
                }
                if (!loopback) {
                    ::close(c);
                    continue;
                }
                connections.push_back(
                    {c, Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeLimit_ * 1000)), {}, {}, 0});
            }
        }

        // fds[2 + i] belongs to the connection that was at index i when the poll started.
        const std::size_t polled = fds.size() - 2;
        std::vector<bool> drop(connections.size(), false);
        for (std::size_t i = 0; i < polled && i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short ev = fds[2 + i].revents;
            if (!ev) continue;
            if (!c.out.empty()) {
                ssize_t w = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
                if (w > 0) c.written += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) drop[i] = true;
                if (c.written >= c.out.size()) drop[i] = true;
                continue;
            }
            char chunk[65536];
            ssize_t r = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            const bool ended = r <= 0;
            if (r > 0) c.buffer.append(chunk, static_cast<std::size_t>(r));
            auto parsed = WAHTTPRequest::parse(c.buffer, WAHTTPRequest::maxBody);
            if (parsed.kind == WAHTTPParse::Kind::done) {
                int status = 503;
                if (auto handler = requestHandler()) status = handler(*parsed.request);
                c.out = WAHTTPRequest::response(status, WAHTTPRequest::reason(status));
                c.buffer.clear();
            } else if (parsed.kind == WAHTTPParse::Kind::invalid || ended) {
                c.out = WAHTTPRequest::response(400, "Bad Request");
                c.buffer.clear();
            }
        }
        now = Clock::now();
        for (std::size_t i = connections.size(); i-- > 0;)
            if ((i < drop.size() && drop[i]) || now >= connections[i].deadline) closeAt(i);
    }
    for (auto& c : connections) ::close(c.fd);
}

}  // namespace lf
