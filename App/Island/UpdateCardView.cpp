/*
 * Maps the updater's current phase to the rows of the card. body() observes the updater, tests the
 * phase variant one alternative after another and builds the rows from the small helpers above it,
 * then wraps them in one common frame. The view keeps no state of its own, so what it shows
 * follows from the phase and the current version. While a download, check, installation or
 * relaunch is under way there are no buttons.
 */
#include "App/Island/UpdateCardView.h"

#include <algorithm>
#include <cmath>

#include "App/Overview/CardKit.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// Rounds to the nearest whole number rather than cutting off: 0.125 becomes 12.5 and then 13.
long long UpdateCardView::percent(double fraction) {
    return static_cast<long long>(std::round(fraction * 100));
}

namespace {

const ui::Color kTitle = ui::Color::hex("#F1F2F4");
const ui::Color kGrey = ui::Color::hex("#8E939C");

// Wraps to at most two lines; the width follows the card while the height is the text's own, so a
// second line is not squeezed away.
View note(const std::string& text) {
    return Text::verbatim(text).font(Font::system(11)).foregroundColor(kGrey).lineLimit(2).fixedSize(false, true);
}

View heading(const std::string& text) {
    return Text::verbatim(text).font(Font::system(14, Weight::semibold)).foregroundColor(kTitle).lineLimit(1);
}

// The headline is optional. With one, the second line reads headline, middle dot, installed
// version; without one, just the installed version.
View header(const MacUpdate::Release& r, const std::string& current) {
    std::string sub = L("update.you-have %@", current);
    if (r.headline) sub = *r.headline + "  \u00B7  " + sub;
    return VStack(3, HAlign::leading,
                  {heading(L("update.title %@", r.version)).testTag("update.title"), note(sub).testTag("update.sub")});
}

View working(const std::string& key) {
    return HStack(7, VAlign::center, {ProgressView().scaleEffect(0.5).frame(16, 16), note(L(key))});
}

// Looks the key up itself, unlike secondary(), so pass a key here and not a finished text.
View primary(const std::string& key, std::function<void()> action) {
    return View(PrimaryButton{L(key), true, std::nullopt, std::move(action)});
}

// The flag says whether the title is final. Results of L() go in with true so that they are not
// looked up a second time; a bare "OK" goes in with false.
View secondary(const std::string& title, bool verbatim, std::function<void()> action) {
    return View(SecondaryButton{title, verbatim, std::nullopt, std::move(action)});
}

}  // namespace

View UpdateCardView::body(Context& ctx) const {
    using P = MacUpdater;
    MacUpdater* u = updater;
    ctx.observe(*u);
    // Refers to the value inside the updater, and the p pointers below point into it. They serve
    // only while the rows are built, so the button closures capture u instead.
    const MacUpdater::Phase& phase = u->phase.get();
    const std::string currentVersion = MacUpdater::currentVersion();
    // The closures copy the bare updater pointer, so the updater must not be null and has to
    // outlive the buttons made here.
    std::function<void()> later = [u] { u->later(); }, dismiss = [u] { u->dismiss(); },
                          openReleasePage = [u] { u->openReleasePage(); };
    std::vector<View> rows;
    auto row = [](std::vector<View> v) { return HStack(8, VAlign::center, std::move(v)); };
    if (auto* p = std::get_if<P::Available>(&phase)) {
        rows = {header(p->release, currentVersion),
                row({primary("update.now", [] {}), secondary(L("update.whats-new"), true, openReleasePage),
                     secondary(L("update.later"), true, later).testTag("update.later")})};
    } else if (auto* p = std::get_if<P::Downloading>(&phase)) {
        // The bar is held to 0 to 1 but the number is not: a fraction of 1.04 draws a full bar
        // beside "104 %".
        rows = {header(p->release, currentVersion),
                ProgressView(std::clamp(p->fraction, 0.0, 1.0))
                    .foregroundColor(ui::Color::hex("#34D399"))
                    .frame(FrameLimits{.maxWidth = 260})
                    .testTag("update.progress"),
                note(L("update.downloading") + "  " + std::to_string(percent(p->fraction)) + " %")
                    .testTag("update.percent")};
    } else if (auto* p = std::get_if<P::Verifying>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.verifying")};
    } else if (auto* p = std::get_if<P::Installing>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.installing")};
    } else if (auto* p = std::get_if<P::Relaunching>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.relaunching")};
    } else if (auto* p = std::get_if<P::Manual>(&phase)) {
        rows = {header(p->release, currentVersion), note(L("update.manual")),
                row({primary("update.open-github", openReleasePage), secondary("OK", false, dismiss)})};
    } else if (auto* p = std::get_if<P::Failed>(&phase)) {
        // This phase is shown with a plain heading and its own message, without the release header
        // the other update phases use.
        rows = {heading(L("update.failed")), note(p->message).testTag("update.message"),
                row({primary("update.open-github", openReleasePage), secondary("OK", false, dismiss)})};
    } else if (std::holds_alternative<P::Idle>(phase)) {
        // Idle is worded as "up to date", so it also serves as the answer to a check that found
        // nothing.
        rows = {heading(L("update.up-to-date")).testTag("update.heading"),
                secondary("OK", false, dismiss).testTag("update.ok")};
    } else {
        // Takes whichever alternative is not tested above and shows the yes/no question. A phase
        // added to the updater would land here until it gets a branch of its own.
        rows = {heading(L("update.ask.title")), note(L("update.ask.body")),
                row({primary("update.ask.yes", [u] { u->answer(true); }).testTag("update.ask.yes"),
                     secondary(L("update.ask.no"), true, [u] { u->answer(false); }).testTag("update.ask.no")})};
    }
    return ZStack(
        {View(CardBackground{}), VStack(6, HAlign::leading, std::move(rows))
                                     .padding(EdgeInsets{4, 116, 4, 16})
                                     .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})});
}

}  // namespace lf
