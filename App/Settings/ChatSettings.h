#pragma once
// The Chat section: the Anthropic key and model, the other providers' keys, and the local model servers (Ollama,
// LM Studio) that are checked once and then remembered by address.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/Settings/SettingsSecrets.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class Http;

struct ChatSettingsEnvironment {
    AppState* state = nullptr;
    Http* http = nullptr;  // the local servers' check
    SettingsSecrets secrets;
    // The Anthropic model list for a key; any failure gives an empty list. Answers on the main loop.
    std::function<CancelHandle(const std::string& key, std::function<void(std::vector<ProviderModel>)>)>
        fetchAnthropicModels;
    std::function<void(std::string)> setStatus;
    // The settings view's life: answers that come later write nothing.
    std::weak_ptr<void> lifetime;
};

// The section's state for one settings view and what its controls do. Main thread only.
class ChatSettingsModel final : public ObservableObject {
  public:
    static constexpr const char* kCustom = "__custom__";
    static constexpr const char* kAnthropicItem = "anthropic-api-key";

    // The built-in Anthropic models, shown until a fetched list replaces them.
    static const std::vector<ProviderModel>& fallbackModels();
    // One row of the other providers' box, in display order.
    struct ProviderKey {
        std::string dotColor;
        std::string label;       // a localization key (the brand names are their own keys)
        std::string fieldTitle;  // a localization key
        std::string item;        // the Keychain item
        std::string savedKey;    // the status text's localization key
    };
    static const std::vector<ProviderKey>& providerKeys();
    // The local servers' rows.
    struct LocalServer {
        ChatProvider provider;
        std::string dotColor;
        std::string name;  // also the row's label
        std::string defaultAddress;
        std::string disconnectedKey;
    };
    static const LocalServer& localServer(ChatProvider provider);

    explicit ChatSettingsModel(ChatSettingsEnvironment env);
    ~ChatSettingsModel() override;
    ChatSettingsModel(const ChatSettingsModel&) = delete;
    ChatSettingsModel& operator=(const ChatSettingsModel&) = delete;

    // The fields being edited, each from its Keychain item when the model is made.
    std::string apiKey;
    std::map<std::string, std::string> keys;  // the other providers' fields, by item
    std::vector<ProviderModel> fetchedModels;
    std::string modelChoice;
    std::string customModel;
    std::string ollamaURL, lmstudioURL;
    bool connectingOllama = false, connectingLMStudio = false;
    // Items whose write is under way (their Save waits).
    std::map<std::string, bool> saving;

    void edit(const std::function<void()>& change);

    // The picker's entries: the fetched list or the built-in one, then the custom entry.
    struct Entry {
        std::string value;
        std::string title;
        bool localized = false;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> pickerEntries() const;
    // A picker change: the model in use follows at once; the custom entry applies the custom id.
    void choose(const std::string& value);
    // Each edit of the custom id is applied, trimmed; a blank one changes nothing.
    void editCustomModel(const std::string& text);
    // The section came on screen: the Anthropic list is fetched while none was, with the saved key.
    void appeared();
    // Saves the field of the item (the Anthropic key or a provider's) exactly as typed.
    void saveKey(const std::string& item);

    std::string& addressField(ChatProvider provider);
    bool& connecting(ChatProvider provider);
    Published<std::string>& storedURL(ChatProvider provider);
    // Checks the typed server once and remembers its address when it lists a chat model.
    void connect(ChatProvider provider);
    void disconnect(ChatProvider provider);

    const ChatSettingsEnvironment& env() const { return env_; }

  private:
    bool live() const { return !env_.lifetime.expired(); }
    void status(std::string text);
    void applyCustomModel(const std::string& text);

    ChatSettingsEnvironment env_;
    CancelHandle modelFetch_;
    bool fetchingModels_ = false;
    std::map<ChatProvider, CancelHandle> checks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

struct ChatSettingsSection {
    ChatSettingsModel* model = nullptr;
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
