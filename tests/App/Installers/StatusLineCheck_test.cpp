/*
 * Checks that statusLineInstalled says yes only when .claude/settings.json under the given home
 * has a top-level statusLine object whose command is a string naming lf-hook. One temporary home
 * serves the whole table, with each row overwriting the settings of the row before.
 */
#include "App/Installers/StatusLineCheck.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Files.h"
#include "support/TempHome.h"

using namespace lf;

TEST(StatusLineCheck, OnlyAStatusLineCommandNamingTheRelayCounts) {
    test::TempDir home;
    EXPECT_FALSE(statusLineInstalled(home.path()));  // no settings file

    const struct {
        const char* settings;
        bool installed;
    } rows[] = {
        {R"({"statusLine":{"type":"command","command":"/home/u/.local/share/LedgeFinch/lf-hook --statusline"}})", true},
        {R"({"statusLine":{"command":"lf-hook"},"hooks":{}})", true},
        {R"({"statusLine":{"command":"~/bin/other-line"}})", false},
        {R"({"statusLine":{"command":["lf-hook"]}})", false},
        {R"({"statusLine":"lf-hook"})", false},
        {R"({"hooks":{"Stop":[{"command":"lf-hook"}]}})", false},
        {R"([{"statusLine":{"command":"lf-hook"}}])", false},
        {R"({"statusLine":{"command":"lf-hook")", false},  // cut short
        {"", false},
    };
    std::filesystem::create_directories(home.path() / ".claude");
    for (const auto& r : rows) {
        // A failed write returns something truthy, hence ASSERT_FALSE; going on would check the
        // previous row's file.
        ASSERT_FALSE(writeFileAtomically(home.path() / ".claude" / "settings.json", r.settings)) << r.settings;
        EXPECT_EQ(statusLineInstalled(home.path()), r.installed) << r.settings;
    }
}
