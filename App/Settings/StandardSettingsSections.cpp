/*
 * Registers four settings blocks, each as a function that builds its view from a session. General
 * and agents take their models from session slots and report status text through that session;
 * active pills and shortcuts are built from the environment alone. Each block captures its own
 * copy of the environment, so the caller's struct may go away after registration, but the objects
 * its pointers name must outlive the blocks.
 */
#include "App/Settings/StandardSettingsSections.h"

#include "App/Installers/HookInstallers.h"
#include "App/Settings/ActivePillsSettings.h"
#include "App/Settings/AgentsSettings.h"
#include "App/Settings/SettingsView.h"
#include "App/Settings/ShortcutsSettingsView.h"
#include "App/State/AppState.h"

namespace lf {

void addStandardSettingsSections(SettingsSections& sections, const SettingsEnvironment& env) {
    sections.addBlock("general", 0, [env](SettingsSession& session) {
        SettingsSession* s = &session;
        auto& model = session.slot<GeneralSettingsModel>("general", [&env, s] {
            // The shared state, defaults and hot keys overwrite whatever env.general carries, so
            // all sections work on the same objects.
            GeneralSettingsEnvironment g = env.general;
            g.state = env.state;
            g.defaults = env.defaults;
            g.hotKeys = env.hotKeys;
            return std::make_unique<GeneralSettingsModel>(std::move(g),
                                                          [s](std::string text) { s->setStatus(std::move(text)); });
        });
        return ui::View(GeneralSettingsSection{&model});
    });
    sections.addBlock("activepills", 0, [env](SettingsSession&) {
        ActivePillsEnvironment p;
        p.state = env.state;
        p.defaults = env.defaults;
        p.agentInstalled = [](const std::string& agent) { return HookInstallers::installedByName(agent); };
        p.spotifyInstalled = env.spotifyInstalled;
        p.keychainGet = env.keychainGet;
        return ui::View(ActivePillsSection{p});
    });
    sections.addBlock("agents", 0, [env](SettingsSession& session) {
        SettingsSession* s = &session;
        auto& model = session.slot<AgentsSettingsModel>("agents", [&env, s] {
            AgentsSettingsModel::Environment e;
            e.state = env.state;
            e.defaults = env.defaults;
            e.loop = env.loop;
            e.runInBackground = env.runInBackground;
            // Keeps a plain pointer to the session, so the model must not report after the session
            // is gone.
            e.setStatus = [s](std::string text) { s->setStatus(std::move(text)); };
            // Dereferenced without a test: installers must be set before this block is built.
            return std::make_unique<AgentsSettingsModel>(AgentInstallerPorts::of(*env.installers), std::move(e));
        });
        return ui::View(AgentsSettingsSection{&model, env.state, env.desktopChatBox,
                                              HookInstallers::hookScriptPath().string()});
    });
    sections.addBlock("shortcuts", 0, [env](SettingsSession&) {
        return ui::View(ShortcutsSettingsView{env.hotKeys, env.defaults});
    });
}

void settingsAppeared(const SettingsEnvironment& env) {
    env.state->planRelayInstalled = HookInstallers::statusLineInstalled();
}

}  // namespace lf
