// The sway window list against a compositor's IPC socket played by the test: the requests it sends, and what it
// makes of the tree and of replies it cannot read.
#include "Platform/Host/SwayWindowList.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "support/TempHome.h"

namespace {

using namespace lf;
using namespace lf::host;

// Answers each connection's one request with the reply the test set for its type; records the requests.
class FakeSway {
  public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns.
    FakeSway() {
        path_ = dir_.path() / "sway-ipc.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown() wakes the thread blocked in accept(), which then fails and ends serve(); on
    // Linux, close() alone would not wake it and join() could hang.
    ~FakeSway() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    const std::filesystem::path& path() const { return path_; }
    // The serving thread reads the tree, the command reply and the garble flag without the lock,
    // so set them only while no request is under way.
    std::string tree = "{}";
    std::string command = R"([{"success": true}])";
    bool garbleHeader = false;
    // Returns a copy made under the lock, as the serving thread may be appending.
    std::vector<std::pair<std::uint32_t, std::string>> requests() {
        std::lock_guard g(lock_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // The i3 IPC header: 6 bytes of magic, then the payload length at offset 6 and the
            // message type at 10, both 32-bit in native byte order.
            char header[14];
            // MSG_WAITALL gathers all 14 bytes even if they come in pieces; a peer that hangs up
            // earlier gets no reply.
            if (::recv(c, header, 14, MSG_WAITALL) == 14) {
                std::uint32_t length = 0, type = 0;
                std::memcpy(&length, header + 6, 4);
                std::memcpy(&type, header + 10, 4);
                std::string payload(length, '\0');
                if (length) ::recv(c, payload.data(), length, MSG_WAITALL);
                {
                    // Recorded before the reply goes out, so a client that has its answer also
                    // finds its request in the list.
                    std::lock_guard g(lock_);
                    requests_.emplace_back(type, payload);
                }
                // Type 4 asks for the tree; any other type gets the command reply.
                const std::string body = type == 4 ? tree : command;
                // The request's header is reused: magic and length are overwritten, while the type
                // stays and is echoed. A body of "{}" gives length 2.
                std::memcpy(header, garbleHeader ? "x3-ipc" : "i3-ipc", 6);
                const std::uint32_t size = std::uint32_t(body.size());
                std::memcpy(header + 6, &size, 4);
                ::send(c, header, 14, MSG_NOSIGNAL);
                ::send(c, body.data(), body.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    test::TempDir dir_;
    std::filesystem::path path_;
    int fd_ = -1;
    // Started in the constructor's body and not in an initialiser, because serve() uses the lock
    // and the list declared below it.
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<std::uint32_t, std::string>> requests_;
};

// Two outputs' worth of tree: a tiled Wayland terminal (focused), a floating X11 xterm, the app's own window, and a
// window on a workspace not shown.
constexpr const char* kTree = R"({"id": 1, "type": "root", "nodes": [
  {"id": 2, "type": "output", "nodes": [
    {"id": 3, "type": "workspace", "visible": true, "nodes": [
      {"id": 10, "type": "con", "pid": 101, "app_id": "foot", "name": "agent: ~/proj", "focused": true,
       "visible": true, "rect": {"x": 0, "y": 0, "width": 640, "height": 800}},
      {"id": 12, "type": "con", "pid": 4242, "app_id": "ledgefinch", "name": "hub", "visible": true,
       "rect": {"x": 640, "y": 0, "width": 640, "height": 800}}],
     "floating_nodes": [
      {"id": 11, "type": "floating_con", "pid": 102, "app_id": null, "name": "xterm",
       "window_properties": {"class": "XTerm", "instance": "xterm"}, "visible": true,
       "rect": {"x": 100, "y": 100, "width": 400, "height": 300}}]},
    {"id": 4, "type": "workspace", "visible": false, "nodes": [
      {"id": 13, "type": "con", "pid": 103, "app_id": "firefox", "name": "docs", "visible": false,
       "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}}]}]}]})";

TEST(SwayWindowList, ListsTheVisibleWindowsOfOtherAppsFrontFirstAndFocusesOne) {
    FakeSway sway;
    sway.tree = kTree;
    // 4242 is passed as the app's own process id. It drops window 12, and window 13 is not
    // visible, so two of the four remain.
    auto list = SwayWindowList::open(sway.path(), 4242);
    ASSERT_TRUE(list);
    const auto windows = list->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, 10u);
    EXPECT_EQ(windows[0].pid, 101);
    EXPECT_EQ(windows[0].wmClass, "foot");
    EXPECT_EQ(windows[0].title, "agent: ~/proj");
    EXPECT_EQ(windows[1].id, 11u);
    // The xterm's app_id is null, so its class comes from window_properties.
    EXPECT_EQ(windows[1].wmClass, "XTerm");
    EXPECT_EQ(windows[1].wmInstance, "xterm");
    EXPECT_EQ(windows[1].frame, (ui::Rect{100, 100, 400, 300}));
    ASSERT_TRUE(list->windowAtPoint({200, 200}));
    // The point lies in both windows: 10 spans 0 to 640 by 0 to 800, and 11 spans 100 to 500 by
    // 100 to 400. The order of the list decides, although 11 floats.
    EXPECT_EQ(list->windowAtPoint({200, 200})->id, 10u);  // the focused one is in front
    ASSERT_TRUE(list->activeWindow());
    EXPECT_EQ(list->activeWindow()->id, 10u);

    EXPECT_TRUE(list->activate(11));
    // The exchange itself still works; only the success field changes, so activate() must read the
    // reply.
    sway.command = R"([{"success": false, "error": "No matching node"}])";
    EXPECT_FALSE(list->activate(99));
    const auto requests = sway.requests();
    // Guards the index arithmetic below. The focus commands are looked up from the end because
    // tree requests were recorded before them.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], (std::pair<std::uint32_t, std::string>{0, "[con_id=11] focus"}));
    EXPECT_EQ(requests.back(), (std::pair<std::uint32_t, std::string>{0, "[con_id=99] focus"}));
}

TEST(SwayWindowList, AnUnreadableCompositorListsNothing) {
    {
        FakeSway sway;
        // The header is valid here and only the JSON breaks off.
        sway.tree = "{\"nodes\": [ not json";
        auto list = SwayWindowList::open(sway.path(), 1);
        EXPECT_TRUE(list->windows().empty());
        EXPECT_FALSE(list->activeWindow());
    }
    {
        FakeSway sway;
        sway.tree = kTree;
        // Tree and command reply are both good, so the empty list and the failed activate() come
        // from the wrong magic alone.
        sway.garbleHeader = true;  // not the compositor's protocol
        auto list = SwayWindowList::open(sway.path(), 1);
        EXPECT_TRUE(list->windows().empty());
        EXPECT_FALSE(list->activate(10));
    }
    test::TempDir gone;
    // open() must return a list even with no socket there, since it is used without a check.
    auto list = SwayWindowList::open(gone.path() / "no-such.sock", 1);
    EXPECT_TRUE(list->windows().empty());
    EXPECT_FALSE(list->activate(10));
}

}  // namespace
