#pragma once
// The overview's card for one pill: an embedded card of the pill's own data, the session of a busy coding agent, or
// the generic card with its status and its row of actions. Every rule reads the shared state afresh.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/ChatProvider.h"

namespace lf {

class AppState;

struct IntegrationCardView {
    AgentTask task;
    ui::Binding<bool> showingDetail;
    std::function<void(int64_t)> onDiffTap;
    AppState* appState = nullptr;

    // The sixteen embedded cards, the session layout and the generic layout, in the order they are tried.
    enum class Choice {
        n8nDetail,
        vercelDetail,
        vercelList,
        resend,
        githubDetail,
        githubPulse,
        githubStats,
        stripe,
        calcom,
        notion,
        music,
        crypto,
        portfolio,
        whatsapp,
        mail,
        spotify,
        session,
        generic,
    };
    static const char* choiceName(Choice choice);

    bool isConfigured() const;
    bool agentSessionActive() const;
    bool n8nHasActivity() const;
    bool githubHasPulse() const;
    bool githubHasData() const;
    bool musicIsActive() const;
    bool noMusicPlayer() const;
    bool mailHasData() const;
    std::string statusDotHex() const;
    ui::Color statusDot() const;
    std::string statusLabel() const;
    std::optional<std::string> openURL() const;
    Choice choice() const;

    // The action row's main slot: its buttons' titles, for the tests and the row itself.
    struct Action {
        std::string title;  // localized
        enum class Look { strong, editor, quiet, chip, stripeRefresh, calcomRefresh } look = Look::strong;
        std::function<void()> run;
    };
    std::vector<Action> actions() const;
    void openVSCode() const;

    ui::View body(ui::Context&) const;

  private:
    ui::View genericLayout() const;
    ui::View sessionLayout() const;
    // The pill's own card: the integration views, or the slot of a card another subsystem draws.
    ui::View integrationCard(Choice c, ui::Context& ctx) const;
};

// Web pages of the pills the overview's arrow opens.
std::string integrationWebAddress(const std::string& service, const std::string& path);

// Switches the chat to another provider (with a surprised mascot and a pop) and shows the chat page.
void switchChatProvider(AppState& state, ChatProvider provider);
// Brings up the Claude desktop app when it is installed.
void openClaudeDesktopApp();

}  // namespace lf
