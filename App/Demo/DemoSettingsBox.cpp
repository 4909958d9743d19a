/*
 * Draws the demo box from the engine's isActive and observes the engine, so that the button's
 * label follows when the demo starts or stops.
 */
#include "App/Demo/DemoSettingsBox.h"

#include "App/Demo/DemoEngine.h"
#include "App/Settings/SettingsView.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

View DemoSettingsBox::body(Context& ctx) const {
    ctx.observe(*engine);
    DemoEngine* e = engine;
    const bool on = e->isActive.get();
    return settings_style::groupBox(
        "demo.groupbox.title",
        {settings_style::caption("demo.description"),
         Button(
             [e] {
                 // Read again at the click instead of using the value from drawing, so the click
                 // acts on the present state. The action holds a plain pointer, so the engine must
                 // outlive the button.
                 if (e->isActive.get())
                     e->stop();
                 else
                     e->start();
             },
             lf::ui::Text::verbatim(L(on ? "demo.stop" : "demo.start")).font(Font::system(12)))
             .buttonStyle(ButtonStyle::bordered)
             .fixedSize()
             .testTag("general.demo")});
}

}  // namespace lf
