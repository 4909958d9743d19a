/*
 * Builds the quick settings card as three stacked rows and works out what its badges and labels
 * show. The controls write straight into AppState through captured pointers, and body observes the
 * whole state, so a change made here comes back as freshly built rows. Both badges are looked up
 * while the body is built: one reads and parses a settings file from disk, the other asks the
 * keychain. The full settings are not opened here; the button only posts a notification for them.
 */
#include "App/Overview/SettingsIslandView.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Platform/Foundation/Json.h"

#include "App/State/IslandNotifications.h"
#include "App/Overview/CardKit.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// Walks hooks, SessionStart, the groups in that array, each group's own hooks array and finally
// the command strings. A file that can't be opened, text that isn't JSON or an outer level of the
// wrong type gives false, so the badge has no separate error state.
bool SettingsIslandView::claudeConnected(const std::filesystem::path& home) {
    std::ifstream in(home / ".claude" / "settings.json", std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object and so
    // fails the next check.
    nlohmann::json root = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return false;
    auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object()) return false;
    auto start = hooks->find("SessionStart");
    if (start == hooks->end() || !start->is_array()) return false;
    // One group that isn't an object rejects the whole list, so this runs before any group is
    // searched. The level below is more lenient.
    for (const auto& group : *start)
        if (!group.is_object()) return false;
    for (const auto& group : *start) {
        auto inner = group.find("hooks");
        if (inner == group.end() || !inner->is_array()) continue;
        // The entries are all checked before any is searched: a malformed one skips its group,
        // even if a sibling would match, and the later groups still count.
        bool allObjects = true;
        for (const auto& h : *inner) allObjects = allObjects && h.is_object();
        if (!allObjects) continue;
        for (const auto& h : *inner) {
            // The name may stand anywhere in the command, so the path before it and the arguments
            // after it don't matter, but its case does.
            auto command = h.find("command");
            if (command != h.end() && command->is_string() &&
                command->get<std::string>().find("LedgeFinch") != std::string::npos)
                return true;
        }
    }
    return false;
}

// Converting a double that doesn't fit an integer is undefined, so such values are dealt with
// before the cast. 12.9 gives 12, -0.5 gives 0, and NaN or an infinity gives 0.
long long SettingsIslandView::wholeSeconds(double interval) {
    if (!std::isfinite(interval)) return 0;
    // The bound lies just under 2^63, about 9.223e18, so whatever passes both tests fits a long
    // long.
    if (interval >= 9.2e18) return std::numeric_limits<long long>::max();
    if (interval <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(interval));
}

View SettingsIslandView::body(Context& ctx) const {
    ctx.observe(*state);
    AppState* s = state;
    const OverviewServices& services = OverviewServices::shared();

    // The chosen delay is found by exact comparison, which works because small whole numbers are
    // exact in a double. An interval of 12 lights none of the choices. The chosen one also gets
    // ".on" at the end of its test tag.
    auto choice = [s](int seconds) {
        const bool on = s->autoCloseInterval.get() == double(seconds);
        return Button([s, seconds] { s->autoCloseInterval = double(seconds); },
                      Text::verbatim(L("%llds", (long long)seconds))
                          .font(Font::system(11))
                          .foregroundColor(on ? ui::Color::hex("#F5F6F8") : ui::Color::hex("#6B7079"))
                          .padding(Edges::horizontal, 7)
                          .padding(Edges::vertical, 3)
                          .background(View(on ? ui::Color::hex("#252830") : ui::Color::clear()))
                          .clipShape(Capsule(RoundedCornerStyle::continuous)))
            .buttonStyle(ButtonStyle::plain)
            .testTag(on ? "quick.choice." + std::to_string(seconds) + ".on"
                        : "quick.choice." + std::to_string(seconds));
    };

    // Switching the sound off dims the slider but leaves its binding in place, so the stored
    // volume is kept for when the sound returns.
    View soundRow = HStack(
        10, VAlign::center,
        {
            Toggle(EmptyView(),
                   Binding<bool>([s] { return s->soundEnabled.get(); }, [s](bool v) { s->soundEnabled = v; }))
                .scaleEffect(0.75)
                .frame(44, std::nullopt)
                .testTag("quick.sound"),
            Text("Sound").font(Font::system(12.5)).foregroundColor(ui::Color::hex("#C5C8CD")),
            Slider(Binding<double>([s] { return s->soundVolume.get(); }, [s](double v) { s->soundVolume = v; }), 0, 0.2)
                .frame(72, std::nullopt)
                .opacity(s->soundEnabled.get() ? 1 : 0.4)
                .testTag("quick.volume"),
        });
    // The label cuts the fraction while the choices compare the full value: 15.5 reads as 15 here
    // with no choice lit.
    View closeRow = HStack(10, VAlign::center,
                           {
                               Image::systemName("timer")
                                   .font(Font::system(12))
                                   .foregroundColor(ui::Color::hex("#8E939C"))
                                   .frame(16, std::nullopt),
                               Text::verbatim(L("Auto-close · %llds", wholeSeconds(s->autoCloseInterval.get())))
                                   .font(Font::system(12))
                                   .foregroundColor(ui::Color::hex("#C5C8CD"))
                                   .testTag("quick.autoclose"),
                               Spacer(),
                               HStack(6, VAlign::center, {choice(10), choice(15), choice(30)}),
                           });
    // Held as a pointer so that the button's action can copy it and use it after body has
    // returned.
    NotificationCenter* center = &services.notifications();
    // The API badge tells only that a key is stored; its value is neither kept nor tried.
    View statusRow = HStack(
        14, VAlign::center,
        {
            View(StatusBadge{"Claude Code", claudeConnected(services.homeFolder())}).testTag("quick.badge.claude"),
            View(StatusBadge{"API", services.keychain("anthropic-api-key").has_value()}).testTag("quick.badge.api"),
            Spacer(),
            Button([center] { center->post(IslandNotification::openFullSettings); },
                   Text("Settings…").font(Font::system(11.5)).foregroundColor(ui::Color::hex("#8E939C")))
                .buttonStyle(ButtonStyle::plain)
                .testTag("quick.settings"),
        });
    return ZStack(Alignment::leading(),
                  {
                      View(CardBackground{}),
                      VStack(10, HAlign::leading, {soundRow, closeRow, statusRow}).padding(EdgeInsets{14, 84, 14, 16}),
                  });
}

}  // namespace lf
