#include "App/Settings/ServiceSettingsSections.h"

#include "App/Settings/ChatSettings.h"
#include "App/Settings/SettingsView.h"

namespace lf {

namespace {

SettingsSecrets secretsOf(const ServiceSettingsEnvironment& env) {
    SettingsSecrets s;
    s.store = env.keychain ? env.keychain() : nullptr;
    s.loop = env.loop;
    s.runInBackground = env.runInBackground;
    return s;
}

}  // namespace

void addServiceSettingsSections(SettingsSections& sections, const ServiceSettingsEnvironment& env) {
    sections.addBlock("chat", 0, [env](SettingsSession& session) {
        SettingsSession* s = &session;
        auto& model = session.slot<ChatSettingsModel>("chat", [&env, s] {
            ChatSettingsEnvironment c;
            c.state = env.state;
            c.http = env.http;
            c.secrets = secretsOf(env);
            c.fetchAnthropicModels = env.fetchAnthropicModels;
            c.setStatus = [s](std::string text) { s->setStatus(std::move(text)); };
            c.lifetime = s->lifetime();
            return std::make_unique<ChatSettingsModel>(std::move(c));
        });
        return ui::View(ChatSettingsSection{&model});
    });
}

}  // namespace lf
