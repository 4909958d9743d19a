#pragma once
#include <functional>
#include <memory>
#include <string>

#include "App/State/AppState.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/View.h"

namespace lf {

class ClaudeService;
class MacDictation;

// What the chat page and its picker use besides the central state; the composition root fills it, and an unset
// member does nothing (no client: questions wait for ever; no recogniser: the microphone does nothing).
struct ChatPageEnvironment {
    ClaudeService* service = nullptr;
    NotificationCenter* center = nullptr;  // the island's notifications: keys in, emotes out
    std::function<void(const std::string& sound)> playSound;
    // The page's own recogniser, separate from the dictation key's.
    std::function<std::shared_ptr<MacDictation>()> makeDictation;

    static ChatPageEnvironment& shared();
};

// Chooses the chat provider and its model; each choice goes straight into the central state.
struct ModelPickerView {
    AppState* state = nullptr;
    ui::Binding<bool> isPresented;

    ui::View body(ui::Context&) const;
    // Local servers' lists are read afresh each time; a cloud list already fetched is kept.
    static void refresh(AppState& state, ChatProvider provider);
    // The providers that get a chip: a local server only when it has an address or is the current provider.
    static std::vector<ChatProvider> shownProviders(const AppState& state);
    static void choose(AppState& state, ChatProvider provider);
};

// The island's chat page: the conversation of AppState::chatHistory, the model button and the question field with
// its microphone and send button.
struct PromptView {
    AppState* state = nullptr;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
