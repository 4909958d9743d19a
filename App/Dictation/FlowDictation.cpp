/*
 * Runs a dictation from the key press to the pasted text. Key events and the pill's buttons move
 * the phase in logic_, and begin(), finish() and abort() carry out what the phase asks for. Each
 * recording is a Listen shared by current_ and the coroutines working on it, so one can still be
 * finishing after current_ has moved on. finishTask() waits for the start to complete, takes the
 * recognised text through FlowStore and FlowCleanup, records it and pastes it. Since the object
 * can be destroyed or the recording cancelled during an await, alive_ and cancelled are tested
 * again afterwards.
 */
#include "App/Dictation/FlowDictation.h"

#include "App/Dictation/FlowCleanup.h"
#include "App/Dictation/FlowLanguages.h"
#include "App/Dictation/FlowPaste.h"
#include "App/Dictation/FlowStore.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/Workspace.h"
#include "Platform/Services/DictationKeyEvents.h"

namespace lf {

// handle() compares an event with both this code and the bit from flowKeyFlag(), so the two tables
// must change together. The return after the switch covers a value outside the enumerators.
std::uint16_t flowKeyCode(FlowKey key) {
    switch (key) {
        case FlowKey::rightOption:
            return 61;
        case FlowKey::rightCommand:
            return 54;
        case FlowKey::rightControl:
            return 62;
        case FlowKey::fn:
            return 63;
    }
    return 61;
}

// The bit is set in an event's flags while the key is held, which is how handle() tells a press
// from a release.
std::uint64_t flowKeyFlag(FlowKey key) {
    switch (key) {
        case FlowKey::rightOption:
            return 0x40;
        case FlowKey::rightCommand:
            return 0x10;
        case FlowKey::rightControl:
            return 0x2000;
        case FlowKey::fn:
            return 0x800000;
    }
    return 0x40;
}

std::string flowKeyLabel(FlowKey key) {
    // The names printed on Linux keyboards: the modifier symbols of other systems mean nothing on them.
    switch (key) {
        case FlowKey::rightOption:
            return L("flow.key-right %@", std::string("Alt"));
        case FlowKey::rightCommand:
            return L("flow.key-right %@", std::string("Super"));
        case FlowKey::rightControl:
            return L("flow.key-right %@", std::string("Ctrl"));
        case FlowKey::fn:
            return L("flow.key-fn");
    }
    return {};
}

// An unavailable key can still be selected; the handlers of isEnabled and key then announce the
// problem instead of refusing the choice.
bool flowKeyAvailable(FlowKey key) {
    return key != FlowKey::fn;
}

static Installed<FlowDictation> gDictation("FlowDictation");

Installed<FlowDictation>& FlowDictation::installed() {
    return gDictation;
}
FlowDictation& FlowDictation::shared() {
    return gDictation.get();
}

FlowDictation::FlowDictation(FlowDictationServices services) : s_(std::move(services)) {
    // Stored values are loaded before the didSet handlers below are installed, so loading neither
    // writes the defaults back nor starts monitoring.
    isEnabled.setSilently(s_.defaults->boolValue("flowDictationEnabled", false));
    // Right Alt, unless the layout makes it AltGr: then it types characters, and right Ctrl, which types none, is
    // the key.
    rightAltIsAltGr_ = s_.keys && s_.keys->rightAltIsAltGr();
    key.setSilently(fromRaw<FlowKey>(s_.defaults->stringValue("flowDictationKey"))
                        .value_or(rightAltIsAltGr_ ? FlowKey::rightControl : FlowKey::rightOption));
    const auto edge = s_.defaults->stringValue("flowPillEdge");
    pillEdge.setSilently(edge == "left" ? FlowDictationPill::Edge::left : edge == "right" ? FlowDictationPill::Edge::right : FlowDictationPill::Edge::bottom);
    // The argument false only looks; true may also put the question to the user, so it is kept for
    // moments when the user has just acted or a paste was refused.
    trusted.setSilently(s_.checkTrust ? s_.checkTrust(false) : false);

    s_.pill->setEdge(*pillEdge);
    s_.pill->setKeyLabel(flowKeyLabel(*key));
    std::weak_ptr<bool> weak = alive_;
    // The pill may hold these callbacks longer than this object lives. Each one tests the shared
    // flag before using the pointer, and does nothing once the flag is false or gone.
    auto guard = [weak, this](auto fn) {
        return [weak, this, fn] {
            if (auto a = weak.lock(); a && *a) fn(this);
        };
    };
    FlowDictationPill::Actions actions;
    actions.dictate = guard([](FlowDictation* d) { d->startHandsFree(); });
    actions.finishDictation = guard([](FlowDictation* d) {
        // The button acts only on a hands-free recording; a held one ends with the release of its
        // key.
        if (!d->logic_.isLocked()) return;
        d->logic_.phase = FlowKeyLogic::Idle{};
        d->finish();
    });
    actions.cancelDictation = guard([](FlowDictation* d) {
        d->logic_.phase = FlowKeyLogic::Idle{};
        d->abort();
    });
    actions.toggleNote = guard([](FlowDictation* d) {
        if (d->s_.toggleNote) d->s_.toggleNote();
    });
    actions.openHub = guard([](FlowDictation* d) {
        if (d->s_.openHub) d->s_.openHub();
    });
    s_.pill->setActions(std::move(actions));

    isEnabled.setDidSet([this](const bool&) {
        s_.defaults->setBool("flowDictationEnabled", *isEnabled);
        // Turning dictation on is the moment to ask for access, and only if it is not already
        // granted.
        if (*isEnabled && !(s_.checkTrust && s_.checkTrust(false)) && s_.checkTrust) trusted = s_.checkTrust(true);
        if (*isEnabled && !flowKeyAvailable(*key)) announceKeyUnavailable();
        if (!*isEnabled && s_.releaseRecognizers) s_.releaseRecognizers();
        refresh();
    });
    key.setDidSet([this](const FlowKey&) {
        s_.defaults->setString("flowDictationKey", std::string(rawValue(*key)));
        s_.pill->setKeyLabel(flowKeyLabel(*key));
        // A recording in progress is dropped, because handle() now compares with the new key and
        // would not recognise the release of the old one.
        logic_.phase = FlowKeyLogic::Idle{};
        abort();
        if (*isEnabled && !flowKeyAvailable(*key)) announceKeyUnavailable();
    });
    pillEdge.setDidSet([this](const FlowDictationPill::Edge&) {
        s_.defaults->setString("flowPillEdge", std::string(*pillEdge == FlowDictationPill::Edge::left    ? "left"
                                         : *pillEdge == FlowDictationPill::Edge::right ? "right"
                                                                                       : "bottom"));
        s_.pill->setEdge(*pillEdge);
    });
}

FlowDictation::~FlowDictation() {
    *alive_ = false;
    // The flag is lowered before anything is cancelled. Coroutines started by finish() are not
    // held in a member, so that flag is what stops them at their next check.
    tick_.cancel();
    startTask_.cancel();
    trustTask_.cancel();
}

double FlowDictation::uptime() const {
    return MainLoop::shared().clock().monotonic();
}

void FlowDictation::start() {
    refresh();
    if (*isEnabled && s_.store && *s_.store->engine == FlowEngine::parakeet && s_.preloadOnDevice) s_.preloadOnDevice();
}

// Can be called repeatedly: the old subscription is removed first, so an event is not handled
// twice. When dictation is off it also ends a running recording and the wait for access.
void FlowDictation::refresh() {
    removeMonitors();
    if (s_.checkTrust) trusted = s_.checkTrust(false);
    s_.pill->setDictationOn(*isEnabled);
    if (!*isEnabled) {
        logic_.phase = FlowKeyLogic::Idle{};
        abort();
        trustTask_.cancel();
        trustTask_ = {};
        return;
    }
    installMonitors();
    if (!*trusted) waitForTrust();
}

void FlowDictation::installMonitors() {
    if (!s_.keys) return;
    std::weak_ptr<bool> weak = alive_;
    monitor_ = s_.keys->subscribe([weak, this](const DictationKeyEvent& e) {
        if (auto a = weak.lock(); a && *a) handle(static_cast<int>(e.type), e.keyCode, e.flags, e.characters);
    });
}

void FlowDictation::removeMonitors() {
    monitor_.cancel();
}

// Looks every 2 seconds until access is granted, dictation is turned off or the object goes away.
// An earlier wait is cancelled first, so repeated calls do not add up to several pollers.
void FlowDictation::waitForTrust() {
    trustTask_.cancel();
    std::weak_ptr<bool> weak = alive_;
    trustTask_ = lf::start([weak, this]() -> Task<void> {
        while (!isCancelled()) {
            co_await sleepFor(2);
            auto a = weak.lock();
            if (!a || !*a || !*isEnabled) co_return;
            if (s_.checkTrust && s_.checkTrust(false)) {
                trusted = true;
                // The subscription made without access is replaced by one made with it.
                removeMonitors();
                installMonitors();
                co_return;
            }
        }
    });
}

void FlowDictation::recheckTrust() {
    const bool now = s_.checkTrust ? s_.checkTrust(false) : false;
    // An unchanged answer leaves the subscription alone, which matters because begin() asks for
    // this check with each recording.
    if (now == *trusted) return;
    trusted = now;
    if (!*isEnabled) return;
    removeMonitors();
    installMonitors();
    if (!now) waitForTrust();
}

void FlowDictation::openAccessibilitySettings() {
    // No settings page grants keystrokes on Linux: the desktop is asked again where it can ask the user, and
    // otherwise the pill says what the session needs.
    trusted = s_.checkTrust && s_.checkTrust(true);
    if (*trusted) {
        recheckTrust();
        return;
    }
    s_.pill->announce(FlowDictationPill::Announcement{UUID(), "lock.fill", "#FB923C", L("flow.ann.no-access-help"),
                                                      std::nullopt},
                      8, nullptr);
}

// Type 12 is a change of modifier keys and type 10 an ordinary key press; others are ignored. The
// phase is changed before finish() or abort() runs, so the next press starts from idle.
void FlowDictation::handle(int type, std::uint16_t keyCode, std::uint64_t flags,
                           const std::optional<std::string>& characters) {
    const double now = uptime();
    if (type == 12) {
        // kDictationHoldKey is accepted beside the chosen key, but press and release are still
        // read from the chosen key's flag.
        if (keyCode != flowKeyCode(*key) && keyCode != kDictationHoldKey) return;
        if (flags & flowKeyFlag(*key)) {
            switch (logic_.keyDown(now)) {
                case FlowKeyLogic::Action::start:
                    begin();
                    break;
                case FlowKeyLogic::Action::lock:
                    // The recording is already running at this point, so locking only changes what
                    // the pill shows.
                    s_.pill->setPhase(FlowDictationPill::Phase::locked);
                    break;
                case FlowKeyLogic::Action::finish:
                    finish();
                    break;
                case FlowKeyLogic::Action::restart:
                    // The old recording has to be stopped first: begin() replaces current_ and
                    // would leave the earlier recogniser running.
                    abort();
                    begin();
                    break;
                case FlowKeyLogic::Action::none:
                    break;
            }
        } else if (auto* holding = std::get_if<FlowKeyLogic::Holding>(&logic_.phase)) {
            // Pressed at 10.0 and released at 10.5, the key ends the recording. Released at 10.2
            // it was a tap, and the recording runs on until 10.6 in case a second press follows. A
            // release in the locked phase does not get here, so letting go does not end hands-free
            // dictation.
            if (now - holding->since >= 0.3) {
                logic_.phase = FlowKeyLogic::Idle{};
                finish();
            } else {
                logic_.phase = FlowKeyLogic::TapWait{now + 0.4};
            }
        }
    } else if (type == 10) {
        constexpr std::uint16_t escape = 53;
        const bool idle = logic_.isIdle();
        const bool locked = logic_.isLocked();
        if (keyCode == escape) {
            if (!idle) {
                logic_.phase = FlowKeyLogic::Idle{};
                abort();
            }
        } else if (idle) {
            // Of the four modifier bits in the mask exactly these two must be set, so a shortcut
            // with a further modifier is not taken for this one.
            if ((flags & 0x1E0000) == 0x140000 && characters && Text::lowercased(*characters) == "v")
                pasteAgain(std::nullopt);
        } else if (!locked) {
            // Another key pressed while the dictation key is held or just tapped means a shortcut
            // or typing, so the recording is dropped. In hands-free dictation typing is allowed.
            logic_.phase = FlowKeyLogic::Idle{};
            abort();
        }
    } else {
        return;
    }
    if (auto* wait = std::get_if<FlowKeyLogic::TapWait>(&logic_.phase)) scheduleTick(wait->until);
}

void FlowDictation::scheduleTick(double until) {
    tick_.cancel();
    // The extra 0.02 seconds carry the timer past the deadline, since the callback tests for
    // strictly later. If it still fires early, it schedules itself again.
    const double delay = std::max(until - uptime(), 0.0) + 0.02;
    std::weak_ptr<bool> weak = alive_;
    tick_ = MainLoop::shared().postAfter(delay, [weak, this] {
        auto a = weak.lock();
        if (!a || !*a) return;
        if (auto* wait = std::get_if<FlowKeyLogic::TapWait>(&logic_.phase)) {
            if (uptime() > wait->until) {
                logic_.phase = FlowKeyLogic::Idle{};
                abort();
            } else {
                scheduleTick(wait->until);
            }
        }
    });
}

void FlowDictation::begin() {
    std::weak_ptr<bool> weak = alive_;
    // Posted rather than called, because begin() can run inside the key subscription's own
    // callback and recheckTrust() may replace that subscription.
    MainLoop::shared().post([weak, this] {
        if (auto a = weak.lock(); a && *a) recheckTrust();
    });
    // The on-device recogniser is used only when it is selected and reports ready; otherwise the
    // factory is asked for the other kind.
    const bool onDevice = s_.store && *s_.store->engine == FlowEngine::parakeet && s_.onDeviceReady && s_.onDeviceReady();
    auto listen = std::make_shared<Listen>();
    listen->recognizer = s_.makeRecognizer ? s_.makeRecognizer(onDevice) : nullptr;
    // The application in front is noted now, as the user may have switched by the time the text is
    // ready. It decides the style and is stored with the text.
    listen->app = s_.workspace ? s_.workspace->frontmostApplication() : std::nullopt;
    listen->startedAt = Date(MainLoop::shared().clock().now());
    // Set before the recogniser has started, so that a quick release or an abort already finds
    // this recording.
    current_ = listen;
    if (s_.resetLevels) s_.resetLevels();
    if (s_.paste) s_.paste->prepare();
    s_.pill->listen();
    if (s_.playSound) s_.playSound("blip");
    startTask_ = lf::start([weak, this, listen]() -> Task<void> {
        // Fulfils started on each way out of the coroutine, including the early return. Without it
        // finishTask() would wait for good.
        struct Done {
            std::shared_ptr<Listen> l;
            ~Done() { l->started.fulfill(true); }
        } done{listen};
        if (listen->recognizer) co_await listen->recognizer->start();
        auto a = weak.lock();
        if (!a || !*a) co_return;
        if (listen->cancelled) {
            // abort() may have called stop() before start() had completed, so the recogniser is
            // stopped once more now that it has.
            if (listen->recognizer) listen->recognizer->stop();
        } else if ((!listen->recognizer || !listen->recognizer->isRecording()) && current_ == listen) {
            // The microphone failed to start.
            logic_.phase = FlowKeyLogic::Idle{};
            current_.reset();
            s_.pill->cancelRest();
            s_.pill->setPhase(FlowDictationPill::Phase::failed);
            s_.pill->rest(1.8);
            // The desktop's sound settings choose the input device; without a settings program, words say so.
            if (s_.hasSoundSettings && s_.hasSoundSettings())
                s_.pill->announce(FlowDictationPill::Announcement{UUID(), "mic.slash.fill", "#FF6B6B", L("flow.ann.mic"),
                                                                  L("flow.ann.settings")},
                                  8, [open = s_.openSoundSettings] {
                                      if (open) open();
                                  });
            else
                s_.pill->announce(FlowDictationPill::Announcement{UUID(), "mic.slash.fill", "#FF6B6B",
                                                                  L("flow.ann.mic-help"), std::nullopt},
                                  8, nullptr);
        }
    });
}

void FlowDictation::startHandsFree() {
    // current_ is tested as well as the phase, because the phase is already idle while an earlier
    // recording is still being finished.
    if (!*isEnabled || !logic_.isIdle() || current_) return;
    logic_.phase = FlowKeyLogic::Locked{};
    begin();
    // begin() switches the pill to listening, so the locked look has to be set after it.
    s_.pill->setPhase(FlowDictationPill::Phase::locked);
}

void FlowDictation::abort() {
    tick_.cancel();
    if (current_) {
        // The coroutines hold their own pointer to the recording, so resetting current_ would not
        // stop them; this flag does.
        current_->cancelled = true;
        if (current_->recognizer) current_->recognizer->stop();
    }
    current_.reset();
    s_.pill->rest(0);
}

void FlowDictation::pasteAgain(const std::optional<std::string>& text) {
    std::optional<std::string> t = text;
    // Without a given text the last one in the store is used, which is what the keyboard shortcut
    // relies on.
    if (!t && s_.store) t = s_.store->lastText();
    if (!t || t->empty() || !s_.paste) return;
    switch (s_.paste->insert(*t)) {
        case FlowPaste::Result::noAccess:
            announceNoAccess();
            break;
        case FlowPaste::Result::noField:
            announceNoField();
            break;
        case FlowPaste::Result::pasted:
            s_.pill->cancelRest();
            s_.pill->setPhase(FlowDictationPill::Phase::pastedAgain);
            s_.pill->rest(1.8);
            break;
    }
}

void FlowDictation::announceNoAccess() {
    std::weak_ptr<bool> weak = alive_;
    s_.pill->announce(FlowDictationPill::Announcement{UUID(), "lock.fill", "#FB923C", L("flow.ann.no-access"), L("flow.ann.allow")}, 8,
                      [weak, this] {
                          if (auto a = weak.lock(); a && *a) openAccessibilitySettings();
                      });
}

void FlowDictation::announceNoField() {
    s_.pill->announce(FlowDictationPill::Announcement{UUID(), "doc.on.clipboard.fill", "#FB923C", L("flow.ann.no-field"), std::nullopt},
                      8, nullptr);
}

void FlowDictation::announceKeyUnavailable() {
    appendAppLog("[Flow] the fn key does not reach X11 on this desktop: dictation needs a right-hand modifier key");
    s_.pill->announce(FlowDictationPill::Announcement{UUID(), "keyboard", "#FB923C", L("flow.ann.key-unavailable"), std::nullopt}, 8,
                      nullptr);
}

void FlowDictation::finish() {
    if (!current_) {
        s_.pill->rest(0);
        return;
    }
    s_.pill->setPhase(FlowDictationPill::Phase::thinking);
    // A recording already finishing is not finished twice: the pending finish owns it.
    if (current_->stoppedAt) return;
    // The time serves twice: it marks the recording as finishing and later gives its length
    // without the processing time.
    current_->stoppedAt = Date(MainLoop::shared().clock().now());
    ++finishing_;
    lf::start([this, listen = current_, weak = std::weak_ptr<bool>(alive_)]() -> Task<void> {
        struct Count {
            std::weak_ptr<bool> weak;
            int& n;
            ~Count() {
                // n refers to a member of the dictation object, so it may be touched only while
                // that object is alive.
                if (auto a = weak.lock(); a && *a) --n;
            }
        } count{weak, finishing_};
        co_await finishTask(listen);
    });
}

Task<void> FlowDictation::finishTask(std::shared_ptr<Listen> listen) {
    std::weak_ptr<bool> weak = alive_;
    auto gone = [weak] {
        auto a = weak.lock();
        return !a || !*a;
    };
    // The key can be released before the microphone has opened. Waiting here keeps finish() from
    // reaching a recogniser that is still starting.
    co_await listen->started.wait();
    // The recogniser goes on listening for 0.6 seconds, so a last word spoken as the key is
    // released is not cut off.
    co_await sleepFor(0.6);
    if (gone() || listen->cancelled) co_return;
    std::string text;
    if (listen->recognizer) text = co_await listen->recognizer->finish();
    text = Text::trimmed(text);
    if (gone() || listen->cancelled) co_return;

    FlowStore& store = *s_.store;
    const auto prepared = store.prepare(text);
    const auto language = FlowLanguages::language(*store.translateTo);
    const std::optional<std::string> bundle = listen->app ? listen->app->bundleIdentifier : std::nullopt;
    const std::optional<std::string> appName =
        listen->app ? std::optional<std::string>(listen->app->localizedName) : std::nullopt;
    std::string result = prepared.text;
    // Prompt mode and translation take precedence over plain clean-up, so at most one request is
    // made for a dictation.
    if ((*store.promptMode || language) && !prepared.text.empty()) {
        auto request = FlowCleanup::transform(prepared.text, *store.promptMode, language, store.style(bundle),
                                              appName, *store.words);
        std::string answer = co_await std::move(request);
        if (gone() || listen->cancelled) co_return;
        // If a mark was lost or changed, the prepared text stays the result, and expandMarks() can
        // still put in what the marks stand for.
        if (FlowText::keepsMarks(answer, prepared.marks)) result = answer;
    } else if (*store.cleanupEnabled && !prepared.text.empty()) {
        auto request = FlowCleanup::clean(prepared.text, store.style(bundle), appName, *store.words);
        std::string answer = co_await std::move(request);
        if (gone() || listen->cancelled) co_return;
        if (FlowText::keepsMarks(answer, prepared.marks)) result = answer;
    }
    result = FlowText::expandMarks(result, prepared.marks);

    if (!result.empty()) {
        const Date end = listen->stoppedAt.value_or(Date(MainLoop::shared().clock().now()));
        // Recorded before pasting, so the text has been handed to the store even if there turns
        // out to be no field or no access.
        store.record(result, appName, end.timeIntervalSince(listen->startedAt));
    }
    // A newer recording may have taken over current_ during the awaits. This text is still pasted,
    // but the pill then belongs to the newer one and is left alone.
    const bool wasCurrent = current_ == listen;
    if (wasCurrent) current_.reset();
    if (result.empty()) {
        if (wasCurrent) s_.pill->rest(0);
        co_return;
    }
    if (s_.pasteCapture) {
        co_await s_.pasteCapture();
        if (gone()) co_return;
    }
    const auto outcome = s_.paste->insert(result);
    if (wasCurrent) s_.pill->rest(0);
    switch (outcome) {
        case FlowPaste::Result::pasted:
            break;
        case FlowPaste::Result::noAccess:
            trusted = false;
            // A refused paste asks the user for access once per run; later refusals only show the
            // announcement, whose button can ask again.
            if (!promptedThisRun_) {
                promptedThisRun_ = true;
                if (s_.checkTrust) trusted = s_.checkTrust(true);
            }
            waitForTrust();
            announceNoAccess();
            break;
        case FlowPaste::Result::noField:
            announceNoField();
            break;
    }
}

}  // namespace lf
