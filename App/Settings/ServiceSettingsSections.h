#pragma once
// The settings sections over the app's services: chat providers and local servers, the integrations' keys and
// filters, and the voice. What each needs of its neighbours comes in here, from the composition root.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Settings/SettingsSections.h"
#include "App/Settings/VoiceSettingsSection.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/MainLoop.h"

namespace lf {

class Defaults;
class Http;
class KeychainStore;

struct ServiceSettingsEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    MainLoop* loop = nullptr;
    Http* http = nullptr;
    // The Keychain cache, made by a launch step after the sections are composed.
    std::function<KeychainStore*()> keychain;
    // Runs blocking work (secret writes) off the main thread.
    std::function<void(std::function<void()>)> runInBackground;

    // Chat: the Anthropic model list for a key (empty on any failure), answered on the main loop.
    std::function<CancelHandle(const std::string& key, std::function<void(std::vector<ProviderModel>)>)>
        fetchAnthropicModels;

    // Integrations: the GitHub poller's nudges after a token change, and the crypto ticker's settings reading.
    std::function<void()> githubTriggerPulseNow;
    std::function<void(double maxAge)> githubRefreshActivityIfStale;
    std::function<void()> cryptoSettingsChanged;

    // Voice: the engine and speaker as the section sees them (its own members are filled in here), and the
    // dictation box it shows first.
    std::function<VoiceSettingsEnvironment()> voice;
};

// Adds the chat, integrations and voice blocks to the registry.
void addServiceSettingsSections(SettingsSections& sections, const ServiceSettingsEnvironment& env);

}  // namespace lf
