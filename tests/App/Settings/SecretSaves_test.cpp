// Every settings section that saves a secret, over a keyring that refuses every write: each shows the failure where
// the save was made, and the value stored before stays the one in use.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/PortfolioController.h"
#include "App/Crypto/PortfolioSettingsSection.h"
#include "App/Settings/ChatSettings.h"
#include "App/Settings/IntegrationsSettings.h"
#include "App/Settings/VoiceSettingsSection.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"
#include "App/WhatsApp/WhatsAppViews.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "SettingsRig.h"
#include "support/LoopbackHttpServer.h"
#include "support/ViewHarness.h"

using namespace lf;

namespace {

// Where a section shows a failed save: the settings window's status line, or a line of its own.
std::optional<std::string> textOf(ui::ViewGraph& graph, ui::Size size, const std::string& tag) {
    for (const auto& f : graph.inspect(size))
        if (f.tag == tag) return f.text;
    return std::nullopt;
}

struct Section {
    const char* name;
    std::string item;
    // Types "new" over the stored value through the section's own controls and saves; what the section then shows.
    std::function<std::optional<std::string>(test::SettingsRig&)> saveNew;
};

std::optional<std::string> saveInChat(test::SettingsRig& rig) {
    ChatSettingsEnvironment e;
    e.state = rig.state.get();
    e.http = &rig.http;
    e.secrets = rig.secrets();
    e.setStatus = rig.statusSink();
    e.lifetime = rig.view;
    ChatSettingsModel m(std::move(e));
    m.keys["google-api-key"] = "new";
    m.saveKey("google-api-key");
    if (!rig.waitStatus(1)) return std::nullopt;
    return rig.status;
}

std::optional<std::string> saveInIntegrations(test::SettingsRig& rig) {
    IntegrationsSettingsEnvironment e;
    e.state = rig.state.get();
    e.defaults = &rig.defaults;
    e.http = &rig.http;
    e.secrets = rig.secrets();
    e.setStatus = rig.statusSink();
    e.lifetime = rig.view;
    IntegrationsSettingsModel m(std::move(e));
    m.fields["vercel-token"] = "new";
    m.save();
    if (!rig.waitStatus(1)) return std::nullopt;
    return rig.status;
}

std::optional<std::string> saveInVoice(test::SettingsRig& rig) {
    VoiceSettingsEnvironment e;
    e.defaults = &rig.defaults;
    e.secrets = rig.secrets();
    e.setStatus = rig.statusSink();
    e.lifetime = rig.view;
    VoiceSettingsModel m(std::move(e));
    m.elevenKeyDraft = "new";
    m.saveElevenKey();
    if (!rig.waitStatus(1)) return std::nullopt;
    EXPECT_EQ(m.elevenKeyDraft, "new") << "the typed key stays for another try";
    return rig.status;
}

// The exchange sheet stores only what the exchange's live check accepts: a loopback Binance accepts it.
std::optional<std::string> saveInPortfolio(test::SettingsRig& rig) {
    test::LoopbackHttpServer binance;
    binance.server().Get("/api/v3/account", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"balances":[]})", "application/json");
    });
    binance.start();
    Http::setHostOverride(std::string(CryptoHosts::binanceApi), binance.baseUrl());
    PortfolioController portfolio(
        PortfolioEnvironment{rig.state.get(), rig.keychain.get(), &rig.defaults, &rig.http, &rig.loop});
    int dismissed = 0;
    test::HostedView v(rig.loop, [&] { return ui::View(AddExchangeSheet{&portfolio, {}, [&] { ++dismissed; }}); },
                     {360, 330});
    for (const auto& [tag, text] :
         {std::pair{"portfolio.sheet.key", "new"}, {"portfolio.sheet.secret", "new-secret"}}) {
        EXPECT_TRUE(v.click(tag)) << tag;
        v.graph.insertText(text);
        v.refresh();
    }
    EXPECT_TRUE(v.click("portfolio.sheet.save"));
    const bool shown = rig.loop.runUntil([&] {
        v.refresh();
        return v.has("portfolio.sheet.error");
    });
    Http::clearHostOverrides();
    EXPECT_EQ(dismissed, 0) << "the sheet stays open with what was typed";
    if (!shown) return std::nullopt;
    return v.text("portfolio.sheet.error");
}

std::optional<std::string> saveInWhatsApp(test::SettingsRig& rig) {
    rig.defaults.setBool("whatsappEnabled", true);  // the section's settings show only then
    NotificationCenter center;
    WhatsAppEnvironment env;
    env.state = rig.state.get();
    env.defaults = &rig.defaults;
    env.keychain = rig.keychain.get();
    env.loop = &rig.loop;
    env.notifications = &center;
    env.http = &rig.http;
    WhatsAppController controller(std::move(env));
    WhatsAppGOWAInstaller installer(
        WhatsAppGOWAInstallerEnvironment{&rig.defaults, rig.keychain.get(), &rig.loop, &rig.http, {}, {}, {}});
    const ui::Size size{520, 1100};
    test::ViewHarness h(
        [&] {
            return ui::View(WhatsAppSettingsSection{&controller, &installer, rig.state.get(), &rig.defaults,
                                                    rig.keychain.get()});
        },
        size);
    EXPECT_TRUE(h.click("whatsapp.advanced"));
    EXPECT_TRUE(h.click("whatsapp.url"));
    h.type("-new");
    EXPECT_TRUE(h.click("whatsapp.save"));
    return textOf(h.graph, size, "whatsapp.save-error");
}

}  // namespace

TEST(SecretSaves, EverySectionShowsARefusedSaveAndKeepsTheStoredValueInUse) {
    const std::vector<Section> sections = {
        {"chat", "google-api-key", saveInChat},
        {"integrations", "vercel-token", saveInIntegrations},
        {"voice", "elevenlabs-api-key", saveInVoice},
        {"portfolio exchange", "portfolio-binance-key", saveInPortfolio},
        {"whatsapp", "whatsapp-url", saveInWhatsApp},
    };
    for (const Section& s : sections) {
        SCOPED_TRACE(s.name);
        test::Items stored{{s.item, "old"}};
        if (s.item == "portfolio-binance-key") stored["portfolio-binance-secret"] = "old-secret";
        test::SettingsRig rig(stored);
        rig.backend->refuse = true;
        const std::optional<std::string> shown = s.saveNew(rig);
        rig.settle();
        EXPECT_TRUE(shown) << "no failure shown";
        EXPECT_EQ(shown.value_or("").rfind("\u274C ", 0), 0u) << shown.value_or("");
        EXPECT_NE(shown.value_or("").find(s.item), std::string::npos) << shown.value_or("");
        // What every reader of the item gets, and what the keyring holds.
        EXPECT_EQ(rig.keychain->get(s.item), "old");
        EXPECT_EQ(rig.backend->items().at(s.item), "old");
        if (s.item == "portfolio-binance-key") {
            EXPECT_EQ(rig.keychain->get("portfolio-binance-secret"), "old-secret");
        }
    }
}
