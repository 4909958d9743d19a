// One app per user: the lock, the hand-over over the private socket, refused peers, and the private folder.
#include "Platform/Host/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "Platform/Foundation/QtMainLoop.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::host;
namespace fs = std::filesystem;
using Claim = SingleInstance::Claim;

namespace {

// Serves the main loop until the later launch's claim, run on a thread of its own, has its answer.
Claim claimWhileServing(SingleInstance& later, const std::string& request) {
    // The claim needs a thread of its own because the first instance answers from the event loop
    // turned below; made on this thread, it would wait for a loop nobody runs. Capturing by
    // reference holds because get() waits for the claim before this function returns.
    auto result = std::async(std::launch::async, [&] { return later.claim(request); });
    QElapsedTimer t;
    t.start();
    // wait_for(0) only asks whether the answer is there, so the loop keeps turning. The 60 s bound
    // is twice the 30 s of patient(), so a claim reaches its own limit first.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

// Turns the loop for at least `ms`, so that an instance living on this thread can accept and read
// meanwhile; a plain sleep would leave it idle.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// lstat reports a link itself, not what it points to. The mask drops the file type: a socket's
// 0140600 becomes 0600. A missing path leaves the zeroed struct and gives 0, which no test
// expects.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    // Keep this order: `folder` is initialised from `dir`. Neither "run" nor "LedgeFinch" is made
    // here, so claim() has to create them.
    test::TempDir dir;
    QtMainLoop loop;
    fs::path folder = dir.path() / "run" / "LedgeFinch";
    SingleInstance::Options quick() {
        SingleInstance::Options o;
        // For launches expected to end in noAnswer, where the test has to sit the limit out.
        o.answerTimeout = 0.5;
        return o;
    }
    // For launches that get their answer: the limit only bounds a failing run, however slowly a loaded machine
    // serves.
    SingleInstance::Options patient() {
        SingleInstance::Options o;
        o.answerTimeout = 30;
        return o;
    }
};

}  // namespace

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsRequestToTheRunningOne) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim("show"), Claim::primary);
    // Both modes are read before serve(), so claim() alone must have made the folder and the
    // socket.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(first.socketPath()), 0600u);
    std::vector<std::string> requests;
    first.serve([&](const std::string& r) { requests.push_back(r); });

    // The same text twice must arrive twice, as requests are not merged. Each `later` is destroyed
    // at the end of its round, and that must leave the first one's socket in place or the second
    // round fails.
    for (const char* request : {"show", "show"}) {
        SingleInstance later(folder, patient());
        EXPECT_EQ(claimWhileServing(later, request), Claim::handedOver);
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"show", "show"}));
}

TEST_F(SingleInstanceTest, ALaunchDuringStartUpIsServedOnceTheAppServes) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim("show"), Claim::primary);
    SingleInstance later(folder, patient());
    // This claim starts before serve() is called, so its request has to wait at the socket until
    // the app gets round to it.
    auto answer = std::async(std::launch::async, [&] { return later.claim("show"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the app still builds its services
    std::vector<std::string> requests;
    first.serve([&](const std::string& r) { requests.push_back(r); });
    QElapsedTimer t;
    t.start();
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(answer.get(), Claim::handedOver);
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
    SingleInstance::Options foreign = quick();
    // Reports a user id one above our own whatever it is asked about, so a connection from this
    // very process looks foreign.
    foreign.peerUid = [](int) { return std::optional<uid_t>(::getuid() + 1); };
    SingleInstance first(folder, foreign);
    ASSERT_EQ(first.claim("show"), Claim::primary);
    std::vector<std::string> requests;
    first.serve([&](const std::string& r) { requests.push_back(r); });

    SingleInstance later(folder, quick());
    // The refused launch sees no special result, just the noAnswer it would get from a silent
    // instance.
    EXPECT_EQ(claimWhileServing(later, "show"), Claim::noAnswer);
    EXPECT_TRUE(requests.empty());
}

TEST_F(SingleInstanceTest, TheLockGoesWithItsOwnerAndALeftoverSocketIsReplaced) {
    {
        // The inner block ends this instance's life, which must release the lock and remove the
        // socket file.
        SingleInstance first(folder);
        ASSERT_EQ(first.claim("show"), Claim::primary);
    }
    EXPECT_FALSE(fs::exists(folder / "instance.sock"));
    // A crashed instance leaves its socket behind but not its lock.
    std::ofstream(folder / "instance.sock") << "stale";
    // The leftover here is an ordinary file at the socket's path, and bind() fails on a path that
    // exists, so claim() must clear it first. Who is primary is decided by the lock and not by
    // that file.
    SingleInstance next(folder);
    EXPECT_EQ(next.claim("show"), Claim::primary);
    std::vector<std::string> requests;
    next.serve([&](const std::string& r) { requests.push_back(r); });
    SingleInstance later(folder, patient());
    // The hand-over shows that the path now leads to a live socket and no longer to the stale
    // file.
    EXPECT_EQ(claimWhileServing(later, "show"), Claim::handedOver);
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST_F(SingleInstanceTest, ARunningOneThatDoesNotServeLeavesTheLaterLaunchWithoutAnswer) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim("show"), Claim::primary);  // never serves
    SingleInstance later(folder, quick());
    // Called directly on this thread, since no loop has to turn when nobody serves. The result is
    // noAnswer and not primary, because `first` still holds the lock.
    EXPECT_EQ(later.claim("show"), Claim::noAnswer);
}

TEST_F(SingleInstanceTest, APeerThatSendsNoLineIsDroppedAndTheNextStillServed) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim("show"), Claim::primary);
    std::vector<std::string> requests;
    first.serve([&](const std::string& r) { requests.push_back(r); });

    // One peer sends too much without a line end, another says nothing and hangs up.
    for (const std::string& bytes : {std::string(1000, 'x'), std::string()}) {
        // A bare socket is used because claim() would send a well-formed request.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct is zeroed and one byte is held back, so the path stays null-terminated.
        std::strncpy(address.sun_path, first.socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // With MSG_NOSIGNAL, a peer already dropped gets an error here; a SIGPIPE would end the
        // whole test run.
        if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Gives the running instance time to accept and read before the peer hangs up.
        spin(50);
        ::close(fd);
    }
    SingleInstance later(folder, patient());
    EXPECT_EQ(claimWhileServing(later, "show"), Claim::handedOver);
    // Exactly one entry: neither the 1000 bytes nor the silent peer reached the callback.
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST_F(SingleInstanceTest, ThePrivateFolder) {
    // A folder others can enter is made private.
    fs::create_directories(folder);
    // The folder exists with mode 0777 before the claim, so setting the mode at creation is not
    // enough; claim() has to tighten it.
    fs::permissions(folder, fs::perms::all);
    {
        SingleInstance first(folder);
        EXPECT_EQ(first.claim("show"), Claim::primary);
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    // A link in its place is not followed: the app runs without the guard.
    fs::remove_all(folder);
    fs::create_directories(dir.path() / "elsewhere");
    // The link leads to a real, writable directory, so only a check of the path itself can tell it
    // from the private folder.
    fs::create_directory_symlink(dir.path() / "elsewhere", folder);
    SingleInstance linked(folder);
    EXPECT_EQ(linked.claim("show"), Claim::unguarded);
    // Still empty: no lock or socket was written through the link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(SingleInstanceFolder, FromTheRuntimeFolderElseTheTemporaryOne) {
    test::ScopedEnv tmp("TMPDIR", "/tmp/x");
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234");
        EXPECT_EQ(SingleInstance::defaultFolder(), fs::path("/run/user/1234/LedgeFinch"));
    }
    // Unset, empty and relative values all fall back to TMPDIR. That folder is shared between
    // users, so the name carries the user id, as in LedgeFinch-1000 for user 1000; the runtime
    // folder needs no such suffix.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", unusable);
        EXPECT_EQ(SingleInstance::defaultFolder(), fs::path("/tmp/x/LedgeFinch-" + std::to_string(::getuid())));
    }
}
