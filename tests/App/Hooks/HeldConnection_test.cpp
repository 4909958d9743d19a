#include "App/Hooks/HeldConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "App/Hooks/HookTestSupport.h"
#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;
using namespace lf::test;

namespace {

// Closes for real and counts the closes of each descriptor.
struct CloseLog {
    std::mutex mutex;
    std::map<int, int> closes;
    int count(int fd) {
        std::lock_guard lock(mutex);
        return closes[fd];
    }
};

class HeldConnectionTest : public ::testing::Test {
  protected:
    // A held connection on one end of a socket pair; the other end plays the relay.
    struct Pair {
        std::shared_ptr<HeldConnection> connection;
        int relay = -1;
        int hangUps = 0;
    };

    Pair& makePair(bool watch = true) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto pair = std::make_unique<Pair>();
        pair->connection = HeldConnection::make(fds[0], watcher, loop);
        pair->relay = fds[1];
        Pair& p = *pair;
        pairs.push_back(std::move(pair));
        if (watch) p.connection->watch([&p] { ++p.hangUps; });
        return p;
    }
    void TearDown() override {
        for (auto& p : pairs) ::close(p->relay);
    }

    ManualMainLoop loop;
    CloseLog closeLog;
    // A descriptor closed while this is its number is replaced by a copy of /dev/null instead of freed, so no other
    // thread of the process (sanitizer runtimes open files too) can take the number before the test reuses it.
    std::atomic<int> keepNumber{-1};
    std::shared_ptr<ConnectionWatcher> watcher = std::make_shared<ConnectionWatcher>([this](int fd) {
        {
            std::lock_guard lock(closeLog.mutex);
            ++closeLog.closes[fd];
        }
        if (fd == keepNumber.load()) {
            const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (placeholder >= 0 && ::dup3(placeholder, fd, O_CLOEXEC) == fd) {
                ::close(placeholder);
                return;
            }
        }
        ::close(fd);
    });
    std::vector<std::unique_ptr<Pair>> pairs;
};

}  // namespace

TEST_F(HeldConnectionTest, DecisionLineIsWrittenThenTheConnectionCloses) {
    Pair& p = makePair();
    const int fd = p.connection->descriptor();
    EXPECT_TRUE(p.connection->send(R"({"permissionDecision":"allow"})"));
    EXPECT_EQ(readUntilClosed(p.relay), R"({"permissionDecision":"allow"})"
                                        "\n");
    watcher->drain();
    EXPECT_EQ(closeLog.count(fd), 1);
    EXPECT_FALSE(p.connection->send("again"));
    EXPECT_FALSE(p.connection->close());
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(p.hangUps, 0) << "the server's own close is no hang-up";
    p.connection.reset();
    watcher->drain();
    EXPECT_EQ(closeLog.count(fd), 1);
}

TEST_F(HeldConnectionTest, HangUpIsReportedOnceAndALaterDecisionWritesNothing) {
    Pair& p = makePair();
    const int fd = p.connection->descriptor();
    ::shutdown(p.relay, SHUT_WR);  // the relay gives up but could still read
    ASSERT_TRUE(loop.runUntil([&] { return p.hangUps == 1; }));
    EXPECT_TRUE(p.connection->hasEnded());
    EXPECT_FALSE(p.connection->send(R"({"permissionDecision":"deny"})"));
    EXPECT_FALSE(p.connection->close());
    EXPECT_EQ(readUntilClosed(p.relay), "");
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(p.hangUps, 1);
    watcher->drain();
    EXPECT_EQ(closeLog.count(fd), 1);
}

TEST_F(HeldConnectionTest, DecisionThatWinsTheRaceAgainstAHangUpIsWrittenAndNotReported) {
    Pair& p = makePair();
    const int fd = p.connection->descriptor();
    ::shutdown(p.relay, SHUT_WR);
    // Let the watcher see the hang-up and post it, but decide before the main loop runs the report.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(p.connection->send(R"({"permissionDecision":"always"})"));
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(p.hangUps, 0);
    EXPECT_EQ(readUntilClosed(p.relay), R"({"permissionDecision":"always"})"
                                        "\n");
    watcher->drain();
    EXPECT_EQ(closeLog.count(fd), 1);
}

TEST_F(HeldConnectionTest, ClosingWithoutALineOrDroppingTheOwnerClosesOnce) {
    Pair& closed = makePair();
    Pair& dropped = makePair(/*watch=*/false);
    const int closedFd = closed.connection->descriptor();
    const int droppedFd = dropped.connection->descriptor();
    EXPECT_TRUE(closed.connection->close());
    dropped.connection.reset();
    EXPECT_EQ(readUntilClosed(closed.relay), "");
    EXPECT_EQ(readUntilClosed(dropped.relay), "");
    closed.connection.reset();
    watcher->drain();
    loop.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(closed.hangUps, 0);
    EXPECT_EQ(closeLog.count(closedFd), 1);
    EXPECT_EQ(closeLog.count(droppedFd), 1);
}

TEST_F(HeldConnectionTest, AStaleConnectionNeverTouchesALaterOneOnTheSameDescriptorNumber) {
    Pair& old = makePair();
    const int number = old.connection->descriptor();
    keepNumber = number;
    ::close(old.relay);
    old.relay = -1;
    ASSERT_TRUE(loop.runUntil([&] { return old.hangUps == 1; }));
    watcher->drain();
    ASSERT_EQ(closeLog.count(number), 1);

    // A new connection gets the same number (in place of the placeholder the close left there).
    keepNumber = -1;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_NE(fds[0], number);
    ASSERT_NE(fds[1], number);
    ASSERT_EQ(::dup3(fds[0], number, O_CLOEXEC), number);
    ::close(fds[0]);
    auto fresh = HeldConnection::make(number, watcher, loop);
    int freshHangUps = 0;
    fresh->watch([&] { ++freshHangUps; });
    EXPECT_NE(fresh->token(), old.connection->token());

    EXPECT_FALSE(old.connection->send("stale"));
    EXPECT_FALSE(old.connection->close());
    old.connection.reset();
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(freshHangUps, 0);
    EXPECT_TRUE(fresh->send("fresh"));
    EXPECT_EQ(readUntilClosed(fds[1]), "fresh\n");
    ::close(fds[1]);
    watcher->drain();
    EXPECT_EQ(closeLog.count(number), 2);  // once per connection
}

TEST_F(HeldConnectionTest, RacingDecisionsAndHangUpsEndEachConnectionExactlyOnce) {
    constexpr int kCount = 100;
    for (int i = 0; i < kCount; ++i) makePair();
    std::mt19937 random(7);
    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);

    // Relays hang up from another thread while the main thread decides, in another order.
    std::thread relays([&] {
        for (int i : order) {
            ::shutdown(pairs[i]->relay, SHUT_WR);
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int decided = 0;
    for (int i = 0; i < kCount; ++i) {
        if (pairs[i]->connection->send("decision")) ++decided;
        if (i % 10 == 0) loop.runPending();
    }
    relays.join();
    // Every connection ends by its decision or by one reported hang-up; then a little longer for a second report.
    auto reportedSoFar = [&] {
        int n = 0;
        for (const auto& p : pairs) n += p->hangUps;
        return n;
    };
    ASSERT_TRUE(loop.runUntil([&] { return decided + reportedSoFar() >= kCount; }, 30));
    loop.runUntil([] { return false; }, 0.1);

    int reported = 0;
    for (int i = 0; i < kCount; ++i) {
        Pair& p = *pairs[i];
        const std::string got = readUntilClosed(p.relay).value_or("timeout");
        EXPECT_TRUE(got == "decision\n" || (got.empty() && p.hangUps == 1)) << i << ": " << got;
        EXPECT_LE(p.hangUps, 1);
        if (got == "decision\n") {
            EXPECT_EQ(p.hangUps, 0) << i;
        }
        reported += p.hangUps;
    }
    EXPECT_EQ(decided + reported, kCount);
    watcher->drain();
    for (auto& p : pairs) EXPECT_EQ(closeLog.count(p->connection->descriptor()), 1);
}
