#include "App/Settings/StandardSettingsSections.h"

#include "App/Settings/ShortcutsSettingsView.h"

namespace lf {

void addStandardSettingsSections(SettingsSections& sections, const SettingsEnvironment& env) {
    sections.addBlock("shortcuts", 0, [env](SettingsSession&) {
        return ui::View(ShortcutsSettingsView{env.hotKeys, env.defaults});
    });
}

}  // namespace lf
