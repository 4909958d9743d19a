/*
 * Builds the pill rows of the settings page and works out what each one may do. The section's body
 * reads the active set and main pill from AppState, then makes one row per catalogue pill, grouped
 * by category. A row asks notice for its hint and heldBack whether its switch may be used. Changes
 * go back through AppState, which the body observes. One piece of view state, the id of the pill
 * whose palette is open, is shared by the rows, so at most one palette shows at a time.
 */
#include "App/Settings/ActivePillsSettings.h"

#include "App/Settings/SettingsView.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"
#include "YarvoKit/ChatProvider.h"
#include "YarvoKit/PillColors.h"

namespace lf {

using namespace ui;

namespace active_pills {

// The rules run from the general to the particular: main pill, coming soon, the agent table,
// Spotify, then AI pills. A new rule has to go above the category test if it concerns a pill
// outside the AI category.
std::optional<std::string> notice(const PillDefinition& pill, const ActivePillsEnvironment& env) {
    const AppState& state = *env.state;
    // The main pill leaves before the other rules, so even missing hooks give it no notice.
    if (pill.id == state.mainPillId.get()) return std::nullopt;
    if (pill.comingSoon) return "pill.coming-soon";
    struct Probe {
        const char* id;
        const char* agent;
        const char* text;
    };
    // The pill id and the name passed to the installed check can differ: agent_antigravity is
    // asked about as "agy". An agent pill absent from this table falls through to the category
    // test and gets no notice.
    static const Probe probes[] = {
        {"agent_gemini", "gemini", "Hooks not installed"},    {"agent_antigravity", "agy", "Hooks not installed"},
        {"agent_codex", "codex", "Hooks not installed"},      {"agent_copilot", "copilot", "Hooks not installed"},
        {"agent_muse", "muse", "Hooks not installed"},        {"agent_opencode", "opencode", "Plugin not installed"},
        {"agent_amp", "amp", "Plugin not installed"},
    };
    for (const Probe& p : probes)
        if (pill.id == p.id) {
            // An unset check counts as not installed, which also avoids calling an empty
            // std::function, since that throws.
            if (env.agentInstalled && env.agentInstalled(p.agent)) return std::nullopt;
            return std::string(p.text);
        }
    if (pill.id == "integration_spotify")
        return env.spotifyInstalled && env.spotifyInstalled() ? std::nullopt : std::optional<std::string>("Not installed");
    if (pill.category != PillCategory::ai) return std::nullopt;
    const auto provider = chatProviderFromPillId(pill.id);
    if (provider && isLocal(*provider)) {
        // For a local server a non-empty address is enough; nothing is contacted here, so a server
        // that is down still gives no notice.
        const std::string& url =
            *provider == ChatProvider::ollama ? state.ollamaServerURL.get() : state.lmstudioServerURL.get();
        return url.empty() ? std::optional<std::string>("Not connected") : std::nullopt;
    }
    // Local providers have already returned, so the remaining AI pills need a key. Those other
    // than ai_anthropic and ai_google share the OpenAI item.
    const std::string item = pill.id == "ai_anthropic" ? "anthropic-api-key"
                             : pill.id == "ai_google"  ? "google-api-key"
                                                       : "openai-api-key";
    const auto key = env.keychainGet ? env.keychainGet(item) : std::nullopt;
    // A stored but empty key counts as missing, the same as no item at all.
    return key && !key->empty() ? std::nullopt : std::optional<std::string>("Key not configured");
}

bool heldBack(const PillDefinition& pill, const AppState& state) {
    const auto& active = state.activeIntegrations.get();
    // With four active pills, 4 >= 4 holds back a fifth, while the four themselves stay switchable
    // so that a slot can be freed.
    return !active.count(pill.id) && pill.id != state.mainPillId.get() && active.size() >= kSlotBudget;
}

}  // namespace active_pills

namespace {

using namespace settings_style;

View pillRow(const PillDefinition& pill, const ActivePillsEnvironment& env, State<std::optional<std::string>> open) {
    AppState* state = env.state;
    const bool isMain = pill.id == state->mainPillId.get();
    const bool held = active_pills::heldBack(pill, *state);
    const std::string colour =
        PillColors::color(pill.id, pill.defaultColor, PillColors::stored(*env.defaults));
    // The closures below run after this call has returned, so they hold their own copy of the id
    // rather than the pill reference.
    const std::string id = pill.id;

    Binding<bool> presented([open, id] { return open.get() == id; },
                            [open, id](bool shown) {
                                // Closes the palette only if it still belongs to this row. When
                                // another swatch has just been clicked, open already holds that
                                // pill's id, and a late dismissal from this row must not clear it.
                                if (!shown && open.get() == id) open.set(std::nullopt);
                            });
    const bool isCustom = state->pillColors.get().count(id) != 0;
    View swatch = Button([open, id] { open.set(id); },
                         Circle().fill(ui::Color::hex(colour)).frame(10, 10))
                      .buttonStyle(ButtonStyle::plain)
                      .help(L("Color"))
                      .accessibilityLabel(pill.name + " · " + L("Color"))
                      .testTag("pill.swatch." + id);
    swatch = popoverModifier(swatch, presented, Edges::bottom, [state, open, id, colour, isCustom] {
        return View(PillColorPalette{colour, isCustom, [state, open, id](std::optional<std::string> hex) {
                                         // An empty hex comes from the palette's Default button.
                                         // Either choice then closes the popover.
                                         state->setPillColor(id, hex);
                                         open.set(std::nullopt);
                                     }});
    });

    std::vector<View> items{swatch,
                            Text::verbatim(pill.name)
                                .font(Font::system(12))
                                .foregroundColor(held ? secondary() : primary()),
                            Spacer()};
    if (isMain) {
        items.push_back(Text::verbatim(L("Main")).font(Font::system(11)).foregroundColor(secondary()));
    } else {
        if (auto n = active_pills::notice(pill, env))
            items.push_back(Text::verbatim(L(*n))
                                .font(Font::system(11))
                                .foregroundColor(secondary())
                                .testTag("pill.notice." + id));
        // The setter ignores the requested value and flips the membership, so it relies on the
        // switch calling it once per change.
        Binding<bool> on([state, id] { return state->activeIntegrations.get().count(id) != 0; },
                         [state, id](bool) { state->toggleIntegration(id); });
        items.push_back(Toggle(EmptyView(), on).disabled(held).testTag("pill.toggle." + id));
    }
    return HStack(8, VAlign::center, std::move(items)).testTag("pill.row." + id);
}

}  // namespace

View ActivePillsSection::body(Context& ctx) const {
    AppState* state = env.state;
    ctx.observe(*state);
    // Created once here and handed to each row; separate states per row would let several palettes
    // open together.
    auto open = ctx.state(std::optional<std::string>());
    const size_t used = state->activeIntegrations.get().size();

    std::vector<View> rows;
    rows.push_back(caption("Choose the tools you use. Yarvo only shows what you declare here."));
    rows.push_back(Text::verbatim(L("settings.slots-used %lld", static_cast<long long>(used)))
                       .font(Font::system(11))
                       .foregroundColor(used >= active_pills::kSlotBudget ? ui::Color::orange() : secondary())
                       .testTag("pills.counter"));
    std::vector<PickerOption<std::string>> mains;
    // Only workspace pills that are already available can become the main pill.
    for (const auto& p : PillCatalog::all())
        if (p.category == PillCategory::workspace && !p.comingSoon) mains.push_back({p.id, p.name});
    Binding<std::string> main([state] { return state->mainPillId.get(); },
                              [state](std::string id) {
                                  // Picking the current main pill again does nothing, so
                                  // setMainPill runs only on a real change.
                                  if (id != state->mainPillId.get()) state->setMainPill(id);
                              });
    rows.push_back(Picker(Text::verbatim(L("settings.main-pill")).font(Font::system(12)), main, mains)
                       .testTag("pills.main"));
    for (PillCategory category : {PillCategory::workspace, PillCategory::agent, PillCategory::ai, PillCategory::service}) {
        std::vector<View> block;
        for (const auto& p : PillCatalog::all())
            if (p.category == category) block.push_back(pillRow(p, env, open));
        // A category without pills adds neither divider nor title.
        if (block.empty()) continue;
        rows.push_back(Divider());
        rows.push_back(Text::verbatim(title(category))
                           .font(Font::system(11, Weight::semibold))
                           .foregroundColor(secondary()));
        for (auto& r : block) rows.push_back(std::move(r));
    }
    return GroupBox(VStack(10, HAlign::leading, std::move(rows)).padding(6).frame(
        FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
}

View PillColorPalette::body(Context&) const {
    // The current colour is normalised before the comparison below, which is an exact string match
    // against the palette. If it yields no value or a colour outside the palette, no dot gets a
    // ring.
    const std::optional<std::string> selected = PillColors::normalized(current);
    std::vector<View> items;
    for (const std::string& hex : PillColors::palette()) {
        const bool ring = selected && *selected == hex;
        // The button keeps a copy of the callback, so it does not depend on this palette object
        // still existing when clicked.
        auto choose = pick;
        // The ring is present on every dot and merely transparent when not selected, so the view
        // structure stays the same whichever colour is current.
        items.push_back(Button([choose, hex] { choose(hex); },
                               Circle()
                                   .fill(ui::Color::hex(hex))
                                   .frame(18, 18)
                                   .overlay(Circle()
                                                .stroke(settings_style::primary(), 1.5)
                                                .frame(24, 24)
                                                .opacity(ring ? 1 : 0)))
                            .buttonStyle(ButtonStyle::plain)
                            .accessibilityLabel(hex)
                            .testTag("palette." + hex + (ring ? ".ring" : "")));
    }
    // Default passes no colour, which is how the caller tells a reset from a choice.
    if (isCustom) {
        auto choose = pick;
        items.push_back(Button([choose] { choose(std::nullopt); }, Text::verbatim(L("Default")).font(Font::system(11)))
                            .buttonStyle(ButtonStyle::bordered)
                            .testTag("palette.default"));
    }
    return HStack(7, VAlign::center, std::move(items)).padding(EdgeInsets{10, 12, 10, 12});
}

}  // namespace lf
