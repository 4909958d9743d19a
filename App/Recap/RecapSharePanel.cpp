/*
 * Opens a single window with a week's rendered picture and wires its buttons to the clipboard, a
 * save dialog and the mail client. show() renders the picture once and puts it behind a shared
 * pointer that the view and the button actions hold together. It hands the view plain functions,
 * so body() reaches no host service itself. The window sits in one process-wide slot that
 * visible() reads and show() refills.
 */
#include "App/Recap/RecapSharePanel.h"

#include "App/Recap/RecapViews.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Host/FileDialogs.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/Pasteboard.h"
#include "Platform/Services/EmailClient.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

View RecapSharePanelView::body(Context& ctx) const {
    // Only drives the Copy button's label; it lives in view state so that setting it redraws the
    // button.
    auto copied = ctx.state<bool>(false);
    View preview = image ? View(Image::bitmap(image).resizable())
                               .scaledToFit()
                               .clipShape(RoundedRectangle(12, RoundedCornerStyle::continuous))
                               .shadow(ui::Color::black().opacity(0.3), 12, 0, 4)
                         : View(ZStack({RoundedRectangle(12, RoundedCornerStyle::continuous)
                                            .fill(ui::Color::hex("#141518")),
                                        ProgressView()}));
    // The button actions take copies, so a click does not depend on this view value still
    // existing.
    auto copyFn = copy;
    auto afterFn = after;
    const bool hasImage = static_cast<bool>(image);
    return VStack(16, HAlign::center,
                  {preview.frame(FrameLimits{.maxHeight = 380}).testTag("share.preview"),
                   HStack(10, VAlign::center,
                          {Button(
                               [copyFn, copied, afterFn, hasImage] {
                                   // Without a picture the click ends here, so the label cannot
                                   // claim "Copied!".
                                   if (!hasImage) return;
                                   if (copyFn) copyFn();
                                   copied.set(true);
                                   // The label goes back after 1.5 seconds; with no `after`
                                   // function it stays at "Copied!".
                                   if (afterFn) afterFn(1.5, [copied] { copied.set(false); });
                               },
                               Text::key(copied.get() ? "Copied!" : "Copy image"))
                               .buttonStyle(ButtonStyle::borderedProminent)
                               .testTag("share.copy"),
                           Button([f = save] { if (f) f(); }, Text::key("Save\u2026"))
                               .buttonStyle(ButtonStyle::bordered)
                               .testTag("share.save"),
                           share ? View(Button([f = share] { f(); }, Text::key("Share\u2026"))
                                            .buttonStyle(ButtonStyle::bordered)
                                            .testTag("share.share"))
                                 : View(EmptyView())})})
        .padding(20);
}

namespace RecapSharePanel {

namespace {

struct Open {
    std::unique_ptr<host::HostWindow> window;
    std::shared_ptr<const Bitmap> image;
};

// Kept for the rest of the process: a window destroyed after the application object at exit would crash it.
Open& open() {
    static Open* panel = new Open;
    return *panel;
}

}  // namespace

bool savePicture(const Bitmap& image, const std::string& path) {
    return image.savePNG(path);
}

void mailPicture(const Bitmap& image, EmailClient& client) {
    // The mail client may read the file after the handover: it stays in the cache folder.
    const std::filesystem::path file = Paths::cacheDir() / "yarvo-weekly-recap.png";
    // An error here is not looked at: if the folder is missing, the write below fails and is
    // logged.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!savePicture(image, file.string())) {
        appendAppLog("[Recap] the picture could not be written for sharing");
        return;
    }
    client.compose({"", L("recap.title"), "", file}, [](EmailHandover handover) {
        appendAppLog(handover.error ? "[Recap] sharing by mail failed: " + *handover.error
                                    : std::string("[Recap] picture handed to the mail client"));
    });
}

bool visible() {
    return open().window && open().window->isVisible();
}

void show(const WeeklySummary& summary, bool hideProjects) {
    Open& panel = open();
    // With a panel up, the given week and hideProjects are not used.
    if (visible()) {
        panel.window->makeKey();
        return;
    }
    auto picture = std::make_shared<Bitmap>(renderRecapShareImage(summary, hideProjects));
    std::shared_ptr<const Bitmap> image;
    // A picture without width or height counts as failed. `image` then stays null: the preview
    // shows the progress view, Copy and Save do nothing, and Share is left out.
    if (picture->width > 0 && picture->height > 0) image = picture;
    RecapSharePanelView view;
    view.image = image;
    // Each action holds its own reference, so the picture outlives a later change of panel.image.
    view.copy = [image] {
        if (image) host::SystemPasteboard::shared().setImage(*image);
    };
    view.save = [image] {
        if (!image) return;
        host::SavePanelOptions options;
        options.fileName = "yarvo-weekly-recap.png";
        options.allowedExtensions = {"png"};
        // When the dialog returns no path, nothing is written.
        if (auto path = host::runSavePanel(options)) savePicture(*image, *path);
    };
    // Sharing is mailing the picture: the desktop offers no other sharing service. Without a way to the user's mail
    // client the button is left out.
    if (image && EmailClient::shared().route() != EmailRoute::none) view.share = [image] { mailPicture(*image, EmailClient::shared()); };
    // The delayed step sets view state, so it has to run on the main loop.
    view.after = [](double seconds, std::function<void()> fn) { MainLoop::shared().postAfter(seconds, std::move(fn)); };
    // A hidden earlier panel is replaced: each new panel gets the week it was opened for.
    panel.window = std::make_unique<host::HostWindow>(host::HostWindow::Kind::titled);
    panel.image = image;
    panel.window->setTitle(L("recap.title"));
    panel.window->setResizable(false);
    panel.window->setRoot(View(view)
                              .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
                              .background(ui::Color::hex("#1C1D21")));
    // The preview is at most 380 high, so a 1080 × 1920 picture shows about 214 wide (380 × 1080 /
    // 1920) and fits this width with the 20 of padding. The size is set before centring, which
    // depends on it.
    panel.window->setFrame({0, 0, 440, 540});
    panel.window->center();
    panel.window->show();
    panel.window->makeKey();
}

}  // namespace RecapSharePanel

}  // namespace lf
