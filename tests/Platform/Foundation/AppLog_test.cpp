#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/AppLogFolder.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Waits (without drain()) until the file holds `text`, as a reader of the log would.
bool showsUp(const fs::path& p, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (readAll(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
// This process's descriptors open on the file at `p`, as it now is.
int descriptorsOn(const fs::path& p) {
    struct stat target {};
    if (::stat(p.c_str(), &target) != 0) return 0;
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat sb {};
        if (::stat(entry.path().c_str(), &sb) == 0 && sb.st_dev == target.st_dev && sb.st_ino == target.st_ino) ++n;
    }
    return n;
}
unsigned mode(const fs::path& p) {
    struct stat sb {};
    ::stat(p.c_str(), &sb);
    return sb.st_mode & 0777;
}
}  // namespace

TEST(AppLog, EscapesControlCharactersAndKeepsOtherText) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\nb\tc\rd", "a\\u000Ab\\u0009c\\u000Dd"},
        {"del\x7F", "del\\u007F"},
        {"\x1B[0m", "\\u001B[0m"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC2\x85 next-line stays", "\xC2\x85 next-line stays"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForLog(c.in), c.out) << c.in;
}

TEST(AppLog, WritesTimestampedLinesWithPrivateModes) {
    appendAppLog("fmt.log", "[Test] one\nline", "yyyy-MM-dd HH:mm:ss");
    appendAppLog("fmt.log", "", "HH:mm:ss");
    AppLogWriter::drain();
    const fs::path dir = Paths::logsDir();
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir / "fmt.log"), 0600u);
    const std::string text = readAll(dir / "fmt.log");
    std::regex expected(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[Test\] one\\u000Aline\n\d{2}:\d{2}:\d{2} \n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(AppLog, StartsAfreshAtOneMebibyteAndAppendsBelowIt) {
    const fs::path dir = Paths::logsDir();
    fs::create_directories(dir);
    {
        std::ofstream(dir / "full.log") << std::string(1'048'576, 'x');
        std::ofstream(dir / "almost.log") << std::string(1'048'575, 'x');
    }
    appendAppLog("full.log", "fresh", "HH:mm:ss");
    appendAppLog("almost.log", "appended", "HH:mm:ss");
    AppLogWriter::drain();
    const std::string full = readAll(dir / "full.log");
    EXPECT_EQ(full.size(), std::string("00:00:00 fresh\n").size());
    EXPECT_EQ(full.substr(8), " fresh\n");
    EXPECT_EQ(mode(dir / "full.log"), 0600u);
    const std::string almost = readAll(dir / "almost.log");
    EXPECT_EQ(almost.size(), 1'048'575u + std::string("00:00:00 appended\n").size());
    EXPECT_EQ(mode(dir / "almost.log"), 0600u);

    // The cached size now exceeds the limit, so the next line starts the file again.
    appendAppLog("almost.log", "again", "HH:mm:ss");
    AppLogWriter::drain();
    EXPECT_EQ(readAll(dir / "almost.log").substr(8), " again\n");

    // Lines written together are judged one by one: the first crosses the limit, the second starts afresh and the
    // third follows it.
    std::ofstream(dir / "together.log") << std::string(1'048'570, 'x');
    appendAppLog("together.log", "crosses", "HH:mm:ss");
    appendAppLog("together.log", "restarts", "HH:mm:ss");
    appendAppLog("other.log", "between", "HH:mm:ss");
    appendAppLog("together.log", "follows", "HH:mm:ss");
    AppLogWriter::drain();
    const std::string together = readAll(dir / "together.log");
    ASSERT_EQ(together.size(), std::string("00:00:00 restarts\n00:00:00 follows\n").size()) << together;
    EXPECT_EQ(together.substr(8, 10), " restarts\n");
    EXPECT_EQ(together.substr(18 + 8), " follows\n");
    EXPECT_EQ(readAll(dir / "other.log").substr(8), " between\n");
}

TEST(AppLog, RecreatesADeletedFileAndKeepsEveryLineFromManyThreads) {
    const fs::path file = Paths::logsDir() / "threads.log";
    appendAppLog("threads.log", "first", "HH:mm:ss");
    AppLogWriter::drain();
    fs::remove(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                appendAppLog("threads.log", "t" + std::to_string(t) + "-" + std::to_string(i), "HH:mm:ss");
        });
    for (auto& th : threads) th.join();
    AppLogWriter::drain();
    std::ifstream in(file);
    std::set<std::string> seen;
    std::vector<int> lastPerThread(8, -1);
    for (std::string line; std::getline(in, line);) {
        auto msg = line.substr(9);
        seen.insert(msg);
        int t = msg[1] - '0';
        int i = std::stoi(msg.substr(3));
        EXPECT_GT(i, lastPerThread[t]) << "lines of one thread keep their order";
        lastPerThread[t] = i;
    }
    EXPECT_EQ(seen.size(), 800u);
}

// Tests of one process that each have a HOME of their own: a later folder gets the later lines, whole, with the
// folder's private mode, and a size counted afresh.
TEST(AppLog, LinesFollowTheFolderTheyAreToldOf) {
    const fs::path first = Paths::logsDir() / "first", second = Paths::logsDir() / "second";
    AppLogWriter::useFolder(first);
    appendAppLog("move.log", "[Test] before", "HH:mm:ss");
    AppLogWriter::useFolder(second);  // the waiting line still goes to the first folder
    appendAppLog("move.log", "[Test] after", "HH:mm:ss");
    AppLogWriter::drain();
    EXPECT_NE(readAll(first / "move.log").find("[Test] before"), std::string::npos);
    EXPECT_EQ(readAll(first / "move.log").find("[Test] after"), std::string::npos);
    EXPECT_EQ(mode(second), 0700u);
    const std::string text = readAll(second / "move.log");
    EXPECT_NE(text.find("[Test] after"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Test] before"), std::string::npos) << text;
    AppLogWriter::useFolder(Paths::logsDir());
}

// The writer keeps a file open between lines, and a line reaches it without anyone asking for it (a reader looking
// at once sees it). Whatever happens to the file at its path meanwhile, the next line goes to the path: not into a
// file renamed away or removed, and after what a file put in its place or an emptied file holds.
TEST(AppLog, AFileKeptOpenFollowsItsPath) {
    const fs::path dir = Paths::logsDir();
    const fs::path file = dir / "kept.log", moved = dir / "kept.log.1";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string before;  // what the path holds before the next line
        bool movedKeepsOld;  // the old lines stay, untouched, in the renamed file
    } cases[] = {
        {"renamed away", [&] { fs::rename(file, moved); }, "", true},
        {"removed", [&] { fs::remove(file); }, "", false},
        {"replaced by another file",
         [&] {
             fs::remove(file);
             std::ofstream(file) << "someone else's start\n";
         },
         "someone else's start\n", false},
        {"emptied in place", [&] { fs::resize_file(file, 0); }, "", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        fs::remove(moved);
        const std::string n = std::to_string(round++);
        const std::string first = "[Test] first " + n, kept = "[Test] kept " + n, second = "[Test] second " + n,
                          third = "[Test] third " + n;
        appendAppLog("kept.log", first, "HH:mm:ss");
        ASSERT_TRUE(showsUp(file, first)) << "a line waits for drain()";
        appendAppLog("kept.log", kept, "HH:mm:ss");
        AppLogWriter::drain();
        EXPECT_EQ(descriptorsOn(file), 1) << "the file is kept open between lines";
        const std::string old = readAll(file);
        c.change();
        appendAppLog("kept.log", second, "HH:mm:ss");
        ASSERT_TRUE(showsUp(file, second)) << "the line did not reach the path";
        appendAppLog("kept.log", third, "HH:mm:ss");
        ASSERT_TRUE(showsUp(file, third));
        const std::string now = readAll(file);
        ASSERT_EQ(now.size(), c.before.size() + 2 * 9 + second.size() + third.size() + 2) << now;
        EXPECT_EQ(now.substr(0, c.before.size()), c.before);
        EXPECT_EQ(now.substr(c.before.size() + 8, second.size() + 2), " " + second + "\n") << now;
        EXPECT_EQ(now.substr(now.size() - third.size() - 1), third + "\n") << now;
        if (c.movedKeepsOld) {
            EXPECT_EQ(readAll(moved), old);
            EXPECT_EQ(descriptorsOn(moved), 0) << "the renamed file is let go";
        }
        AppLogWriter::drain();
        EXPECT_EQ(descriptorsOn(file), 1) << "the file at the path is the one kept open";
    }
    fs::remove(moved);
}
