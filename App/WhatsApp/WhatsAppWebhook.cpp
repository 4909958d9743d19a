/*
 * Runs a small HTTP server whose socket start() binds and hands to a thread; the epoll loop in
 * serve() does the rest there. Received bytes gather in a connection's buffer until the parser
 * calls them done or invalid, then the response goes out, over several wakes if the socket is
 * full, and the connection closes. The callbacks run on that thread and are read under lock_, so
 * they can be replaced while it runs. stop() wakes the loop through an eventfd and joins the
 * thread before closing the descriptors it uses, so no callback may call start() or stop().
 */
#include "App/WhatsApp/WhatsAppWebhook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <list>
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

// Keeps no state between calls: the caller passes everything received so far and calls again with
// more after incomplete. Invalid is final, as further bytes would not mend the request.
WAHTTPParse WAHTTPRequest::parse(std::string_view data, long long maxBodyBytes) {
    using K = WAHTTPParse::Kind;
    const auto blank = data.find("\r\n\r\n");
    // Without a blank line, up to 16384 bytes may still be a head in the making; one byte more
    // ends the wait, which bounds the buffer of a peer that never finishes its head.
    if (blank == std::string_view::npos) return {data.size() > maxHead ? K::invalid : K::incomplete, std::nullopt};
    const std::string_view head = data.substr(0, blank);
    if (!Text::isValidUtf8(head)) return {K::invalid, std::nullopt};

    // The head was cut before its closing blank line, so the last line has no CRLF and ends the
    // loop. At least one line is pushed even for an empty head, which keeps lines.front() valid.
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
                // Runs of spaces yield no empty tokens. The clear() after the move matters because
                // a moved-from string has unspecified contents.
                if (!token.empty()) tokens.push_back(std::move(token));
                token.clear();
            } else {
                token.push_back(c);
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    // Only method and path are required; a protocol version after them is not looked at.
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
        // from_chars rejects a leading plus, so it is stepped over here: "+5" gives 5. The test
        // below refuses an empty value, trailing characters as in "12abc", negatives, overflow and
        // lengths above the limit.
        if (begin != end && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, length);
        if (begin == end || ec != std::errc() || ptr != end || length < 0 || length > maxBodyBytes)
            return {K::invalid, std::nullopt};
    }
    const std::size_t bodyStart = blank + 4;
    // blank was found with its four bytes, so bodyStart is at most data.size() and the subtraction
    // cannot wrap. A length of 5 with 3 bytes present is incomplete; bytes beyond the length are
    // ignored.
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

WhatsAppWebhook::WhatsAppWebhook(double timeLimitSeconds, std::size_t maxConnections)
    : timeLimit_(timeLimitSeconds), maxConnections_(maxConnections) {}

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

// Returns a copy so that the lock is released before the handler runs; a handler may then call
// setOnRequest without deadlocking on the mutex.
WhatsAppWebhook::RequestHandler WhatsAppWebhook::requestHandler() {
    std::lock_guard g(lock_);
    return onRequest_;
}

WhatsAppWebhook::ListeningHandler WhatsAppWebhook::listeningHandler() {
    std::lock_guard g(lock_);
    return onListening_;
}

bool WhatsAppWebhook::start(std::uint16_t port) {
    // Ends an earlier run first, which frees its port and makes thread_ assignable; assigning to a
    // joinable std::thread terminates the program.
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Saved at once because close() may overwrite errno before the message is built.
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
    // The descriptors go in by value, so the thread does not read members that stop() later
    // resets.
    thread_ = std::thread([this, fd, wake] { serve(fd, wake); });
    return true;
}

void WhatsAppWebhook::stop() {
    // After a run has ended, or before the first, the thread is not joinable and both descriptors
    // are -1, so a repeated call changes nothing.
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
    // Epoll holds raw pointers to these, which works because list nodes stay at their address,
    // even when spliced to another list. self lets a connection be unlinked without a search.
    struct Connection {
        int fd;
        Clock::time_point deadline;
        std::string buffer;
        std::string out;  // the response being written
        std::size_t written = 0;
        std::list<Connection>::iterator self;
    };
    // Every connection gets the same time limit, so accept order is deadline order: the front is the oldest and the
    // first to expire. A wake costs the connections it reports, the ones it accepts and the ones that expire.
    std::list<Connection> connections;
    std::list<Connection> closed;  // kept until the wake's events are handled, which may still point at them
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        appendAppLog(std::string("[WhatsApp] webhook listener failed: ") + std::strerror(errno));
        return;
    }
    // Only the addresses are used, as tags that tell these two descriptors apart from Connection
    // pointers in an event.
    static char wakeTag, listenTag;
    auto watch = [&](int fd, std::uint32_t events, void* tag, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = tag;
        return ::epoll_ctl(ep, op, fd, &ev) == 0;
    };
    watch(wakeFd, EPOLLIN, &wakeTag, EPOLL_CTL_ADD);
    watch(listenFd, EPOLLIN, &listenTag, EPOLL_CTL_ADD);
    if (auto ready = listeningHandler()) ready(true);

    auto closeConnection = [&](Connection& c) {
        ++steps_;
        ::close(c.fd);  // also leaves the epoll set
        // Marks the connection dead for any later event of the same batch; the node itself lives
        // on in closed, so references to it stay valid after this call.
        c.fd = -1;
        closed.splice(closed.end(), connections, c.self);
    };
    auto sendSome = [&](Connection& c) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
        // default would end the process.
        ssize_t w = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (w > 0) c.written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || c.written >= c.out.size()) {
            closeConnection(c);
            return;
        }
        // Waits for room to write and drops the interest in input, which would otherwise keep
        // waking the level-triggered loop.
        watch(c.fd, EPOLLOUT, &c, EPOLL_CTL_MOD);
    };
    auto readSome = [&](Connection& c) {
        char chunk[65536];
        ssize_t r = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // A peer that closes its side after a full request is still answered, since parsing comes
        // first; an end of input turns only an incomplete request into a 400.
        const bool ended = r <= 0;
        if (r > 0) c.buffer.append(chunk, static_cast<std::size_t>(r));
        auto parsed = WAHTTPRequest::parse(c.buffer, WAHTTPRequest::maxBody);
        if (parsed.kind == WAHTTPParse::Kind::done) {
            // Stays 503 when no handler is set.
            int status = 503;
            if (auto handler = requestHandler()) status = handler(*parsed.request);
            c.out = WAHTTPRequest::response(status, WAHTTPRequest::reason(status));
        } else if (parsed.kind == WAHTTPParse::Kind::invalid || ended) {
            c.out = WAHTTPRequest::response(400, "Bad Request");
        } else {
            return;
        }
        c.buffer.clear();
        sendSome(c);
    };
    auto acceptAll = [&] {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            bool loopback = true;
            if (peer.ss_family == AF_INET) {
                loopback = reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
            } else if (peer.ss_family == AF_INET6) {
                auto* a6 = reinterpret_cast<sockaddr_in6*>(&peer);
                loopback = IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
            }
            if (!loopback) {
                ::close(fd);
                continue;
            }
            // With a limit of zero the list is always empty, and the front() below would be
            // undefined.
            if (maxConnections_ == 0) {
                ::close(fd);
                continue;
            }
            if (connections.size() >= maxConnections_) closeConnection(connections.front());
            connections.push_back(
                {fd, Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeLimit_ * 1000)), {}, {}, 0, {}});
            Connection& c = connections.back();
            // Must be set before watch(), since a failed watch closes the connection through self.
            c.self = std::prev(connections.end());
            ++steps_;
            if (!watch(fd, EPOLLIN, &c, EPOLL_CTL_ADD)) closeConnection(c);
        }
    };

    epoll_event events[64];
    for (bool running = true; running;) {
        int timeoutMs = -1;
        if (!connections.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connections.front().deadline -
                                                                                    Clock::now())
                                  .count();
            // The cast to milliseconds rounds down, so one is added to avoid waking just short of
            // the deadline and spinning: 2.7 ms left becomes 2, then a wait of 3. With no
            // connections, -1 waits without limit.
            timeoutMs = static_cast<int>(std::max<long long>(0, left) + 1);
        }
        const int n = ::epoll_wait(ep, events, 64, timeoutMs);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n && running; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &wakeTag) {
                running = false;
            } else if (tag == &listenTag) {
                acceptAll();
            } else if (auto* c = static_cast<Connection*>(tag); c->fd >= 0) {
                ++steps_;
                if (!c->out.empty())
                    sendSome(*c);
                else
                    readSome(*c);
            }
        }
        // The batch is done, so no event points at these nodes any more. Expiry follows the
        // events, so a request arriving in the same wake as its deadline still gets handled.
        closed.clear();
        const auto now = Clock::now();
        while (!connections.empty() && now >= connections.front().deadline) closeConnection(connections.front());
        closed.clear();
    }
    for (auto& c : connections) ::close(c.fd);
    ::close(ep);
}

}  // namespace lf
