/*
 * Lists and focuses windows by talking to the compositor over its Unix socket in the i3 IPC
 * protocol. Each question goes through ask, which connects, sends one request, reads one reply and
 * closes. all() fetches the window tree and collect() flattens it, noting the focused window on
 * the way; windows() and activeWindow() choose from that result, while activate() sends a command
 * instead. A failed exchange gives an empty list, no window or false. The calls block the calling
 * thread while they wait.
 */
#include "Platform/Host/SwayWindowList.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Platform/Foundation/Json.h"
#include <string>

#include "Platform/Foundation/AppLog.h"

namespace lf::host {

namespace {

// Six bytes with no terminating zero, so it is copied and compared by length, not as a string.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0, kGetTree = 4;
constexpr std::uint32_t kMaxReply = 64u << 20;  // a tree of thousands of windows stays far below

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return where SIGPIPE would otherwise end the process.
bool sendAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A stream socket may deliver a message in pieces, so this reads on until size bytes are in. Zero
// from recv() means the peer closed early and counts as failure, as does a timeout.
bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// One request and its reply's payload; none when the compositor did not answer in its protocol.
std::optional<std::string> ask(const std::filesystem::path& socket, std::uint32_t type, const std::string& payload) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must fit in sun_path, which makes the strcpy below stay in
    // bounds. With Linux's 108 bytes, a path of 107 passes and one of 108 is refused.
    if (socket.native().size() >= sizeof address.sun_path) return std::nullopt;
    std::strcpy(address.sun_path, socket.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // The limit holds for each socket call, not for the exchange as a whole.
    timeval limit{2, 0};  // a compositor busy for longer is not waited for on the main thread
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::optional<std::string> reply;
    // The header is 6 bytes of magic, then payload length and message type, 4 bytes each in the
    // machine's own byte order. They start at offsets 6 and 10, and memcpy avoids unaligned
    // access. For "[con_id=7] focus" the length is 16.
    char header[14];
    std::memcpy(header, kMagic, 6);
    const std::uint32_t length = std::uint32_t(payload.size());
    std::memcpy(header + 6, &length, 4);
    std::memcpy(header + 10, &type, 4);
    // The chain stops at the first step that fails and still reaches close(). The header buffer is
    // reused for the reply's header.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && sendAll(fd, header, 14) &&
        sendAll(fd, payload.data(), payload.size()) && readAll(fd, header, 14) &&
        std::memcmp(header, kMagic, 6) == 0) {
        std::uint32_t size = 0;
        std::memcpy(&size, header + 6, 4);
        // The size comes from the other side, so it is checked before memory is taken for it. An
        // oversized reply leaves `reply` unset, while a size of 0 gives an empty string, which is
        // still an answer.
        std::string body(size <= kMaxReply ? size : 0, '\0');
        if (size <= kMaxReply && readAll(fd, body.data(), body.size())) reply = std::move(body);
    }
    ::close(fd);
    return reply;
}

// A key that is missing, null or of another type gives an empty string instead of an exception.
std::string text(const nlohmann::json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The windows under a node, in tree order, with the focused one noted.
void collect(const nlohmann::json& node, bool visibleOnly, std::vector<WindowInfo>& out,
             std::optional<std::uint64_t>* focused) {
    if (!node.is_object()) return;
    const auto pid = node.value("pid", nlohmann::json()).is_number_integer() ? node["pid"].get<long long>() : 0;
    const auto id = node.value("id", nlohmann::json()).is_number_unsigned() ? node["id"].get<std::uint64_t>() : 0;
    // Nodes without a positive pid and id are not listed as windows, but their children are still
    // walked below.
    if (pid > 0 && id > 0) {
        WindowInfo w;
        w.id = id;
        w.pid = pid_t(pid);
        w.title = text(node, "name");
        // A Wayland window names itself by its app id, an X11 one by its WM_CLASS.
        w.wmClass = w.wmInstance = text(node, "app_id");
        // When present, these properties replace both names, even with empty text.
        if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
            w.wmClass = text(*props, "class");
            w.wmInstance = text(*props, "instance");
        }
        if (auto r = node.find("rect"); r != node.end() && r->is_object())
            w.frame = {r->value("x", 0.0), r->value("y", 0.0), r->value("width", 0.0), r->value("height", 0.0)};
        // Noted before the visibility test, so the focused id can belong to a window that is not
        // in `out`.
        if (focused && node.value("focused", false)) *focused = id;
        if (!visibleOnly || node.value("visible", false)) out.push_back(std::move(w));
    }
    // Floating windows come first, ahead of the tiled ones beside them.
    for (const char* children : {"floating_nodes", "nodes"})
        if (auto it = node.find(children); it != node.end() && it->is_array())
            for (const auto& child : *it) collect(child, visibleOnly, out, focused);
}

}  // namespace

// Only settles the path and makes no connection, so a result does not mean that a compositor
// answers. An ownPid of 0 stands for this process.
std::unique_ptr<SwayWindowList> SwayWindowList::open(std::optional<std::filesystem::path> socket, pid_t ownPid) {
    if (!socket) {
        const char* env = std::getenv("SWAYSOCK");
        if (!env || !*env) return nullptr;
        socket = env;
    }
    return std::unique_ptr<SwayWindowList>(new SwayWindowList(*socket, ownPid ? ownPid : ::getpid()));
}

std::vector<WindowInfo> SwayWindowList::all(bool visibleOnly, std::optional<std::uint64_t>* focused) {
    std::vector<WindowInfo> out;
    const auto reply = ask(socket_, kGetTree, {});
    if (!reply) return out;
    // The `false` turns exceptions off: bad JSON comes back as a discarded value.
    const auto tree = nlohmann::json::parse(*reply, nullptr, false);
    if (tree.is_discarded()) {
        appendAppLog("[WindowList] the compositor's window tree could not be read");
        return out;
    }
    collect(tree, visibleOnly, out, focused);
    return out;
}

// Visible windows of other processes only; this app's own are dropped by pid.
std::vector<WindowInfo> SwayWindowList::windows() {
    std::optional<std::uint64_t> focused;
    std::vector<WindowInfo> out;
    for (auto& w : all(true, &focused))
        if (w.pid != ownPid_) out.push_back(std::move(w));
    // Front to back: the focused window first, the rest as the tree lists them.
    std::stable_partition(out.begin(), out.end(), [&](const WindowInfo& w) { return focused && w.id == *focused; });
    return out;
}

std::optional<WindowInfo> SwayWindowList::activeWindow() {
    std::optional<std::uint64_t> focused;
    // Asks for hidden windows too and, unlike windows(), keeps the app's own, so the focused one
    // is found either way.
    for (auto& w : all(false, &focused))
        if (focused && w.id == *focused) return w;
    return std::nullopt;
}

bool SwayWindowList::activate(std::uint64_t windowId) {
    const auto reply = ask(socket_, kRunCommand, "[con_id=" + std::to_string(windowId) + "] focus");
    if (!reply) return false;
    const auto answer = nlohmann::json::parse(*reply, nullptr, false);
    // The reply is an array with one result per command. One command was sent, so the first entry
    // decides.
    return answer.is_array() && !answer.empty() && answer[0].is_object() && answer[0].value("success", false);
}

}  // namespace lf::host
