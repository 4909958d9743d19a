/*
 * Chooses and builds the card for one pill's task. The choice goes by the pill's id, the data
 * loaded into the app state, the task's own state and the flag that a detail view is open; the
 * first match wins. The body then observes as much of the state as that card depends on and builds
 * the generic card, the session card or a service's own card. The generic card takes its dot,
 * status line and buttons from the configuration checks, which also ask the shared services.
 * Overview and detail cards switch by setting the shared flag, after which the choice is made
 * anew.
 */
#include "App/Overview/IntegrationCardView.h"

#include <map>
#include <tuple>

#include "App/Hooks/ClaudeHost.h"
#include "App/Integrations/CalcomCards.h"
#include "App/Integrations/GitHubCards.h"
#include "App/Integrations/IntegrationCards.h"
#include "App/State/IslandNotifications.h"
#include "App/Island/IslandSlots.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/AppState.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

const OverviewServices& svc() {
    return OverviewServices::shared();
}

// An unset hook counts as false; calling an empty std::function would throw.
bool call(const std::function<bool()>& fn) {
    return fn && fn();
}

// The same ids as the keys of hookChecks in isConfigured(). Keep the two in step: this list picks
// the wording of the status line, that map the check behind it.
const char* const kHookPills[] = {PillId::claude, PillId::gemini,  PillId::antigravity, PillId::cursor,
                                  PillId::codex,        PillId::copilot, PillId::muse,        PillId::opencode,
                                  PillId::amp,          PillId::hermes};

bool isHookPill(const std::string& id) {
    for (const char* p : kHookPills)
        if (id == p) return true;
    return false;
}

// Shared by opening and closing a detail view, so both move alike.
Animation detailSpring() {
    return Animation::spring(0.28, 0.82, 0);
}

}  // namespace

// The hosts carry no trailing slash, so `path` has to begin with one. A service that is not in the
// map makes at() throw.
std::string integrationWebAddress(const std::string& service, const std::string& path) {
    static const std::map<std::string, std::string> hosts = {
        {"resend", "https://resend.com"},    {"vercel", "https://vercel.com"},
        {"github", "https://github.com"},    {"stripe", "https://dashboard.stripe.com"},
        {"notion", "https://www.notion.so"}, {"calcom", "https://app.cal.com"},
    };
    return hosts.at(service) + path;
}

// These strings do double duty: body() appends them to the card's test tag, and integrationCard()
// hands them to the embedded card slot to say which card is wanted. Changing one changes both.
const char* IntegrationCardView::choiceName(Choice c) {
    switch (c) {
        case Choice::n8nDetail:
            return "N8nDetailView";
        case Choice::vercelDetail:
            return "VercelDetailView";
        case Choice::vercelList:
            return "VercelDeploymentListView";
        case Choice::resend:
            return "ResendCardView";
        case Choice::githubDetail:
            return "GitHubDetailView";
        case Choice::githubPulse:
            return "GitHubPulseCardView";
        case Choice::githubStats:
            return "GitHubStatsCardView";
        case Choice::stripe:
            return "StripeCardView";
        case Choice::calcom:
            return "CalcomCardView";
        case Choice::notion:
            return "NotionCardView";
        case Choice::music:
            return "MusicCardView";
        case Choice::crypto:
            return "CryptoCardView";
        case Choice::portfolio:
            return "PortfolioCardView";
        case Choice::whatsapp:
            return "WhatsAppCardView";
        case Choice::mail:
            return "MailCardView";
        case Choice::spotify:
            return "SpotifyCardView";
        case Choice::session:
            return "session";
        case Choice::generic:
            return "generic";
    }
    return "generic";
}

// Each family of pills has its own source of truth: installed hooks, a stored setting, a server
// address in the app state or a keychain entry. The first family that knows the id decides, and an
// id that none knows counts as not configured.
bool IntegrationCardView::isConfigured() const {
    const std::string& id = task.id;
    // Maps a pill to the name its hook check goes by. Two pills share the check named claude, so
    // they are configured together.
    static const std::map<std::string, std::string> hookChecks = {
        {PillId::claude, "claude"}, {PillId::cursor, "claude"},     {PillId::codex, "codex"},
        {PillId::gemini, "gemini"},       {PillId::antigravity, "agy"},   {PillId::copilot, "copilot"},
        {PillId::muse, "muse"},           {PillId::opencode, "opencode"}, {PillId::amp, "amp"},
        {PillId::hermes, "hermes"},
    };
    static const std::map<std::string, std::string> keyItems = {
        {PillId::anthropic, "anthropic-api-key"},    {PillId::google, "google-api-key"},
        {PillId::openai, "openai-api-key"},          {PillId::resend, "resend-api-key"},
        {"integration_n8n", "n8n-api-key"},       {PillId::vercel, "vercel-token"},
        {PillId::github, "github-token"},   {PillId::stripe, "stripe-api-key"},
        {PillId::notion, "notion-api-key"}, {PillId::calcom, "calcom-api-key"},
    };
    if (auto it = hookChecks.find(id); it != hookChecks.end()) return svc().hookCheck(it->second);
    // These pills need no set-up, so they count as configured without a check.
    if (id == PillId::claudeDesktop || id == PillId::music || id == PillId::mail ||
        id == PillId::crypto)
        return true;
    if (id == PillId::whatsapp) return svc().store().boolValue("whatsappEnabled", false);
    if (id == PillId::portfolio) return call(svc().portfolioHasAnyAccount);
    if (id == PillId::ollama) return !appState->ollamaServerURL.get().empty();
    if (id == PillId::lmstudio) return !appState->lmstudioServerURL.get().empty();
    // Only the presence of an entry counts here, so the card reads as configured as soon as a key
    // is stored, before any request has been made with it.
    if (auto it = keyItems.find(id); it != keyItems.end()) return svc().keychain(it->second).has_value();
    return false;
}

// Limited to catalogue pills of the workspace and agent categories. Steps left over from a run
// keep the session card up even when the task is idle again.
bool IntegrationCardView::agentSessionActive() const {
    const PillDefinition* def = PillCatalog::definition(task.id);
    if (!def || (def->category != PillCategory::workspace && def->category != PillCategory::agent)) return false;
    return task.state != BotState::idle || !task.steps.empty();
}

// Only a run that has ended, well or badly, counts. The check for steps is also what lets
// actions() take the first step as its title.
bool IntegrationCardView::n8nHasActivity() const {
    return task.id == "integration_n8n" && !task.steps.empty() &&
           (task.state == BotState::error || task.state == BotState::finished);
}

bool IntegrationCardView::githubHasPulse() const {
    return task.id == PillId::github && appState->githubPulse.get().has_value();
}

// Wider than githubHasPulse(): statistics alone are enough. choice() asks for the pulse first, so
// when this one decides there, the statistics are known to be present.
bool IntegrationCardView::githubHasData() const {
    return task.id == PillId::github &&
           (appState->githubPulse.get().has_value() || appState->githubStats.get().has_value());
}

// The hook must be set and must return a title; a title that is an empty string still counts as
// active.
bool IntegrationCardView::musicIsActive() const {
    return task.id == PillId::music && svc().musicTrackTitle && svc().musicTrackTitle();
}

// With the hook unset the answer is false, so the card then says that nothing is playing rather
// than that there is no player.
bool IntegrationCardView::noMusicPlayer() const {
    // No player on the session bus and none installed: nothing could play, whatever the pill shows.
    return svc().musicPlayerName && !svc().musicPlayerName();
}

bool IntegrationCardView::mailHasData() const {
    return task.id == PillId::mail && call(svc().mailRunning);
}

// Gives the colour as a string, which body() can put into the values it compares to decide on a
// rebuild. The tests run in the same order as in statusLabel(), so that dot and text tell the same
// story; a change to one order belongs in the other too.
std::string IntegrationCardView::statusDotHex() const {
    const std::string& id = task.id;
    if (id == PillId::music) {
        if (appState->musicPlaying.get()) return "#FA2D48";
        return noMusicPlayer() ? "#6B7079" : "#22C55E";
    }
    if (id == PillId::mail) {
        return call(svc().mailRunning) ? "#22C55E" : "#6B7079";
    }
    // Comes before the configuration check, so a pill that is not available yet shows grey instead
    // of the red of an unconfigured one.
    if (const PillDefinition* def = PillCatalog::definition(id); def && def->comingSoon) return "#6B7079";
    // An error outranks a stored key: the dot turns red even though isConfigured() would be true.
    if ((id == PillId::stripe && appState->stripeError.get()) ||
        (id == PillId::calcom && appState->calcomError.get()))
        return "#F4505E";
    return isConfigured() ? "#22C55E" : "#F4505E";
}

ui::Color IntegrationCardView::statusDot() const {
    return ui::Color::hex(statusDotHex());
}

// Music and mail return early with their own wording, so the catalogue, error and key tests below
// do not apply to them. For the others the first match wins: coming soon, then a service's error
// text, then the wording for configured or not.
std::string IntegrationCardView::statusLabel() const {
    const std::string& id = task.id;
    if (id == PillId::music) {
        if (appState->musicPlaying.get()) {
            // The playing flag and the title come from different places, so the flag can be set
            // while no title is at hand; the line then names the track as unknown.
            auto title = svc().musicTrackTitle ? svc().musicTrackTitle() : std::nullopt;
            return L("Playing · %@", title.value_or(L("Unknown")));
        }
        return noMusicPlayer() ? L("music.no-player") : L("Not playing");
    }
    if (id == PillId::mail) {
        if (call(svc().mailRunning)) return L("Loading…");
        // No desktop facility reads another program's inbox: the card says so, and names the client Open Mail starts.
        auto client = svc().mailClientName ? svc().mailClientName() : std::nullopt;
        return client ? L("mail.client %@", *client) : L("mail.no-client");
    }
    if (const PillDefinition* def = PillCatalog::definition(id); def && def->comingSoon) return L("Coming soon");
    if (id == PillId::stripe && appState->stripeError.get()) return *appState->stripeError.get();
    if (id == PillId::calcom && appState->calcomError.get()) return *appState->calcomError.get();
    auto provider = chatProviderFromPillId(id);
    if (isConfigured()) {
        if (isHookPill(id)) return L("Hooks installed");
        if (id == PillId::claudeDesktop) return L("Ready · no setup needed");
        // Local providers are configured by a server address rather than a key, hence the
        // different wording and the model taken from the matching server's setting.
        if (provider && isLocal(*provider))
            return L("Connected · %@", *provider == ChatProvider::ollama ? appState->ollamaChatModel.get()
                                                                         : appState->lmstudioChatModel.get());
        if (provider) {
            // Three providers keep a chat model of their own in the state; for another one the
            // active chat model is shown.
            std::string model = id == PillId::anthropic ? appState->claudeModel.get()
                                : id == PillId::google  ? appState->googleChatModel.get()
                                : id == PillId::openai  ? appState->openAIChatModel.get()
                                                     : appState->activeChatModel();
            return L("Key configured · %@", model);
        }
        // What is left is a service whose data has not arrived. Once it has, choice() turns to the
        // service's own card and this line is no longer shown. A stripe pill, for example, shows
        // it until stripeLoaded is set.
        return L("Connected · loading…");
    }
    if (isHookPill(id)) return L("Hooks not installed");
    if (provider && isLocal(*provider)) return L("Not connected");
    return L("Key not configured");
}

// None means that the card gets no button for a web page. Most addresses are built from constants.
std::optional<std::string> IntegrationCardView::openURL() const {
    const std::string& id = task.id;
    if (id == PillId::resend) return integrationWebAddress("resend", "/emails");
    if (id == "integration_n8n") {
        // This server is the user's own, so its address comes from the keychain and is offered
        // only if it parses.
        auto item = svc().keychain("n8n-url");
        if (!item || !Url::parse(*item)) return std::nullopt;
        return *item;
    }
    if (id == PillId::vercel) return integrationWebAddress("vercel", "/dashboard");
    if (id == PillId::github) return integrationWebAddress("github", "/");
    if (id == PillId::stripe) return integrationWebAddress("stripe", "/payments");
    if (id == PillId::notion) return integrationWebAddress("notion", "/");
    if (id == PillId::calcom) return integrationWebAddress("calcom", "/bookings");
    return std::nullopt;
}

// The order is the rule here. For each service the detail view is tested before its overview, and
// the richer data before the poorer: a github pill with a pulse shows the pulse card, with
// statistics alone the statistics card, and with neither it falls through to the end. The session
// card comes after the service cards, the generic card last.
IntegrationCardView::Choice IntegrationCardView::choice() const {
    const std::string& id = task.id;
    // The flag alone opens nothing: each detail choice also needs its data. If the data goes away
    // while a detail view is open, the card falls through, and integrationCard() never reads an
    // empty list or optional.
    const bool detail = showingDetail.get();
    const bool vercel = id == PillId::vercel && !appState->vercelDeployments.get().empty();
    if (detail && n8nHasActivity()) return Choice::n8nDetail;
    if (detail && vercel) return Choice::vercelDetail;
    if (vercel) return Choice::vercelList;
    if (id == PillId::resend && !appState->resendEmails.get().empty()) return Choice::resend;
    if (detail && githubHasPulse()) return Choice::githubDetail;
    if (githubHasPulse()) return Choice::githubPulse;
    if (githubHasData()) return Choice::githubStats;
    if (id == PillId::stripe && appState->stripeLoaded.get()) return Choice::stripe;
    if (id == PillId::calcom && appState->calcomLoaded.get()) return Choice::calcom;
    if (id == PillId::notion && appState->notionLoaded.get()) return Choice::notion;
    if (musicIsActive()) return Choice::music;
    if (id == PillId::crypto) return Choice::crypto;
    if (id == PillId::portfolio) return Choice::portfolio;
    if (id == PillId::whatsapp) return Choice::whatsapp;
    if (mailHasData()) return Choice::mail;
    if (id == PillId::spotify) return Choice::spotify;
    if (agentSessionActive()) return Choice::session;
    return Choice::generic;
}

// Tries three ways in turn: open the session's folder in an installed editor, bring a running
// editor to the front, or start the installed one. If no editor is installed or running, nothing
// happens.
void IntegrationCardView::openVSCode() const {
    static const char* const editors[] = {"com.microsoft.VSCode", "com.microsoft.VSCodeInsiders",
                                          "com.vscodium.codium"};
    Workspace& ws = svc().desktop();
    // The list is in order of preference and the first installed editor wins. Each lookup
    // overwrites the result, so after a loop without a match it is empty.
    std::optional<std::filesystem::path> editor;
    for (const char* id : editors)
        if ((editor = ws.urlForApplication(id))) break;
    if (task.sessionCwd && !task.sessionCwd->empty() && editor) {
        ws.open(*task.sessionCwd, *editor);
        return;
    }
    auto running = ws.runningApplications();
    // The outer loop runs over the preferences, so with two editors running the one listed first
    // is activated, whatever order the desktop reports them in.
    for (const char* id : editors)
        for (const auto& app : running)
            if (app.bundleIdentifier == id) {
                ws.activate(app, true);
                return;
            }
    if (editor) ws.openApplication(*editor);
}

// Builds the buttons of the generic card in the order they are drawn. body() also calls it just to
// compare titles and looks, so it must do nothing itself: the work belongs in the `run` closures.
std::vector<IntegrationCardView::Action> IntegrationCardView::actions() const {
    using Look = Action::Look;
    std::vector<Action> out;
    const std::string& id = task.id;
    AppState* state = appState;
    Workspace& ws = svc().desktop();
    // A copy for the closures, which run when a button is pressed, long after this call; capturing
    // `this` would tie them to the lifetime of the card value.
    auto self = *this;
    // Looks up the application first and returns none when it is not installed, so no button
    // appears that could not open anything.
    auto openApp = [&ws](const std::string& bundle, const std::string& title) -> std::optional<Action> {
        auto url = ws.urlForApplication(bundle);
        if (!url) return std::nullopt;
        Workspace* w = &ws;
        return Action{title, Look::strong, [w, u = *url] { w->openApplication(u); }};
    };

    // Slot 1, the main action.
    auto provider = chatProviderFromPillId(id);
    // With a known host the button goes back to the application the session runs in; the next
    // branch, without a host, looks for an editor instead.
    if (id == PillId::claude && task.hostApp) {
        std::string name = ClaudeHost::displayName(*task.hostApp).value_or("VS Code");
        out.push_back({L("Open %@", name), Look::editor, [host = task.hostApp] { ClaudeHost::activate(host); }});
    } else if (id == PillId::claude) {
        out.push_back({L("Open Visual Studio Code"), Look::editor, [self] { self.openVSCode(); }});
    } else if (id == PillId::cursor) {
        if (auto a = openApp("com.todesktop.230313mzl4w4u92", L("Open Cursor"))) out.push_back(*a);
    } else if (id == PillId::codex) {
        if (auto a = openApp("com.openai.codex", L("Open Codex"))) out.push_back(*a);
    } else if (provider) {
        // An unconfigured provider gets no main action, only the way into the settings added at
        // the end. The branch is taken all the same, so such a pill does not reach the web page
        // below.
        if (isConfigured())
            out.push_back({L("Chat with %@", task.name), Look::strong,
                           [state, p = *provider] { switchChatProvider(*state, p); }});
    } else if (id == PillId::music) {
        // Named after the player that runs or would start; with none on this desktop there is nothing to open.
        auto open = [] {
            if (svc().openMusic) svc().openMusic();
        };
        // Three cases: without the hook the button has a general title, with a player it carries
        // the player's name, and with the hook but no player there is no button.
        if (!svc().musicPlayerName)
            out.push_back({L("Open Music"), Look::strong, open});
        else if (auto player = svc().musicPlayerName())
            out.push_back({L("Open %@", *player), Look::strong, open});
    } else if (id == PillId::mail) {
        // Without a program for mailto: links the opener has nothing to start; the status line says so.
        if (!svc().mailClientName || svc().mailClientName())
            out.push_back({L("Open Mail"), Look::strong, [] {
                               if (svc().openMail) svc().openMail();
                           }});
    } else if (n8nHasActivity()) {
        // The handle is copied, so the closure sets the same flag that choice() reads. This branch
        // stands before the web page, so after a finished or failed run the chip takes the place
        // of the open button.
        auto detail = showingDetail;
        out.push_back(
            {task.steps.front(), Look::chip, [detail] { withAnimation(detailSpring(), [&] { detail.set(true); }); }});
    } else if (auto url = openURL()) {
        Workspace* w = &ws;
        out.push_back({L("Open %@", task.name), Look::strong, [w, u = *url] { w->openURL(u); }});
    }

    // Slots 2 and 3, the refreshes.
    if (id == PillId::stripe && isConfigured())
        out.push_back({L("Refresh"), Look::stripeRefresh, [] {
                           // Asked at the time of the press, like the key after it: a pause or a
                           // changed key takes effect without the card being rebuilt.
                           if (call(svc().demoPollerPaused)) return;
                           if (auto key = svc().keychain("stripe-api-key"); key && svc().stripeFetch)
                               svc().stripeFetch(*key);
                       }});
    if (id == PillId::calcom && isConfigured())
        out.push_back({L("Refresh"), Look::calcomRefresh, [] {
                           if (svc().calcomPoll) svc().calcomPoll();
                       }});

    // Slot 4, the way into the settings.
    if (!isConfigured() && id != PillId::cursor && id != PillId::codex && id != PillId::music &&
        id != PillId::mail) {
        // The section to open, sent along with the notification. It follows the pill's category; a
        // pill that is not in the catalogue, or has another category, keeps this default.
        std::string section = "integrations";
        if (const PillDefinition* def = PillCatalog::definition(id)) {
            if (def->category == PillCategory::workspace || def->category == PillCategory::agent) section = "agents";
            if (def->category == PillCategory::ai) section = "chat";
        }
        out.push_back({L("Settings…"), Look::quiet,
                       [section] { svc().notifications().post(IslandNotification::openFullSettings, section); }});
    }
    return out;
}

// The title comes from the first source that applies: the host for the claude pill, the catalogue,
// then the task. A known player then replaces it on the music pill.
View IntegrationCardView::genericLayout() const {
    const PillDefinition* def = PillCatalog::definition(task.id);
    std::string title = task.id == PillId::claude ? (task.hostApp ? "Claude Code" : "VS Code")
                        : def                           ? def->name
                                                        : task.name;
    // The music pill stands for the user's own player: the card goes by its name.
    if (task.id == PillId::music && svc().musicPlayerName)
        if (auto player = svc().musicPlayerName()) title = *player;
    std::string subtitle = def ? def->subtitle : "Integration";
    ui::Color taskColor = ui::Color::hex(task.color);

    std::vector<View> buttons;
    // Numbers the test tags by position, not by kind of action. For a stripe pill, action.1 is the
    // refresh when a key is stored and the settings button when none is.
    int index = 0;
    for (const auto& action : actions()) {
        View label = EmptyView();
        using Look = Action::Look;
        switch (action.look) {
            case Look::strong:
                label = Text::verbatim(action.title)
                            .font(Font::system(11, Weight::medium))
                            .foregroundColor(taskColor.opacity(0.85));
                break;
            case Look::editor:
                label = Text::verbatim(action.title)
                            .font(Font::system(11, Weight::medium))
                            .foregroundColor(taskColor.opacity(0.7));
                break;
            case Look::quiet:
                label = Text::verbatim(action.title).font(Font::system(11)).foregroundColor(ui::Color::hex("#8E939C"));
                break;
            case Look::stripeRefresh:
                label = Text::verbatim(action.title)
                            .font(Font::system(11, Weight::medium))
                            .foregroundColor(ui::Color::hex("#0570DE").opacity(0.85));
                break;
            case Look::calcomRefresh:
                label = Text::verbatim(action.title)
                            .font(Font::system(11, Weight::medium))
                            .foregroundColor(ui::Color::hex("#C9956A").opacity(0.85));
                break;
            case Look::chip: {
                // The chip is offered only for a finished or failed run, so everything but
                // finished can be drawn in red.
                ui::Color chip = ui::Color::hex(task.state == BotState::finished ? "#22C55E" : "#F4505E");
                label = HStack(5, VAlign::center,
                               {
                                   Circle().fill(chip).frame(5, 5),
                                   Text::verbatim(action.title)
                                       .font(Font::system(11))
                                       .foregroundColor(ui::Color::hex("#C5C8CD"))
                                       .lineLimit(1)
                                       .truncationMode(TruncationMode::tail),
                                   Image::systemName("ellipsis")
                                       .font(Font::system(8, Weight::medium))
                                       .foregroundColor(ui::Color::hex("#6B7079")),
                               })
                            .padding(Edges::horizontal, 8)
                            .padding(Edges::vertical, 3)
                            .background(View(chip.opacity(0.1)))
                            .clipShape(Capsule(RoundedCornerStyle::continuous))
                            .overlay(Capsule(RoundedCornerStyle::continuous).stroke(chip.opacity(0.22), 1));
                break;
            }
        }
        buttons.push_back(
            Button(action.run, label).buttonStyle(ButtonStyle::plain).testTag("action." + std::to_string(index++)));
    }

    // The three rows share the inset of 108 points so that they line up; change them together.
    return VStack(6, HAlign::leading,
                  {
                      HStack(6, VAlign::center,
                             {
                                 Circle().fill(taskColor).frame(7, 7),
                                 Text::verbatim(title)
                                     .font(Font::system(12, Weight::semibold))
                                     .foregroundColor(ui::Color::hex("#F5F6F8"))
                                     .testTag("card.title"),
                                 Text::verbatim(subtitle)
                                     .font(Font::system(11))
                                     .foregroundColor(ui::Color::hex("#8E939C"))
                                     .fixedSize(true, false),
                                 Spacer(2),
                             })
                          .padding(EdgeInsets{6, 108, 0, 36}),
                      HStack(5, VAlign::center,
                             {
                                 Circle().fill(statusDot()).frame(5, 5).testTag("card.dot"),
                                 Text::verbatim(statusLabel())
                                     .font(Font::system(11))
                                     .foregroundColor(ui::Color::hex("#6B7079"))
                                     .testTag("card.status"),
                             })
                          .padding(EdgeInsets{2, 108, 0, 0}),
                      HStack(8, VAlign::center, std::move(buttons)).padding(EdgeInsets{2, 108, 0, 0}),
                  })
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .padding(Edges::top, 4)
        .transition(Transition::opacity());
}

View IntegrationCardView::sessionLayout() const {
    const PillDefinition* def = PillCatalog::definition(task.id);
    const size_t n = task.steps.size();
    // When space is short the name keeps its width before the subtitle does, through its layout
    // priority. The counter added below has a fixed size and is not shortened.
    std::vector<View> header = {
        Circle().fill(ui::Color::hex(task.color)).frame(7, 7),
        Text::verbatim(task.name)
            .font(Font::system(12, Weight::semibold))
            .foregroundColor(ui::Color::hex("#F5F6F8"))
            .lineLimit(1)
            .truncationMode(TruncationMode::tail)
            .layoutPriority(1),
        Text::verbatim(def ? def->sessionSubtitle() : "")
            .font(Font::system(11))
            .foregroundColor(ui::Color::hex("#8E939C"))
            .lineLimit(1)
            .truncationMode(TruncationMode::tail),
        Spacer(2),
    };
    // A single step needs no counter. stepIndex counts from zero, so index 1 of 4 reads 2/4; the
    // limit keeps an index that has run past the end at 4/4 instead of 5/4.
    if (n >= 2)
        header.push_back(
            Text::verbatim(L("%lld/%lld", (long long)std::min<int64_t>(task.stepIndex + 1, int64_t(n)), (long long)n))
                .font(Font::system(11))
                .foregroundColor(ui::Color::hex("#6B7079"))
                .fixedSize()
                .testTag("card.steps"));
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 36}),
                      islandTickerSlot(task, onDiffTap, appState)
                          .frame(std::nullopt, 44)
                          .padding(EdgeInsets{6, 108, 0, 12}),
                  })
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .padding(Edges::top, 4);
}

// `c` must come from choice() for the state as it is now: several cases take the first element of
// a list or the value of an optional, and only the tests made there guarantee that it exists.
View IntegrationCardView::integrationCard(Choice c, Context& ctx) const {
    AppState& s = *appState;
    auto open = [](const std::string& url) { svc().desktop().openURL(url); };
    auto detail = showingDetail;
    auto setDetail = [detail](bool on) { withAnimation(detailSpring(), [&] { detail.set(on); }); };
    // Requested ahead of the switch because two cases share it: the pulse card stores the section
    // the user chose, and the detail card reads it.
    State<GitHubDetailSection> section = ctx.state(GitHubDetailSection::myPRs);
    switch (c) {
        case Choice::n8nDetail:
            return N8nDetailView{task, [setDetail] { setDetail(false); }};
        case Choice::vercelDetail:
            // Shows the first deployment of the list, which choice() has found not to be empty.
            return VercelDetailView{s.vercelDeployments->front(), [setDetail] { setDetail(false); }, open};
        case Choice::vercelList:
            return VercelDeploymentListView{s.vercelDeployments.get(), [setDetail] { setDetail(true); }};
        case Choice::resend:
            return ResendCardView{s.resendEmails.get(), s.resendTotal.get()};
        case Choice::githubDetail:
            return GitHubDetailView{*section,
                                    *s.githubPulse.get(),
                                    s.githubActivity.get(),
                                    s.githubStats.get(),
                                    [setDetail] { setDetail(false); },
                                    appState,
                                    open,
                                    [](double maxAge) {
                                        if (svc().githubRefreshIfStale) svc().githubRefreshIfStale(maxAge);
                                    },
                                    [] {
                                        if (svc().githubRefreshActivityIfStale) svc().githubRefreshActivityIfStale(300);
                                    }};
        case Choice::githubPulse:
            return GitHubPulseCardView{*s.githubPulse.get(), s.githubStats.get(), s.githubActivity.get(),
                                       [section, setDetail](GitHubDetailSection chosen) {
                                           // The section is set before the detail view opens, so
                                           // that the view starts on the chosen one.
                                           section.set(chosen);
                                           setDetail(true);
                                       }};
        case Choice::githubStats:
            // The pulse cases come first in choice(), so this one means that there is no pulse and
            // the statistics are present.
            return GitHubStatsCardView{*s.githubStats.get()};
        case Choice::stripe:
            return StripeCardView{appState};
        case Choice::calcom:
            return CalcomCardView{appState};
        case Choice::notion:
            return NotionCardView{appState, open};
        default:
            // Takes the choices without a case above, such as music or mail, and finds their card
            // by name. The session and generic choices do not get here, as body() builds those
            // itself.
            return islandEmbeddedCardSlot(choiceName(c), *appState);
    }
}

// Decides on the card first, then on what to observe. In the two narrow cases the choice is among
// the observed values, so the card is still rebuilt when another one becomes due.
View IntegrationCardView::body(Context& ctx) const {
    Choice c = choice();
    // An agent's session shows its task alone, which the card is given: of the state, only what chooses the layout.
    if (c == Choice::session) {
        ctx.observe(*appState, [card = *this] { return card.choice(); });
    } else if (c == Choice::generic) {
        // The generic card shows its status and its actions: a change of the state that leaves them as they are
        // builds nothing.
        ctx.observe(*appState, [card = *this] {
            // Titles and looks stand in for the actions, because their closures cannot be compared
            // with one another.
            std::vector<std::pair<std::string, Action::Look>> shown;
            for (const Action& a : card.actions()) shown.emplace_back(a.title, a.look);
            // Any further value of the state that the generic card comes to show has to join this
            // tuple, or a change to it would not rebuild the card.
            return std::tuple{card.choice(), card.statusDotHex(), card.statusLabel(), std::move(shown)};
        });
    } else {
        // A service's own card may read any part of the state, so every change rebuilds it.
        ctx.observe(*appState);
    }
    // The fade is added here for the service cards; the generic layout brings its own, and the
    // session layout has none.
    View v = c == Choice::generic ? genericLayout()
             : c == Choice::session
                 ? sessionLayout()
                 : integrationCard(c, ctx).transition(Transition::opacity());
    return v.testTag(std::string("card.") + choiceName(c));
}

// The emote and the sound mark a real change of provider, so choosing the current one again skips
// them. The prompt is shown in either case, which is why the view is set outside the condition.
void switchChatProvider(AppState& state, ChatProvider provider) {
    if (state.chatProvider.get() != provider) {
        withAnimation(Animation::spring(0.25, 0.7), [&] { state.chatProvider = provider; });
        svc().notifications().post(IslandNotification::triggerEmote, BotEmote::surprised);
        svc().play("pop");
    }
    state.view = IslandView::prompt;
}

// Does nothing when the application is not installed.
void openClaudeDesktopApp() {
    Workspace& ws = svc().desktop();
    if (auto url = ws.urlForApplication("com.anthropic.claudefordesktop")) ws.openApplication(*url);
}

}  // namespace lf
