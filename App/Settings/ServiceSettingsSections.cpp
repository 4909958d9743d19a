/*
 * Turns one environment into settings blocks and, later, into the models behind them. Registering
 * makes no model: a block carries its own copy of the environment, and its first draw in a session
 * makes the model in one of that session's slots. Later draws find the same model; a new session
 * starts with new ones. Models get a status callback into their session and its lifetime token, by
 * which late work can tell that the session has gone.
 */
#include "App/Settings/ServiceSettingsSections.h"

#include "App/Settings/ChatSettings.h"
#include "App/Settings/IntegrationsSettings.h"
#include "App/Settings/SettingsView.h"

namespace lf {

namespace {

// The keychain function is called when a model is made, not at registration, because the store
// comes from a later launch step. An unset function leaves the store null: reads then find nothing
// and writes are reported as failed.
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
        // The reference to env has to last only for this call, since slot runs the maker at once
        // or not at all.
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

    // The service boxes first, then the crypto box; the portfolio (25) and WhatsApp (30) blocks come between it and
    // the Save button, which writes only the service keys.
    auto integrations = [env](SettingsSession& session) -> IntegrationsSettingsModel& {
        SettingsSession* s = &session;
        // The three blocks below share this slot, so the boxes and the Save button work on one
        // model, made by whichever is drawn first.
        return session.slot<IntegrationsSettingsModel>("integrations", [&env, s] {
            IntegrationsSettingsEnvironment i;
            i.state = env.state;
            i.defaults = env.defaults;
            i.http = env.http;
            i.secrets = secretsOf(env);
            i.githubTriggerPulseNow = env.githubTriggerPulseNow;
            i.githubRefreshActivityIfStale = env.githubRefreshActivityIfStale;
            i.cryptoSettingsChanged = env.cryptoSettingsChanged;
            i.setStatus = [s](std::string text) { s->setStatus(std::move(text)); };
            i.lifetime = s->lifetime();
            return std::make_unique<IntegrationsSettingsModel>(std::move(i));
        });
    };
    sections.addBlock("integrations", 10, [integrations](SettingsSession& session) {
        return ui::View(IntegrationsServiceBoxes{&integrations(session)});
    });
    sections.addBlock("integrations", 20, [integrations](SettingsSession& session) {
        return ui::View(IntegrationsCryptoBox{&integrations(session)});
    });
    sections.addBlock("integrations", 40, [integrations](SettingsSession& session) {
        return ui::View(IntegrationsSaveButton{&integrations(session)});
    });

    // Tested once, at registration: without a voice function no block is added here. The function
    // itself runs when the model is made, and the members set after it replace what it returned
    // for them.
    if (env.voice)
        sections.addBlock("voice", 0, [env](SettingsSession& session) {
            SettingsSession* s = &session;
            auto& model = session.slot<VoiceSettingsModel>("voice", [&env, s] {
                VoiceSettingsEnvironment v = env.voice();
                v.defaults = env.defaults;
                v.secrets = secretsOf(env);
                v.setStatus = [s](std::string text) { s->setStatus(std::move(text)); };
                v.lifetime = s->lifetime();
                return std::make_unique<VoiceSettingsModel>(std::move(v));
            });
            return ui::View(VoiceSettingsSection{&model});
        });
}

}  // namespace lf
