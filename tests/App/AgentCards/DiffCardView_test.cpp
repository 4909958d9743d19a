// The diff card: its rows and counts, Escape, and what the open button starts, through a recording launcher.
#include "App/AgentCards/DiffCardView.h"

#include <gtest/gtest.h>

#include <fstream>

#include "App/AgentCards/CardTestSupport.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

// Equality covers the program and its arguments in order, so an option on the wrong side of "--"
// fails the comparison.
struct Launch {
    std::string executable;
    std::vector<std::string> arguments;
    bool operator==(const Launch&) const = default;
};

// Stands in for the desktop: both callbacks note the call and report success without starting
// anything. They capture this object, so it must not be copied or moved once built.
struct Recorder {
    std::vector<Launch> launches;
    std::vector<fs::path> opened;
    AgentCardEnvironment env;
    Recorder() {
        env.launch = [this](const std::string& exe, const std::vector<std::string>& args) {
            launches.push_back({exe, args});
            return true;
        };
        env.openFile = [this](const fs::path& p) {
            opened.push_back(p);
            return true;
        };
    }
};

DiffLine line(DiffLine::Kind kind, std::string text) {
    return DiffLine{kind, std::move(text)};
}

// The stream is a temporary, closed at the end of the statement, so the file is complete on
// return.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x\n";
}

// The launcher this machine has first, if any, of the fixed list.
std::optional<fs::path> firstLauncher() {
    // Takes the first path that exists, in list order. A machine with a system-wide launcher gives
    // that one rather than the file made by the test.
    for (const fs::path& p : editorLauncherPaths())
        if (fs::exists(p)) return p;
    return std::nullopt;
}

}  // namespace

TEST(DiffCardView, OpensOnlyExistingFilesAndAlwaysAfterTheOptionsEnd) {
    // The temporary home comes first, because the last launcher path lies inside the home folder.
    TempHome home;
    const fs::path folder = home.path() / "proj";
    const fs::path edited = folder / "main.cpp";
    // A name that a launcher could read as an option if it were passed bare.
    const fs::path dashed = folder / "-rf";
    touch(edited);
    touch(dashed);
    fs::create_directories(folder / "dir");

    // No launcher at the three system paths on a build machine, normally; the one in the home folder is made here.
    const fs::path nvm = home.path() / ".nvm/current/bin/code";
    EXPECT_EQ(editorLauncherPaths().back(), nvm);
    touch(nvm);
    // Never empty here, since the file in the home folder was just written.
    const fs::path launcher = *firstLauncher();

    // What to open, and the exact arguments expected. No arguments means that the call returns
    // false and nothing is launched.
    struct Case {
        const char* what;
        std::string path;
        bool isNewFile;
        std::optional<std::vector<std::string>> arguments;  // none: nothing starts
    };
    // The first three cases start the launcher. A new file also gets -g before the "--" and ":1"
    // after its path; the remaining five are refused.
    const std::vector<Case> cases = {
        {"edited file", edited.string(), false, std::vector<std::string>{"--", edited.string()}},
        {"new file goes to line 1", edited.string(), true,
         std::vector<std::string>{"-g", "--", edited.string() + ":1"}},
        {"a file named like an option", dashed.string(), false, std::vector<std::string>{"--", dashed.string()}},
        {"relative path", "-rf", false, std::nullopt},
        {"relative path inside the folder", "proj/main.cpp", false, std::nullopt},
        {"missing file", (folder / "gone.cpp").string(), false, std::nullopt},
        {"a folder", (folder / "dir").string(), false, std::nullopt},
        {"empty", "", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each case, so the launch count belongs to this call alone.
        Recorder r;
        FileDiff diff;
        diff.path = c.path;
        diff.isNewFile = c.isNewFile;
        EXPECT_EQ(openInEditor(diff, r.env), c.arguments.has_value());
        if (c.arguments) {
            ASSERT_EQ(r.launches.size(), 1u);
            EXPECT_EQ(r.launches[0], (Launch{launcher.string(), *c.arguments}));
        } else {
            EXPECT_TRUE(r.launches.empty());
        }
        // The default application stays out of it both when a launcher was started and when the
        // path was refused.
        EXPECT_TRUE(r.opened.empty());
    }

    // Without any launcher the desktop opens the checked file with its default application.
    fs::remove(nvm);
    // Removing the home launcher leaves none only on a machine without a system-wide one;
    // elsewhere this part is skipped.
    if (!firstLauncher()) {
        Recorder r;
        FileDiff diff;
        diff.path = dashed.string();
        EXPECT_TRUE(openInEditor(diff, r.env));
        EXPECT_TRUE(r.launches.empty());
        EXPECT_EQ(r.opened, std::vector<fs::path>{dashed});
    }
}

TEST(DiffCardView, OneListOfRowsCountsAndEscape) {
    ManualMainLoop loop;
    TempHome home;
    const fs::path file = home.path() / "src/parser.cpp";
    // The file has to exist, because the open button clicked further down does nothing for a
    // missing one.
    touch(file);
    Recorder r;
    int dismissed = 0;
    FileDiff diff;
    diff.path = file.string();
    // The header's numbers come from these fields rather than from counting rows. They are set to
    // agree with the hunks below: two added lines and one removed.
    diff.added = 2;
    diff.removed = 1;
    diff.hunks = {DiffHunk{1,
                           1,
                           {line(DiffLine::Kind::context, "int a;"), line(DiffLine::Kind::removed, "int b;"),
                            line(DiffLine::Kind::added, "int c;")}},
                  DiffHunk{20,
                           20,
                           {line(DiffLine::Kind::context, "}"), line(DiffLine::Kind::added, "// end"),
                            line(DiffLine::Kind::context, "")}}};
    HostedView card(loop,
                    [&] {
                        // On the card's colour, as the overview shows it.
                        return ui::ZStack({ui::View(ui::Color::hex("#141518")),
                                           ui::View(DiffCardView{diff, [&] { ++dismissed; }, &r.env})});
                    },
                    {640, 200});
    // The header names the file without its folder.
    EXPECT_EQ(card.text("diff.back"), "parser.cpp");
    EXPECT_EQ(card.text("diff.added"), "+2");
    // The sign is the true minus character U+2212, not a hyphen; the removed rows use it too.
    EXPECT_EQ(card.text("diff.removed"), "\u22121");
    // Six rows in one continuous list, each row right under the one before.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(card.has("diff.row" + std::to_string(i))) << i;
    // This includes the step from row 2 to row 3, where the hunks meet, so neither a gap nor a
    // heading may come between them.
    for (int i = 1; i < 6; ++i)
        EXPECT_NEAR(card.frame("diff.row" + std::to_string(i))->y,
                    card.frame("diff.row" + std::to_string(i - 1))->maxY(), 0.01);
    EXPECT_EQ(card.text("diff.row1"), "\u2212int b;");
    EXPECT_EQ(card.text("diff.row2"), "+int c;");
    EXPECT_NEAR(card.frame("diff.row0")->x, 108, 0.5);

    ui::Bitmap b = card.png("agent-diff-card.png");
    auto removed = *card.frame("diff.row1"), added = *card.frame("diff.row2");
    const ui::Color base = ui::Color::hex("#141518");
    // The tint is see-through, so the expected colour is worked out over the card's: for red 0.957
    // * 0.12 + 0.078 * 0.88 = 0.184. Ten points from the right edge is beyond the short text.
    expectColorNear(b.at(removed.maxX() - 10, removed.midY()), over(ui::Color::hex("#F4505E").opacity(0.12), base),
                    0.02, "removed tint");
    expectColorNear(b.at(added.maxX() - 10, added.midY()), over(ui::Color::hex("#22C55E").opacity(0.12), base), 0.02,
                    "added tint");
    auto context = *card.frame("diff.row0");
    expectColorNear(b.at(context.maxX() - 10, context.midY()), base, 0.02, "context row has no tint");

    ASSERT_TRUE(card.click("diff.open"));
    // Which of the two is used depends on the launchers this machine has, so the test asks for
    // exactly one call in total.
    ASSERT_EQ(r.launches.size() + r.opened.size(), 1u);
    ASSERT_TRUE(card.click("diff.back"));
    EXPECT_EQ(dismissed, 1);
    // Escape takes the same way out as the back button. The card is still there to receive it
    // because the callback here only counts.
    card.key({ui::Key::escape, "", {}});
    EXPECT_EQ(dismissed, 2);
}

TEST(DiffCardView, TooLargeNoChangesAndABareFileName) {
    ManualMainLoop loop;
    struct Case {
        FileDiff diff;
        std::string note, name;
        bool added, removed;
    };
    // Too large to list, yet the added count is still shown. The removed count was left unset and
    // gets no label.
    FileDiff big;
    big.path = "/w/data.json";
    big.added = 5000;
    big.tooLarge = true;
    // Without a folder in the path, the whole path is the name.
    FileDiff none;
    none.path = "README";
    const Case cases[] = {{big, "Diff too large", "data.json", true, false},
                          {none, "No changes", "README", false, false}};
    for (const Case& c : cases) {
        // The card is built without an environment here, and the open button is not clicked.
        HostedView card(loop, [&] { return ui::View(DiffCardView{c.diff, [] {}, nullptr}); }, {640, 120});
        EXPECT_EQ(card.text("diff.note"), c.note);
        EXPECT_EQ(card.text("diff.back"), c.name);
        EXPECT_EQ(card.has("diff.added"), c.added);
        EXPECT_EQ(card.has("diff.removed"), c.removed);
        // The note takes the place of the list, so not even a first row appears.
        EXPECT_FALSE(card.has("diff.row0"));
    }
}
