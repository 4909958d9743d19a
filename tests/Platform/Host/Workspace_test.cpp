// Application identities from windows and desktop entries, activation, and the opener run as a real child.
#include "Platform/Host/X11Workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::host;
namespace fs = std::filesystem;

namespace {

// The desktop's windows as a table (the X11 list itself is tested on a real server).
struct TableWindowList : WindowList {
    std::vector<WindowInfo> rows;
    std::optional<WindowInfo> active;
    int described = 0;
    std::vector<WindowInfo> windows() override { return rows; }
    std::optional<WindowInfo> activeWindow() override {
        ++described;
        return active;
    }
    std::optional<std::uint64_t> activeWindowId() override {
        return active ? std::optional<std::uint64_t>(active->id) : std::nullopt;
    }
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

WindowInfo window(std::uint64_t id, pid_t pid, std::string instance, std::string cls) {
    return WindowInfo{id, pid, "title", std::move(instance), std::move(cls), {}};
}

}  // namespace

TEST(X11Workspace, ApplicationsFromWindowClassesAndDesktopEntries) {
    test::TempDir data;
    write(data.path() / "applications/org.gnome.Terminal.desktop",
          "[Desktop Entry]\nName=Terminal\nStartupWMClass=Gnome-terminal\n[Desktop Action new]\nName=New Window\n");
    write(data.path() / "applications/code.desktop", "[Desktop Entry]\nType=Application\nName=Visual Studio Code\n");
    write(data.path() / "applications/kde/org.kde.konsole.desktop",
          "[Desktop Entry]\nName=Konsole\nStartupWMClass=konsole\n");
    TableWindowList list;
    std::vector<std::uint64_t> activated;
    X11Workspace ws({.windows = &list,
                     .activateWindow =
                         [&](std::uint64_t id) {
                             activated.push_back(id);
                             return true;
                         },
                     .dataDirs = {data.path()}});

    struct Case {
        std::string instance, cls;
        std::optional<std::string> bundle;
        std::string name;
    };
    const Case cases[] = {
        {"code", "Code", "com.microsoft.VSCode", "Visual Studio Code"},  // desktop entry by id, mapped bundle
        {"gnome-terminal-server", "Gnome-terminal", "org.gnome.Terminal", "Terminal"},  // by StartupWMClass
        {"konsole", "konsole", "org.kde.konsole", "Konsole"},  // the table knows the sub-folder entry's program
        {"Navigator", "firefox", "org.mozilla.firefox", "firefox"},                     // the class finds the browser
        {"kitty", "kitty", "net.kovidgoyal.kitty", "kitty"},
        {"foot", "foot", "foot", "foot"},  // a Linux terminal keeps its own id
        {"", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto app = ws.applicationOf(window(1, 77, c.instance, c.cls));
        EXPECT_EQ(app.bundleIdentifier, c.bundle) << c.instance;
        EXPECT_EQ(app.localizedName, c.name) << c.instance;
        EXPECT_EQ(app.processIdentifier, 77);
    }

    // One entry per process, front-most first; windows without a process (xterm sets no _NET_WM_PID) make one entry
    // per WM_CLASS application, and one that names nothing none. The front application is the active window's.
    list.rows = {window(10, 200, "kitty", "kitty"), window(11, 300, "code", "Code"), window(16, 0, "xterm", "XTerm"),
                 window(12, 200, "kitty", "kitty"), window(17, 0, "urxvt", "URxvt"), window(18, 0, "xterm", "XTerm"),
                 window(19, 0, "", ""),              window(13, 300, "code", "Code")};
    auto apps = ws.runningApplications();
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].processIdentifier, 200);
    EXPECT_EQ(apps[1].localizedName, "Visual Studio Code");
    EXPECT_EQ(apps[2], (RunningApplication{std::string("xterm"), "XTerm", 0}));
    EXPECT_EQ(apps[3], (RunningApplication{std::string("urxvt"), "URxvt", 0}));
    EXPECT_EQ(ws.application(300)->bundleIdentifier, "com.microsoft.VSCode");
    EXPECT_EQ(ws.application(999), std::nullopt);
    EXPECT_EQ(ws.application(0), std::nullopt) << "pid 0 names no one application";
    // Activating one raises its front-most window.
    EXPECT_TRUE(ws.activate(apps[3], false));
    EXPECT_EQ(ws.frontmostApplication(), std::nullopt);
    list.active = window(13, 300, "code", "Code");
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, 300);
    // The same window in front is described once; another window in front is described anew.
    const int described = list.described;
    EXPECT_EQ(ws.frontmostApplication()->bundleIdentifier, "com.microsoft.VSCode");
    EXPECT_EQ(list.described, described);
    list.active = window(10, 200, "kitty", "kitty");
    EXPECT_EQ(ws.frontmostApplication()->bundleIdentifier, "net.kovidgoyal.kitty");
    // A window without _NET_WM_PID (xterm sets none) is named by its WM_CLASS, and activating it raises that window.
    list.active = window(14, 0, "xterm", "XTerm");
    ASSERT_TRUE(ws.frontmostApplication());
    EXPECT_EQ(ws.frontmostApplication()->bundleIdentifier, "xterm");
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, 0);
    const RunningApplication xterm = *ws.frontmostApplication();
    list.active = window(15, 0, "", "");
    EXPECT_EQ(ws.frontmostApplication(), std::nullopt) << "no process and no class: nothing to name";
    EXPECT_TRUE(ws.activate(xterm, false));
    EXPECT_FALSE(ws.activate(RunningApplication{std::string("org.kde.konsole"), "Konsole", 0}, false));
    list.active.reset();
    EXPECT_EQ(ws.frontmostApplication(), std::nullopt);
    list.active = window(13, 300, "code", "Code");
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, 300);

    // Activating an application raises its front-most window.
    EXPECT_TRUE(ws.activateApplication(300));
    EXPECT_FALSE(ws.activateApplication(999));
    EXPECT_EQ(activated, (std::vector<std::uint64_t>{17, 14, 11}));
}

TEST(X11Workspace, TheOpenerGetsTheUrlAsOneArgumentAndNothingUnsafe) {
    test::TempDir dir;
    ManualMainLoop loop;
    fs::path record = dir.path() / "argv.txt";
    fs::path opener = dir.path() / "opener";
    write(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record.string() + "'\n");
    chmod(opener.c_str(), 0755);
    X11Workspace ws({.opener = opener, .loop = &loop});

    auto waitForLines = [&](size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runPending();
            std::ifstream in(record);
            lines.clear();
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    };

    const std::string tricky = "https://example.test/a b?q='x'&y=\"$(id)\";rm -rf ~";
    ASSERT_TRUE(ws.openURL(tricky));
    EXPECT_EQ(waitForLines(2), (std::vector<std::string>{"1", tricky}));

    // Relative paths are made absolute, so a file named "-x" is never an option.
    // Put back afterwards: the temporary folder goes with this test, and later tests in the process need a cwd.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const bool opened = ws.openFile("-x");
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(waitForLines(4), (std::vector<std::string>{"1", tricky, "1", (dir.path() / "-x").string()}));

    for (const std::string& bad :
         std::vector<std::string>{"", "-h", "--version", "https://a.test/\nsecond", std::string("x\0y", 3)})
        EXPECT_FALSE(ws.openURL(bad)) << bad;

    X11Workspace missing({.opener = dir.path() / "no-such-opener", .loop = &loop});
    EXPECT_FALSE(missing.openURL("https://example.test/"));
    EXPECT_EQ(waitForLines(4).size(), 4u);
}

TEST(X11Workspace, ExecLinesBecomeArgumentVectors) {
    struct Case {
        std::string exec;
        std::optional<std::string> file;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"/usr/share/code/code --unity-launch %F", std::nullopt, {"/usr/share/code/code", "--unity-launch"}},
        {"/usr/share/code/code --unity-launch %F",
         "/home/me/proj",
         {"/usr/share/code/code", "--unity-launch", "/home/me/proj"}},
        {"kitty", "/tmp/a b", {"kitty", "/tmp/a b"}},  // no field code: the file is appended
        {"\"/opt/My App/run\" --name=%c %i %u", "/x", {"/opt/My App/run", "--name=Editor", "/x"}},
        {"env \"A=\\\"q\\\"\" app 100%%", std::nullopt, {"env", "A=\"q\"", "app", "100%"}},
        {"app --desktop=%k", std::nullopt, {"app", "--desktop=/d/app.desktop"}},
        {"\"unterminated", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(X11Workspace::execArguments(c.exec, c.file, "Editor", "/d/app.desktop"), c.want) << c.exec;
}

TEST(X11Workspace, SpotifyCountsAsInstalledFromEachOfItsPackages) {
    // The deb's entry, the snap's (in its exported folder, which the snap profile script adds to the data folders)
    // and Flathub's, also where a session's data folders leave out Flatpak's exports.
    struct Case {
        const char* packaging;
        bool inUserData;  // under the user's data home, else under a system data folder
        const char* entry;
    };
    const Case cases[] = {
        {"deb", false, "applications/spotify.desktop"},
        {"snap", false, "applications/spotify_spotify.desktop"},
        {"flatpak, system", false, "applications/com.spotify.Client.desktop"},
        {"flatpak, user, no profile script", true, "flatpak/exports/share/applications/com.spotify.Client.desktop"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::TempHome home;
        test::ScopedEnv dataDirs("XDG_DATA_DIRS", (dir.path() / "system").string().c_str());
        ManualMainLoop loop;
        const fs::path entry = (c.inUserData ? Paths::applicationSupport() : dir.path() / "system") / c.entry;
        write(entry, "[Desktop Entry]\nName=Spotify\nExec=spotify %U\n");
        X11Workspace ws({.loop = &loop});
        EXPECT_EQ(ws.urlForApplication("com.spotify.client"), entry) << c.packaging;
        EXPECT_EQ(ws.urlForApplication("org.gnome.Rhythmbox3"), std::nullopt) << c.packaging;
    }
}

TEST(X11Workspace, ApplicationsByBundleIdentifierLaunchTheirDesktopFile) {
    test::TempDir dir;
    test::TempHome home;
    ManualMainLoop loop;
    fs::path record = dir.path() / "argv.txt";
    fs::path program = dir.path() / "bin" / "fake-editor";
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record.string() + "'\n");
    chmod(program.c_str(), 0755);
    fs::path data = dir.path() / "data";
    write(data / "applications/code-insiders.desktop",
          "[Desktop Entry]\nName=VS Code Insiders\nExec=" + program.string() + " --new-window %F\n");
    write(data / "applications/foot.desktop", "[Desktop Entry]\nName=Foot\nExec=" + program.string() + "\n");
    write(data / "applications/broken.desktop", "[Desktop Entry]\nName=Broken\n");
    X11Workspace ws({.dataDirs = {data}, .loop = &loop});

    auto waitForLines = [&](size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runPending();
            std::ifstream in(record);
            lines.clear();
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    };

    // The bundle identifier maps to the Linux id of the same program; a Linux id stands for itself.
    auto insiders = ws.urlForApplication("com.microsoft.VSCodeInsiders");
    ASSERT_TRUE(insiders);
    EXPECT_EQ(*insiders, data / "applications/code-insiders.desktop");
    EXPECT_EQ(ws.urlForApplication("foot"), data / "applications/foot.desktop");
    // Mapped but not installed, and unmapped: nothing.
    EXPECT_EQ(ws.urlForApplication("com.microsoft.VSCode"), std::nullopt);
    EXPECT_EQ(ws.urlForApplication("com.openai.codex"), std::nullopt);
    EXPECT_EQ(ws.urlForApplication("com.openai.codex"), std::nullopt);

    ws.openApplication(*insiders);
    EXPECT_EQ(waitForLines(2), (std::vector<std::string>{"1", "--new-window"}));
    ASSERT_TRUE(ws.open(dir.path() / "project", *insiders));
    EXPECT_EQ(waitForLines(5),
              (std::vector<std::string>{"1", "--new-window", "2", "--new-window", (dir.path() / "project").string()}));
    EXPECT_FALSE(ws.open(dir.path(), data / "applications/broken.desktop"));

    // The unmapped identifier was reported once.
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    std::string log{std::istreambuf_iterator<char>(in), {}};
    const std::string line = "[Workspace] no Linux application is known for com.openai.codex";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("com.openai.codex", first + line.size()), std::string::npos);
    EXPECT_EQ(log.find("known for com.microsoft.VSCode"), std::string::npos);
}

// The mail client named for mailto: links: the user's own default first, then the system's, then any application
// that says it handles the type; an entry that is named but not installed is passed over.
TEST(X11Workspace, TheDefaultHandlerOfATypeIsNamedFromTheMimeAppsLists) {
    test::TempHome home;
    test::TempDir system;
    const char* oldDirs = std::getenv("XDG_DATA_DIRS");
    const std::string savedDirs = oldDirs ? oldDirs : "";
    setenv("XDG_DATA_DIRS", system.path().c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (system.path() / "etc").c_str(), 1);
    struct Restore {
        bool had;
        std::string dirs;
        ~Restore() {
            if (had) setenv("XDG_DATA_DIRS", dirs.c_str(), 1); else unsetenv("XDG_DATA_DIRS");
            unsetenv("XDG_CONFIG_DIRS");
        }
    } restore{oldDirs != nullptr, savedDirs};
    const std::string type = "x-scheme-handler/mailto";
    EXPECT_EQ(defaultHandlerName(type), std::nullopt) << "nothing installed handles it";

    const fs::path apps = system.path() / "applications";
    write(apps / "org.gnome.Evolution.desktop", "[Desktop Entry]\nName=Evolution\nExec=evolution %U\n");
    write(apps / "thunderbird.desktop", "[Desktop Entry]\nType=Application\nName=Thunderbird Mail\nExec=thunderbird %u\n");
    write(apps / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=org.gnome.Evolution.desktop;\n");
    EXPECT_EQ(defaultHandlerName(type), "Evolution") << "the cache's handler when no default is set";

    write(system.path() / "etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop\n");
    EXPECT_EQ(defaultHandlerName(type), "Thunderbird Mail");

    // The user's default wins; one that is not installed is passed over for the next list.
    write(home.path() / ".config/mimeapps.list",
          "[Added Associations]\nx-scheme-handler/mailto=org.gnome.Evolution.desktop;\n"
          "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/mailto=gone.desktop;\n");
    EXPECT_EQ(defaultHandlerName(type), "Thunderbird Mail");
    write(home.path() / ".local/share/applications/mutt.desktop", "[Desktop Entry]\nName=Mutt\nExec=mutt %u\n");
    write(home.path() / ".config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;mutt.desktop;\n");
    EXPECT_EQ(defaultHandlerName(type), "Mutt");
}
