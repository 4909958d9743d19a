#pragma once
// The Integrations section: each web service's key (saved together by one Save), the crypto ticker's choices, and
// the n8n workflow and Vercel project filters loaded with the saved credentials.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "App/Settings/SettingsSecrets.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;
class Defaults;
class Http;

struct IntegrationsSettingsEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    Http* http = nullptr;  // the filter lists' loads
    SettingsSecrets secrets;
    // The GitHub poller's nudges after a token change.
    std::function<void()> githubTriggerPulseNow;
    std::function<void(double maxAge)> githubRefreshActivityIfStale;
    // The crypto ticker reads its settings again.
    std::function<void()> cryptoSettingsChanged;
    std::function<void(std::string)> setStatus;
    // The settings view's life: answers that come later write nothing into it.
    std::weak_ptr<void> lifetime;
};

// The section's state for one settings view and what its controls do. Main thread only.
class IntegrationsSettingsModel final : public ObservableObject {
  public:
    // The nine service items, in the order Save writes them.
    static const std::vector<std::string>& serviceItems();

    explicit IntegrationsSettingsModel(IntegrationsSettingsEnvironment env);
    ~IntegrationsSettingsModel() override;
    IntegrationsSettingsModel(const IntegrationsSettingsModel&) = delete;
    IntegrationsSettingsModel& operator=(const IntegrationsSettingsModel&) = delete;

    // The fields being edited, by Keychain item, each from the cache when the model is made.
    std::map<std::string, std::string> fields;
    std::vector<std::string> n8nWorkflows, vercelProjects;
    bool loadingN8n = false, loadingVercel = false;
    bool saving = false;

    void edit(const std::function<void()>& change);

    // Writes the nine items as typed (an empty field removes its item), nudges GitHub when its token changed, and
    // has the crypto ticker read its settings again.
    void save();

    // The filter lists, read with the saved credentials (never the fields).
    void loadN8nWorkflows();
    void loadVercelProjects();
    // The names of an n8n answer ({"data":[…]} or a bare array) and of a Vercel one ({"projects":[…]}), sorted by
    // code point with duplicates kept.
    static std::vector<std::string> n8nNames(std::string_view body);
    static std::vector<std::string> vercelNames(std::string_view body);

    // The crypto box. Exchange and currency take effect at once; the coins only on Return or Save.
    std::string cryptoExchange() const;
    std::string cryptoCurrency() const;
    std::string cryptoCoins() const;
    bool cryptoAlert() const;
    double cryptoAlertPercent() const;
    void setCryptoExchange(const std::string& value);
    void setCryptoCurrency(const std::string& value);
    void setCryptoCoins(const std::string& text);
    void submitCryptoCoins();
    void setCryptoAlert(bool on);
    void setCryptoAlertPercent(double percent);
    // The whole number the alert's title shows.
    static long long alertPercentShown(double stored);

    const IntegrationsSettingsEnvironment& env() const { return env_; }

  private:
    bool live() const { return !env_.lifetime.expired(); }
    void status(std::string text);
    void fetchN8nWorkflows(std::vector<std::string> urls, std::string apiKey, size_t idx);

    IntegrationsSettingsEnvironment env_;
    std::vector<CancelHandle> requests_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The watched names of a filter: an empty set watches every item.
namespace integration_filter {
bool ticked(const std::set<std::string>& filter, const std::string& item);
// The set after a checkbox of `item` changed to `on`.
std::set<std::string> changed(const std::set<std::string>& filter, const std::vector<std::string>& items,
                              const std::string& item, bool on);
}  // namespace integration_filter

// A filter's row: its title, a load button (or a spinner), Clear while some names are picked, one checkbox per
// loaded item and how many are watched.
struct IntegrationFilterRow {
    std::string label;
    std::vector<std::string> items;
    ui::Binding<std::set<std::string>> filter;
    bool loading = false;
    std::function<void()> onLoad;
    std::string tag;  // names the row's parts in inspection

    ui::View body(ui::Context& ctx) const;
};

// The blocks of the section: the service boxes, the crypto box, and the Save button.
struct IntegrationsServiceBoxes {
    IntegrationsSettingsModel* model = nullptr;
    ui::View body(ui::Context& ctx) const;
};
struct IntegrationsCryptoBox {
    IntegrationsSettingsModel* model = nullptr;
    ui::View body(ui::Context& ctx) const;
};
struct IntegrationsSaveButton {
    IntegrationsSettingsModel* model = nullptr;
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
