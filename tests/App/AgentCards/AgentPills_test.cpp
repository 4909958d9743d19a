// The pill grid, a pill's look and hover, the badge and the who header.
#include "App/AgentCards/AgentPills.h"

#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Shell/ShellFixture.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// Sets only the fields the pills in these tests need; the rest of the task keeps its defaults.
// Leaving out the badge gives a pill without one.
AgentTask pill(std::string id, std::string name, std::string color, std::optional<PillBadge> badge = std::nullopt) {
    AgentTask t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.color = std::move(color);
    t.pillBadge = badge;
    return t;
}

// The order matters, because the tests compare the grid with it position by position. With claude
// focused the four places go to codex, gemini, github and vercel, and resend stays out.
std::vector<AgentTask> six() {
    return {pill(PillId::claude, "VS Code", "#F5F6F8"),
            pill(PillId::codex, "Codex", "#2DD4BF", PillBadge::approval),
            pill(PillId::gemini, "Gemini CLI", "#8AB4F8", PillBadge::finished),
            pill(PillId::github, "GitHub", "#F4505E", PillBadge::error),
            pill(PillId::vercel, "Vercel", "#7C5CFF"),
            pill(PillId::resend, "Resend", "#22C55E")};
}

// The sound callback and the hosted view both keep a pointer to this object, so it must stay where
// it was built and outlive each view made by grid(). The shell comes first because the state
// pointer is taken from it while the members are initialised.
struct PillsWorld {
    ShellFixture shell;
    AppState* state = &shell.start();
    AgentCardEnvironment env;
    std::vector<std::string> sounds;
    PillsWorld() {
        // The view of the sound's name is copied into a string, so the record does not depend on
        // the caller's buffer.
        env.playSound = [this](std::string_view s) { sounds.emplace_back(s); };
        state->tasks.set(six());
    }
    // The size leaves room for two rows: 8 + 28 + 4 + 28 + 8 = 76 of the 80 points.
    HostedView grid() {
        return HostedView(
            shell.loop,
            [this] {
                return ui::ZStack({ui::View(ui::Color::hex("#141518")), ui::View(AgentPillsView{state, &env})});
            },
            {300, 80});
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& t : AgentPillsView::displayTasks(*state)) out.push_back(t.id);
        return out;
    }
};

}  // namespace

TEST(AgentPills, TheGridShowsFourOthersInOrder) {
    PillsWorld w;
    w.state->focusId.set(std::nullopt);
    EXPECT_EQ(w.ids(),
              (std::vector<std::string>{PillId::claude, PillId::codex, PillId::gemini, PillId::github}));
    // The focused task drops out of the middle of the list and vercel moves up into the fourth
    // place.
    w.state->focusId.set(PillId::gemini);
    EXPECT_EQ(w.ids(), (std::vector<std::string>{PillId::claude, PillId::codex, PillId::github,
                                                 PillId::vercel}));
    // The only task is the focused one, so no others are left to show.
    w.state->tasks.set({pill(PillId::gemini, "Gemini CLI", "#8AB4F8")});
    EXPECT_TRUE(w.ids().empty());
    HostedView empty = w.grid();
    EXPECT_FALSE(empty.has("pill.agent_gemini"));
}

TEST(AgentPills, ATapFocusesClearsTheBadgeAndIgnoresHoverForHalfASecond) {
    PillsWorld w;
    // Focusing claude first puts codex, gemini and github into the first three places, which the
    // geometry below relies on.
    w.state->focusId.set(PillId::claude);
    HostedView grid = w.grid();
    // Two columns 4 points apart inside 8 points of padding; rows 4 points apart, 28 high.
    auto a = *grid.frame("pill.agent_codex"), b = *grid.frame("pill.agent_gemini"),
         c = *grid.frame("pill.integration_github");
    // Each column is (300 - 16 - 4) / 2 = 140 wide, so codex runs from 8 to 148 and gemini from
    // 152 to 292.
    EXPECT_NEAR(a.x, 8, 0.5);
    EXPECT_NEAR(b.x - a.maxX(), 4, 0.5);
    EXPECT_NEAR(b.maxX(), 300 - 8, 0.5);
    EXPECT_NEAR(a.height, 28, 0.01);
    EXPECT_NEAR(c.y - a.maxY(), 4, 0.5);
    EXPECT_TRUE(grid.has("pill.badge.agent_codex"));
    EXPECT_FALSE(grid.has("pill.badge.integration_vercel"));

    ASSERT_TRUE(grid.click("pill.agent_codex"));
    EXPECT_EQ(w.state->focusId.get(), PillId::codex);
    EXPECT_EQ(w.sounds, std::vector<std::string>{"blip"});
    // The badge must go from the stored task itself, not just from the drawing; codex started with
    // an approval badge.
    for (const auto& t : w.state->tasks.get()) {
        if (t.id == PillId::codex) {
            EXPECT_FALSE(t.pillBadge.has_value());
        }
    }
    // The previously focused pill takes a place in the grid.
    EXPECT_TRUE(grid.has("pill.integration_claude"));
    EXPECT_FALSE(grid.has("pill.agent_codex"));

    // Hover within half a second of the tap does not change a pill's look.
    auto claude = *grid.frame("pill.integration_claude");
    // The virtual clock has not moved since the tap, so this hover falls inside the ignored half
    // second.
    grid.graph.hover(ui::Point{claude.midX(), claude.midY()});
    grid.refresh();
    EXPECT_NEAR(grid.frame("pill.integration_claude")->width, claude.width, 0.01);
    // The pointer leaves before the clock moves, so that the next hover enters the pill afresh.
    grid.graph.hover(std::nullopt);
    w.shell.loop.advance(0.5);
    grid.refresh();
    grid.graph.hover(ui::Point{claude.midX(), claude.midY()});
    grid.refresh();
    w.shell.loop.advance(0.5);  // the spring settles
    grid.refresh();
    // A pill 140 wide grows to 145.6, far outside the tolerance of a pill that did not lift.
    EXPECT_NEAR(grid.frame("pill.integration_claude")->width, claude.width * 1.04, 0.2);  // lifted
}

TEST(AgentPills, NamesBadgesAndTheWhoHeader) {
    AgentTask claude = pill(PillId::claude, "VS Code", "#F5F6F8");
    EXPECT_EQ(AgentPill::displayName(claude), "VS Code");
    // With a terminal as its host the claude task is no longer shown under its stored name.
    claude.hostApp = "org.gnome.Terminal";
    EXPECT_EQ(AgentPill::displayName(claude), "Claude Code");
    EXPECT_EQ(AgentPill::displayName(pill(PillId::codex, "Codex", "#2DD4BF")), "Codex");
    // The channels are raised one by one and capped at 1: red goes from 0.176 to 0.476, while
    // green (0.831 + 0.3) and blue (0.749 + 0.3) both pass 1.
    EXPECT_EQ(AgentPill::lightened(ui::Color::hex("#2DD4BF"), 0.3),
              ui::Color::rgb(std::min(1.0, 0x2D / 255.0 + 0.3), 1, 1));

    ManualMainLoop loop;
    HostedView who(
        loop,
        [] {
            return ui::VStack(
                4, ui::HAlign::leading,
                {ui::View(AgentWho{pill(PillId::codex, "Codex", "#2DD4BF"), "needs permission"}).testTag("withTask"),
                 ui::View(AgentWho{std::nullopt, "needs permission"}).testTag("alone")});
        },
        {300, 60});
    // The tag's text joins the name and the label with nothing between them.
    EXPECT_EQ(who.text("withTask"), "Codexneeds permission");
    EXPECT_EQ(who.text("alone"), "needs permission");
}

TEST(AgentPills, RendersTheGridWithBadges) {
    PillsWorld w;
    w.state->focusId.set(PillId::claude);
    HostedView grid = w.grid();
    ui::Bitmap b = grid.png("agent-pill-grid.png");
    struct Badge {
        const char* pill;
        const char* color;
    };
    for (const Badge& badge :
         {Badge{PillId::codex, "#F5A524"}, Badge{PillId::gemini, "#22C55E"}, Badge{PillId::github, "#F4505E"}}) {
        SCOPED_TRACE(badge.pill);
        // The badge's tag is the pill's tag with "badge." put before the task's id.
        auto f = *grid.frame(std::string("pill.badge.") + badge.pill);
        auto p = *grid.frame(std::string("pill.") + badge.pill);
        // 14 points, its centre 3 points right of and above the pill's top-trailing corner minus its half.
        EXPECT_NEAR(f.width, 14, 0.01);
        // For codex, whose pill ends at 148 and starts at 8 from the top, the badge ends at 151
        // and starts at 5.
        EXPECT_NEAR(f.maxX(), p.maxX() + 3, 0.5);
        EXPECT_NEAR(f.y, p.y - 3, 0.5);
        // The coloured disc, with the dark glyph in its middle.
        expectColorNear(b.at(f.midX() - 4, f.midY()), ui::Color::hex(badge.color), 0.06, "badge disc");
        // Takes the lowest red over a square of 4 points in half-point steps, since the glyph need
        // not cover the exact centre.
        double darkest = 1;
        for (double dx = -2; dx <= 2; dx += 0.5)
            for (double dy = -2; dy <= 2; dy += 0.5)
                darkest = std::min(darkest, b.at(f.midX() + dx, f.midY() + dy).red);
        EXPECT_LT(darkest, 0.4);  // the black glyph
    }
    // An unhovered pill: the dark capsule and a grey name.
    auto vercel = *grid.frame("pill.integration_vercel");
    // The sample lies right of the name and near the top edge, where only the fill is painted.
    expectColorNear(b.at(vercel.midX() + 40, vercel.y + 5), ui::Color::hex("#0E0F11"), 0.04, "pill fill");
}
