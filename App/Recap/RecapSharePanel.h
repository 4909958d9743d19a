#pragma once
// The share panel of a week: the 1080 × 1920 picture as a preview, Copy (the clipboard), Save (a PNG file) and
// Share, which mails the picture through the user's mail client (shown only where the desktop has a way to one).
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Recap/RecapStore.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf {

class EmailClient;

// The panel's content: the picture and its three buttons. The actions are the panel's.
struct RecapSharePanelView {
    std::shared_ptr<const ui::Bitmap> image;  // none: the picture could not be made
    std::function<void()> copy, save;
    std::function<void()> share;  // none: no Share button
    std::function<void(double, std::function<void()>)> after;  // runs a step later on the main loop

    ui::View body(ui::Context& ctx) const;
};

namespace RecapSharePanel {
// Brings the visible panel to the front as it is, or opens a new one with a new picture of the week.
void show(const WeeklySummary& summary, bool hideProjects);
// Whether a panel shows (tests and the end-to-end run read it).
bool visible();
// Writes the picture as a PNG file; false when it could not be written.
bool savePicture(const ui::Bitmap& image, const std::string& path);
// Writes the picture to the cache folder and hands it to the mail client as an attachment of a new mail.
void mailPicture(const ui::Bitmap& image, EmailClient& client);
}  // namespace RecapSharePanel

}  // namespace lf
