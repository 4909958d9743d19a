/*
 * Lays out the update card by testing which alternative the phase variant holds and filling a list
 * of rows for it. Small helpers build the texts and buttons, and a common frame at the end puts
 * the rows over the card background. The view keeps no progress of its own: what it shows comes
 * from phase and currentVersion, and its button callbacks come from actions.
 */
#include "App/Shell/UpdateCardView.h"

#include <algorithm>
#include <cmath>

#include "App/Overview/CardKit.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// A fraction of 0.125 becomes 12.5 and then 13; 1.2 gives 120.
long long UpdateCardView::percent(double fraction) {
    return static_cast<long long>(std::round(fraction * 100));
}

namespace {

const ui::Color kTitle = ui::Color::hex("#F1F2F4");
const ui::Color kGrey = ui::Color::hex("#8E939C");

// The text is verbatim because callers pass strings that are already localized, or a failure
// message that has no key.
View note(const std::string& text) {
    return Text::verbatim(text).font(Font::system(11)).foregroundColor(kGrey).lineLimit(2).fixedSize(false, true);
}

View heading(const std::string& text) {
    return Text::verbatim(text).font(Font::system(14, Weight::semibold)).foregroundColor(kTitle).lineLimit(1);
}

// The headline, when there is one, goes in front of the installed version on the same line, parted
// by a middle dot; without it the line holds the version text alone.
View header(const UpdateCardRelease& r, const std::string& current) {
    std::string sub = L("update.you-have %@", current);
    if (r.headline) sub = *r.headline + "  \u00B7  " + sub;
    return VStack(3, HAlign::leading,
                  {heading(L("update.title %@", r.version)).testTag("update.title"), note(sub).testTag("update.sub")});
}

View working(const std::string& key) {
    return HStack(7, VAlign::center, {ProgressView().scaleEffect(0.5).frame(16, 16), note(L(key))});
}

// Turns the one-argument answer callback into the argument-free action a button takes. The
// callback is copied, and an empty one makes the click do nothing instead of throwing
// bad_function_call.
std::function<void()> bind(const std::function<void(bool)>& fn, bool value) {
    return [fn, value] {
        if (fn) fn(value);
    };
}

View primary(const std::string& key, std::function<void()> action) {
    return View(PrimaryButton{L(key), true, std::nullopt, std::move(action)});
}

// Unlike primary, this does not look the title up itself: callers pass L(...) with verbatim true,
// or the bare "OK" with false.
View secondary(const std::string& title, bool verbatim, std::function<void()> action) {
    return View(SecondaryButton{title, verbatim, std::nullopt, std::move(action)});
}

}  // namespace

View UpdateCardView::body(Context&) const {
    using namespace update_phase;
    std::vector<View> rows;
    const auto& a = actions;
    auto row = [](std::vector<View> v) { return HStack(8, VAlign::center, std::move(v)); };
    if (auto* p = std::get_if<Available>(&phase)) {
        rows = {header(p->release, currentVersion),
                row({primary("update.now", [] {}), secondary(L("update.whats-new"), true, a.openReleasePage),
                     secondary(L("update.later"), true, a.later)})};
    } else if (auto* p = std::get_if<Downloading>(&phase)) {
        // The bar's value is clamped but the number below it is not: a fraction of 1.2 fills the
        // bar and reads 120 %.
        rows = {header(p->release, currentVersion),
                ProgressView(std::clamp(p->fraction, 0.0, 1.0))
                    .foregroundColor(ui::Color::hex("#34D399"))
                    .frame(FrameLimits{.maxWidth = 260})
                    .testTag("update.progress"),
                note(L("update.downloading") + "  " + std::to_string(percent(p->fraction)) + " %")
                    .testTag("update.percent")};
    } else if (auto* p = std::get_if<Verifying>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.verifying")};
    } else if (auto* p = std::get_if<Installing>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.installing")};
    } else if (auto* p = std::get_if<Relaunching>(&phase)) {
        rows = {header(p->release, currentVersion), working("update.relaunching")};
    } else if (auto* p = std::get_if<Manual>(&phase)) {
        rows = {header(p->release, currentVersion), note(L("update.manual")),
                row({primary("update.open-github", a.openReleasePage), secondary("OK", false, a.dismiss)})};
    } else if (auto* p = std::get_if<Failed>(&phase)) {
        // The heading names no version here, although the phase carries the release; the message
        // explains the failure.
        rows = {heading(L("update.failed")), note(p->message).testTag("update.message"),
                row({primary("update.open-github", a.openReleasePage), secondary("OK", false, a.dismiss)})};
    } else if (std::holds_alternative<Idle>(phase)) {
        rows = {heading(L("update.up-to-date")).testTag("update.heading"),
                secondary("OK", false, a.dismiss).testTag("update.ok")};
    } else {
        // Asking is the one alternative left for this branch. A phase added to the variant without
        // its own test would land here and show the question.
        rows = {heading(L("update.ask.title")), note(L("update.ask.body")),
                row({primary("update.ask.yes", bind(a.answer, true)),
                     secondary(L("update.ask.no"), true, bind(a.answer, false))})};
    }
    return ZStack(
        {View(CardBackground{}), VStack(6, HAlign::leading, std::move(rows))
                                     .padding(EdgeInsets{4, 116, 4, 16})
                                     .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})});
}

}  // namespace lf
