// The programs the app opens for the user (an editor or terminal from a card, the mail client with a draft, the
// sound settings, the settings window's restart) are the user's: the quit's sweep of the app's children spares them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/Shell/AppRun.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Host/DesktopSettings.h"
#include "Platform/Services/EmailClient.h"
#include "support/FakeWorkspace.h"
#include "support/ProcessEnded.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// A program that writes its pid into `pidFile` and then stays, as the user's program would.
fs::path stayingProgram(const fs::path& path, const fs::path& pidFile) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new'\nmv '" << pidFile.string()
                        << ".new' '" << pidFile.string() << "'\nexec sleep 60\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

std::optional<pid_t> pidIn(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 1) return pid;
    return std::nullopt;
}

}  // namespace

TEST(UserPrograms, TheQuitsSweepOfTheAppsChildrenSparesWhatItOpenedForTheUser) {
    test::TempHome home;
    ManualMainLoop loop;
    const fs::path bin = home.path() / "bin";
    const fs::path pids = home.path() / "pids";
    fs::create_directories(pids);
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin"), desktop("XDG_CURRENT_DESKTOP", std::nullopt);

    struct Row {
        const char* name;
        const char* program;  // also the name of its pid file
        std::function<bool()> open;
    };
    test::FakeWorkspace workspace;
    EmailClient mail({.sessionBusAddress = std::string(), .loop = &loop});
    const std::vector<Row> rows = {
        {"a card's editor", "editor",
         [&] {
             return AgentCardEnvironment::desktopParts(workspace).launch(
                 stayingProgram(bin / "editor", pids / "editor").string(), {"file.txt"});
         }},
        {"the mail client", "xdg-email",
         [&] {
             stayingProgram(bin / "xdg-email", pids / "xdg-email");
             mail.compose({"a@example.com", "Hello", "Body", std::nullopt}, [](EmailHandover) {});
             return true;
         }},
        {"the sound settings", "pavucontrol",
         [&] {
             stayingProgram(bin / "pavucontrol", pids / "pavucontrol");
             return host::openSoundInputSettings();
         }},
    };
    for (const Row& row : rows) ASSERT_TRUE(row.open()) << row.name;

    // The restart: a stand-in for this app, and the program that starts once it has ended.
    pid_t app = -1;
    {
        Process standIn({.executable = "/bin/sleep", .arguments = {"60"}, .endsWithApp = false});
        ASSERT_FALSE(standIn.start());
        app = standIn.pid();
    }
    ASSERT_TRUE(startWhenEnded(app, stayingProgram(bin / "again", pids / "restart")));

    std::vector<pid_t> started;
    for (const Row& row : rows) {
        std::optional<pid_t> pid;
        ASSERT_TRUE(loop.runUntil([&] { return (pid = pidIn(pids / row.program)).has_value(); }, 30)) << row.name;
        started.push_back(*pid);
    }

    Process::endAll(1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_FALSE(test::processEnded(started[i])) << "ended with the app: " << rows[i].name;
    ::kill(app, SIGTERM);
    std::optional<pid_t> again;
    EXPECT_TRUE(loop.runUntil([&] { return (again = pidIn(pids / "restart")).has_value(); }, 30))
        << "the restart's shell was ended with the app";
    if (again) started.push_back(*again);
    for (pid_t pid : started) ::kill(pid, SIGKILL);
    // Each child's own thread reaps it and reports to this loop, which must still be there when it does.
    auto reaped = [](pid_t p) { return !fs::exists("/proc/" + std::to_string(p)); };
    EXPECT_TRUE(loop.runUntil([&] { return std::all_of(started.begin(), started.end(), reaped); }, 30));
    loop.runUntil([] { return false; }, 0.5);
}
