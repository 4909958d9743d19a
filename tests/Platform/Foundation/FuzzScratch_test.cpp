// The fuzz targets' scratch folders: gone when a target dies however it dies, swept at the next run when that
// failed too, and never taken from a target that still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <utime.h>

#include <fstream>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool goneWithin(const fs::path& dir, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fs::exists(dir)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(FuzzScratch, ATargetThatDiesBySignalOrAbortTakesItsFolderWithIt) {
    for (const int how : {SIGKILL, SIGTERM, SIGABRT}) {
        SCOPED_TRACE(how);
        int report[2], go[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t target = ::fork();
        if (target == 0) {
            ::close(report[0]);
            ::close(go[1]);
            const std::string made = lf::fuzz::scratchDir().string() + "\n";
            [[maybe_unused]] ssize_t n = ::write(report[1], made.data(), made.size());
            // It dies only once the folder was seen, which its death may otherwise take first.
            char c;
            [[maybe_unused]] ssize_t r = ::read(go[0], &c, 1);
            if (how == SIGABRT) std::abort();  // as a failed property ends a target
            ::pause();
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(go[0]);
        std::string made;
        char c;
        while (::read(report[0], &c, 1) == 1 && c != '\n') made += c;
        ::close(report[0]);
        const bool seen = !made.empty() && fs::exists(fs::path(made) / "home");
        [[maybe_unused]] ssize_t n = ::write(go[1], "g", 1);
        ::close(go[1]);
        if (!seen) {
            ::kill(target, SIGKILL);
            ::waitpid(target, nullptr, 0);
        }
        ASSERT_TRUE(seen) << made;
        if (how != SIGABRT) ::kill(target, how);
        int status = 0;
        ASSERT_EQ(::waitpid(target, &status, 0), target);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(goneWithin(made, 20s)) << made;
    }
}

TEST(FuzzScratch, TheSweepTakesOnlyWhatNoRunningTargetHolds) {
    lf::test::TempDir dir;
    const fs::path parent = dir.path() / "shm";
    fs::create_directories(parent);
    auto folder = [&](const std::string& name, bool withLock) {
        fs::create_directories(parent / name / "home");
        if (withLock) std::ofstream(parent / name / lf::fuzz::kScratchLock);
        return parent / name;
    };
    const fs::path running = folder("lf-fuzz-running", true), ended = folder("lf-fuzz-ended", true),
                   older = folder("lf-fuzz-old", false), fresh = folder("lf-fuzz-fresh", false),
                   other = folder("other-old", false);
    // A target that runs holds its lock; an open file of its own is all it takes.
    const int held = ::open((running / lf::fuzz::kScratchLock).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Folders from before the lock: one untouched for two hours, one just made.
    const time_t twoHoursAgo = std::time(nullptr) - 2 * 3600;
    const utimbuf old{twoHoursAgo, twoHoursAgo};
    for (const fs::path& dir : {older, other}) ASSERT_EQ(::utime(dir.c_str(), &old), 0);

    lf::fuzz::removeAbandonedScratchDirs(parent);
    EXPECT_TRUE(fs::exists(running / "home"));
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other)) << "not a scratch folder";
    ::close(held);
    lf::fuzz::removeAbandonedScratchDirs(parent);
    EXPECT_FALSE(fs::exists(running)) << "its target has ended";
}
