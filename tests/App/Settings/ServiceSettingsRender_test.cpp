// The chat, integrations and voice sections drawn whole in the settings window, saved as PNG for a person to look
// at, with the facts a reader would check on them.
#include <gtest/gtest.h>

#include "App/Settings/IntegrationsSettings.h"
#include "App/Settings/ServiceSettingsSections.h"
#include "App/Settings/SettingsView.h"
#include "Platform/UI/Render.h"
#include "SettingsRig.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;

namespace {

struct Engine final : ObservableObject {
    Published<bool> on{false, this};
};

struct Window : test::SettingsRig {
    Engine engine;
    SettingsSections sections;
    std::unique_ptr<SettingsSession> session;
    std::unique_ptr<test::ViewHarness> view;

    explicit Window(test::Items items = {}, Size size = {780, 1400}) : SettingsRig(std::move(items)) {
        ServiceSettingsEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.loop = &loop;
        e.http = &http;
        e.keychain = [this] { return keychain.get(); };
        e.runInBackground = [this](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
        e.voice = [this] {
            VoiceSettingsEnvironment v;
            v.engine = &engine;
            v.enabled = [this] { return engine.on.get(); };
            v.setEnabled = [this](bool on) { engine.on = on; };
            v.permissionsGranted = [] { return true; };
            v.voiceName = [](const std::string&, const std::string&) { return std::string("English (America)"); };
            return v;
        };
        addServiceSettingsSections(sections, e);
        session = std::make_unique<SettingsSession>(defaults, sections);
        SettingsSession* s = session.get();
        view = std::make_unique<test::ViewHarness>([s] { return View(SettingsView{s, std::nullopt}); }, size);
    }
    void save(const std::string& name) {
        Bitmap png = view->graph.render(view->size, 2);
        std::filesystem::create_directories(test::artifactsDir() / "settings");
        EXPECT_TRUE(png.savePNG(test::artifactsDir() / "settings" / (name + ".png")));
    }
    // Whether some pixel of the tagged view is drawn red.
    bool redIn(const std::string& tag) {
        Rect r = view->frame(tag);
        Bitmap png = view->graph.render(view->size, 1);
        for (double x = r.minX(); x < r.maxX(); x += 1)
            for (double y = r.minY(); y < r.maxY(); y += 1) {
                ui::Color c = png.at(x, y);
                if (c.red > 0.8 && c.green < 0.4 && c.blue < 0.4) return true;
            }
        return false;
    }
};

}  // namespace

TEST(ServiceSettingsRender, ChatWithAConnectedServerAndARefusedKey) {
    Window w(test::Items{{"anthropic-api-key", "sk-ant-1"}});
    w.state->lmstudioServerURL = "http://127.0.0.1:1234";
    w.view->click("sidebar.chat");
    EXPECT_EQ(w.session->storedSection(), "chat");
    // The three boxes one below the other; the LM Studio server shows connected, Ollama its field.
    EXPECT_LT(w.view->frame("chat.anthropic").maxY(), w.view->frame("chat.providers").minY());
    EXPECT_LT(w.view->frame("chat.providers").maxY(), w.view->frame("chat.local").minY());
    EXPECT_GT(w.view->frame("chat.lmstudio.connected").width, 0);
    EXPECT_GT(w.view->frame("chat.ollama.url").width, 100);
    w.save("chat");

    // A key the keyring refuses: the click returns at once and the status line turns red once the keyring answers.
    w.backend->refuse = true;
    w.view->click("chat.save.google-api-key");
    w.settle();
    w.view->graph.inspect(w.view->size);
    EXPECT_TRUE(SettingsSession::isFailure(w.session->statusMessage())) << w.session->statusMessage();
    EXPECT_TRUE(w.redIn("settings.status"));
    w.save("chat-refused");
}

TEST(ServiceSettingsRender, IntegrationsWithALoadedFilter) {
    Window w(test::Items{{"github-token", "ghp_1"}, {"n8n-url", "https://n8n.example.test"}}, {780, 1500});
    w.state->vercelProjectFilter = {"web"};
    w.view->click("sidebar.integrations");
    EXPECT_EQ(w.session->storedSection(), "integrations");
    // The seven service boxes in order, then the crypto box, then Save.
    const std::vector<std::string> order = {"integrations.resend", "integrations.n8n",    "integrations.vercel",
                                            "integrations.github", "integrations.stripe", "integrations.calcom",
                                            "integrations.notion", "integrations.crypto", "integrations.save"};
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(w.view->frame(order[i - 1]).maxY(), w.view->frame(order[i]).minY()) << order[i];
    // A stored project filter before any load: Clear beside "Load list", no boxes.
    EXPECT_GT(w.view->frame("integrations.vercel.filter.clear").width, 0);
    auto* m = &w.session->slot<IntegrationsSettingsModel>("integrations", [] {
        return std::unique_ptr<IntegrationsSettingsModel>();
    });
    m->edit([&] { m->n8nWorkflows = {"Deploy", "Nightly backup", "invoices"}; });
    w.state->n8nWorkflowFilter = {"Deploy", "invoices"};
    w.view->graph.inspect(w.view->size);
    EXPECT_GT(w.view->frame("integrations.n8n.filter.count").width, 0);
    w.save("integrations");
}

TEST(ServiceSettingsRender, VoiceWithEachEngine) {
    Window w(test::Items{{"anthropic-api-key", "sk"}}, {780, 1100});
    w.view->click("sidebar.voice");
    EXPECT_EQ(w.session->storedSection(), "voice");
    EXPECT_LT(w.view->frame("voice.command").maxY(), w.view->frame("voice.languages").minY());
    EXPECT_LT(w.view->frame("voice.languages").maxY(), w.view->frame("voice.output").minY());
    EXPECT_GT(w.view->frame("voice.pitch").width, 50);
    w.save("voice-system");
    w.defaults.setString("voiceTTSEngine", "elevenlabs");
    w.session->objectWillChange().send();
    w.view->graph.inspect(w.view->size);
    EXPECT_GT(w.view->frame("voice.eleven-key").width, 50);
    w.save("voice-elevenlabs");
}
