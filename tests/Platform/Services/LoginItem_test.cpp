// Launch at login through the autostart folder, in the test's temporary home.
#include "Platform/Services/LoginItem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
namespace fs = std::filesystem;

TEST(LoginItem, TheAutostartEntryComesAndGoes) {
    const fs::path entry = Paths::home() / ".config" / "autostart" / "fr.vaskeldrune.LedgeFinch.desktop";
    EXPECT_EQ(LoginItem::entryPath(), entry);
    EXPECT_FALSE(LoginItem::isEnabled());

    // The space in the path shows that Exec holds it quoted, with the argument outside the quotes.
    ASSERT_EQ(LoginItem::setEnabled(true, "/opt/ledge finch/bin/ledgefinch"), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_EQ(readFile(entry),
              "[Desktop Entry]\nType=Application\nName=LedgeFinch\n"
              "Exec=\"/opt/ledge finch/bin/ledgefinch\" --login-item\nNoDisplay=true\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat st {};
    ::stat(entry.c_str(), &st);
    // The mask drops the file type bits and leaves the permissions: the owner may write, others
    // only read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The path differs from the one enabled above and the entry still goes: switching off does not
    // depend on it.
    ASSERT_EQ(LoginItem::setEnabled(false, "/opt/ledgefinch"), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(LoginItem::setEnabled(false, "/opt/ledgefinch"), std::nullopt);  // already off
}

TEST(LoginItem, AnEntryTheDesktopWouldSkipIsOff) {
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_EQ(LoginItem::setEnabled(true, "/usr/bin/ledgefinch"), std::nullopt);
        // The entry already says X-GNOME-Autostart-enabled=true, so the second round adds a
        // contradicting later line, and that one has to win. Each setEnabled(true) writes the file
        // anew, which clears the line of the round before.
        std::ofstream(LoginItem::entryPath(), std::ios::app) << line << "\n";
        EXPECT_FALSE(LoginItem::isEnabled()) << line;
    }
    // The same keys in another group say nothing about the entry.
    ASSERT_EQ(LoginItem::setEnabled(true, "/usr/bin/ledgefinch"), std::nullopt);
    std::ofstream(LoginItem::entryPath(), std::ios::app) << "[Desktop Action x]\nHidden=true\n";
    EXPECT_TRUE(LoginItem::isEnabled());
}

TEST(LoginItem, ExecLineQuotesAndEscapes) {
    struct Case {
        const char* path;
        std::optional<std::string> exec;
    };
    // For /a\b the quoting makes two backslashes of the one and the string escape doubles them to
    // four. A percent sign is doubled because a single one starts a field code. A relative path or
    // one with a line break has no valid form and gives nullopt.
    const Case cases[] = {
        {"/usr/bin/ledgefinch", R"("/usr/bin/ledgefinch" --login-item)"},
        {"/a b/x", R"("/a b/x" --login-item)"},
        // Quote-level escapes, each backslash then doubled by the string escape.
        {"/a\"b/$HOME/`x`", R"("/a\\"b/\\$HOME/\\`x\\`" --login-item)"},
        {"/a\\b", R"("/a\\\\b" --login-item)"},
        {"/100%/x", R"("/100%%/x" --login-item)"},
        {"relative/ledgefinch", std::nullopt},
        {"/a\nb", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::execLine(c.path), c.exec) << c.path;
    // A path that cannot be written leaves the entry as it was.
    ASSERT_EQ(LoginItem::setEnabled(true, "/usr/bin/ledgefinch"), std::nullopt);
    const auto before = readFile(LoginItem::entryPath());
    // A returned value is the error; nullopt would mean success.
    EXPECT_NE(LoginItem::setEnabled(true, "relative/ledgefinch"), std::nullopt);
    EXPECT_EQ(readFile(LoginItem::entryPath()), before);
}

TEST(LoginItem, LaunchedAtLoginByTheArgumentOrSoonAfterBoot) {
    struct Case {
        std::vector<std::string> arguments;
        double uptime;
        bool atLogin;
    };
    // The uptime limit is exclusive: 179.9 seconds counts as login, 180 no longer does. The
    // argument counts at any uptime but has to match whole, so --login-itemx does not.
    const Case cases[] = {
        {{"ledgefinch"}, 3600, false}, {{"ledgefinch", "--login-item"}, 3600, true},   {{"ledgefinch"}, 179.9, true},
        {{"ledgefinch"}, 180, false},  {{"ledgefinch", "--login-itemx"}, 3600, false},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::launchedAtLogin(c.arguments, c.uptime), c.atLogin) << c.uptime;
}
