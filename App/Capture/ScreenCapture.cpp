/*
 * Turns a picked bitmap into a PNG on disk, holds it as the current capture in `url`, `image` and
 * `takenAt`, and hands it on to an application, the clipboard, the prompt or an editor. begin()
 * starts the picker, whose callback reaches finished(), which saves, shows and then prunes. Later
 * actions read the PNG back through `url`, and the ones that paste or copy end by clearing the
 * three fields. The controller's own delayed callbacks hold a weak reference to `alive_`, so one
 * that fires after destruction does nothing.
 */
#include "App/Capture/ScreenCapture.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <unistd.h>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/UI/Animation.h"

namespace lf {

namespace fs = std::filesystem;

// ---- Clipboard and keystroke

void CapturePaste::put(Clipboard& clipboard, const std::string& png, bool transient) {
    ClipboardItem item{{"image/png", png}};
    // A picture pasted for the user passes through the clipboard: the clipboard managers leave it out of their
    // history.
    if (transient) item[kClipboardManagerHint] = kClipboardManagerSecret;
    clipboard.restore({item});
}

bool CapturePaste::paste(Clipboard& clipboard, SyntheticInput& input, MainLoop& loop, const std::string& png,
                         PasteKeys keys, bool restore) {
    std::vector<ClipboardItem> saved;
    // The snapshot has to come before put(), which replaces the contents it is meant to save.
    if (restore) saved = clipboard.snapshot();
    put(clipboard, png, true);
    // Both failure exits lie after put() and before the restore is scheduled; a restore scheduled
    // earlier would take the image away again while the user is told it was copied.
    if (!input.trusted()) return false;
    // A keystroke that did not go out pasted nothing: the caller says the image was only copied.
    if (!input.sendPaste(keys)) return false;
    if (restore) {
        // Read after our own write, so the count identifies it. If it is 7 here and still 7 later,
        // the old contents return; if another copy has made it 8, that newer copy is left alone.
        const std::int64_t written = clipboard.changeCount();
        Clipboard* board = &clipboard;
        // The receiving application reads the clipboard some time after the keystroke, so
        // restoring at once could make it paste the old contents. The closure keeps a bare
        // pointer, so the clipboard must outlive the delay.
        loop.postAfter(1.5, [board, written, saved = std::move(saved)] {
            if (board->changeCount() == written) board->restore(saved);
        });
    }
    return true;
}

// ---- The controller

ScreenCapture::ScreenCapture(Environment env) : env_(std::move(env)), alive_(std::make_shared<ScreenCapture*>(this)) {}

// Releases `alive_`, which expires the weak references held by pending callbacks.
ScreenCapture::~ScreenCapture() = default;

Installed<ScreenCapture>& ScreenCapture::installed() {
    static Installed<ScreenCapture> slot("ScreenCapture");
    return slot;
}

ScreenCapture& ScreenCapture::shared() {
    return installed().get();
}

// Fields run from year to second and are zero padded, so names sort in time order. A component the
// calendar does not supply prints as zero. Two captures within the same second get the same name,
// and the later one replaces the earlier file.
std::string ScreenCapture::fileName(double secondsSince1970) {
    const DateComponents c = Calendar(Calendar::Identifier::gregorian).components(Date(secondsSince1970));
    char text[64];
    std::snprintf(text, sizeof text, "Capture %04d-%02d-%02d at %02d.%02d.%02d.png", c.year.value_or(0),
                  c.month.value_or(0), c.day.value_or(0), c.hour.value_or(0), c.minute.value_or(0),
                  c.second.value_or(0));
    return text;
}

// Counts all entries of the folder, whatever their names. A held file outside the newest `keep` is
// skipped without another going in its place: with 23 entries, `keep` 20 and the held one at index
// 21, indexes 20 and 22 are deleted and 21 entries remain.
void ScreenCapture::prune(const fs::path& folder, std::size_t keep, const std::optional<fs::path>& held) {
    std::error_code ec;
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code timeError;
        auto time = fs::last_write_time(it->path(), timeError);
        // An entry whose time cannot be read gets the smallest time, so it sorts as the oldest and
        // is among the first to go.
        entries.push_back({it->path(), timeError ? fs::file_time_type::min() : time});
    }
    // A listing that broke off part way gives no reliable order of age, so nothing is deleted
    // then.
    if (ec || entries.size() <= keep) return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    for (std::size_t i = keep; i < entries.size(); ++i) {
        if (held && entries[i].path == *held) continue;
        std::error_code ignored;
        fs::remove(entries[i].path, ignored);
    }
}

// The message is stored before the island is asked to expand, so the note page has its text when
// it opens.
void ScreenCapture::note(const std::string& key) {
    env_.state->noteMessage = L(key);
    if (env_.center) env_.center->post(IslandNotification::hookExpand, IslandView::note);
}

void ScreenCapture::begin() {
    if (running) {
        appendAppLog("[Capture] already selecting a zone");
        return;
    }
    if (env_.play) env_.play("tick");
    if (!env_.select) {
        appendAppLog("[Capture] screen capture unavailable on this platform");
        return;
    }
    // The paste goes back to the application in front; when that is this app (the open island), to the last other one.
    target = env_.frontmost ? env_.frontmost() : std::nullopt;
    if (target && isThisApplication(*target)) target = env_.state->lastExternalApp;
    if (env_.state->mode.get() == IslandMode::expanded && env_.center)
        env_.center->post(IslandNotification::islandCollapse);
    // Set before select() is called: if the picker called back at once, finished() would clear the
    // flag first, and setting it afterwards would block later captures.
    running = true;
    appendAppLog("[Capture] selection started");
    std::weak_ptr<ScreenCapture*> weak = alive_;
    env_.select([weak](std::optional<ui::Bitmap> picture) {
        if (auto alive = weak.lock()) (*alive)->finished(std::move(picture));
    });
}

std::optional<fs::path> ScreenCapture::save(const ui::Bitmap& picture, const std::string& name) {
    // Private to the user: never a folder other users can list or replace files in.
    if (auto error = ensureDirectory(env_.folder, 0700)) {
        appendAppLog("[Capture] capture folder unavailable: " + error->message);
        return std::nullopt;
    }
    std::error_code ec;
    // `replace` sets exactly these rights, dropping group and other bits from a folder that
    // already existed.
    fs::permissions(env_.folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Written beside it and renamed into place, so the file under its name is always a whole picture.
    const fs::path file = env_.folder / name;
    // The same folder means the same filesystem, which a rename needs to swap the file in as one
    // step.
    const fs::path partial = env_.folder / ("." + name + ".partial");
    if (!picture.savePNG(partial)) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
    // Rights are narrowed before the rename, so the final name does not first appear with wider
    // ones.
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    fs::rename(partial, file, ec);
    // `ec` now holds the rename's result alone, since each filesystem call overwrites it. The
    // message is logged before remove() reuses the variable.
    if (ec) {
        appendAppLog("[Capture] capture not kept: " + ec.message());
        fs::remove(partial, ec);
        return std::nullopt;
    }
    return file;
}

void ScreenCapture::finished(std::optional<ui::Bitmap> picture) {
    // Cleared on every path, so a new selection can start after a cancel or a failed save. Both of
    // those leave the previously held capture as it was.
    running = false;
    if (!picture) {
        appendAppLog("[Capture] selection ended, image: no (cancelled)");
        return;
    }
    const std::optional<fs::path> file = save(*picture, fileName(env_.loop->clock().now()));
    appendAppLog("[Capture] selection ended, image: yes");
    if (!file) {
        appendAppLog("[Capture] capture not saved");
        return;
    }
    show(*file, std::make_shared<const ui::Bitmap>(std::move(*picture)));
    // Runs after show(), because `url` must already name the new file for prune() to spare it; the
    // capture held before is now judged by age like the rest.
    prune(env_.folder, keptFiles, url.get());
}

void ScreenCapture::show(const fs::path& file, std::shared_ptr<const ui::Bitmap> picture) {
    url = file;
    image = std::move(picture);
    // Monotonic time, so changes to the wall clock do not affect the age test in
    // waitingForDictation(). An annotated picture also passes through here and starts that period
    // afresh.
    takenAt = env_.loop->clock().monotonic();
    if (env_.play) env_.play("gulp");
    if (!env_.center) return;
    env_.center->post(IslandNotification::hookExpand, IslandView::capture);
    NotificationCenter* center = env_.center;
    std::weak_ptr<ScreenCapture*> weak = alive_;
    env_.loop->postAfter(0.25, [weak, center] {
        if (weak.lock()) center->post(IslandNotification::botGulp);
    });
}

// Lets go of the capture but leaves its file in the folder until a later prune(). The island
// collapses only if it shows the capture page, so another page stays open.
void ScreenCapture::dismiss() {
    url = std::nullopt;
    image = nullptr;
    takenAt.reset();
    if (env_.state->view.get() == IslandView::capture && env_.center)
        env_.center->post(IslandNotification::islandCollapse);
}

void ScreenCapture::askClaude() {
    if (!url.get()) return;
    const std::string name = L("capture.name");
    const std::string fileURL = Url::fromFilePath(*url.get()).toString();
    // File and context are set before the view changes, so the prompt page finds them when it
    // appears. The capture itself stays held.
    env_.state->droppedFile = DroppedFile{fileURL, name};
    env_.state->promptContext = PromptContext{prompt_context::File{name, fileURL}};
    AppState* state = env_.state;
    ui::withAnimation(ui::Animation::spring(0.3, 0.8, 0), [state] { state->view = IslandView::prompt; });
}

void ScreenCapture::pasteIntoPrompt() {
    if (!url.get()) return;
    // Read before anything else changes: if the file is gone, the page stays open and the capture
    // stays held. The bytes then travel with the delayed paste, which no longer depends on the
    // file.
    const std::optional<std::string> png = readFile(*url.get());
    if (!png) return;
    if (env_.center) env_.center->post(IslandNotification::islandCollapse);
    // A click on the island took the keyboard: it goes back to the application the capture began in.
    if (target && env_.activate) env_.activate(*target);
    pasteWhenInFront(*png, 0.25, 0);
}

// Reschedules itself until the target is in front. The first look comes after 0.25 s and up to 30
// more follow at 0.05 s steps, so at about 1.75 s the run with `tries` at 30 pastes whatever is in
// front.
void ScreenCapture::pasteWhenInFront(std::string png, double after, int tries) {
    std::weak_ptr<ScreenCapture*> weak = alive_;
    env_.loop->postAfter(after, [weak, png = std::move(png), tries]() mutable {
        auto alive = weak.lock();
        if (!alive) return;
        ScreenCapture& c = **alive;
        // The window manager brings the target forward in its own time; the keystroke waits for it a little.
        if (c.target && c.env_.frontmost && tries < 30) {
            const std::optional<RunningApplication> front = c.env_.frontmost();
            // Applications are compared by process id, and an unknown front application counts as
            // not yet the target.
            if (!front || front->processIdentifier != c.target->processIdentifier) {
                c.pasteWhenInFront(std::move(png), 0.05, tries + 1);
                return;
            }
        }
        // Asked only after the wait, because the answer depends on the window that has the
        // keyboard at that moment.
        const PasteKeys keys = c.env_.pasteKeys ? c.env_.pasteKeys() : PasteKeys::controlV;
        if (CapturePaste::paste(*c.env_.clipboard, *c.env_.input, *c.env_.loop, png, keys, true)) {
            appendAppLog("[Capture] pasted");
            if (c.env_.play) c.env_.play("send");
        } else {
            appendAppLog("[Capture] paste keystroke not sent: the image is on the clipboard");
            c.note("capture.copied");
        }
        // Cleared here without dismiss(): the collapse was already posted before the wait, and
        // another could close the note just requested.
        c.url = std::nullopt;
        c.image = nullptr;
        c.takenAt.reset();
    });
}

void ScreenCapture::copy() {
    if (!url.get()) return;
    const std::optional<std::string> png = readFile(*url.get());
    if (!png) return;
    // Not transient, so the clipboard manager hint is left out and the picture may enter their
    // history.
    CapturePaste::put(*env_.clipboard, *png, false);
    if (env_.play) env_.play("pop");
    dismiss();
}

// Holds for less than 180 s after the capture, and only while its page is visible on the expanded
// island.
bool ScreenCapture::waitingForDictation() const {
    return url.get() && takenAt && env_.loop->clock().monotonic() - *takenAt < 180 &&
           env_.state->mode.get() == IslandMode::expanded && env_.state->view.get() == IslandView::capture;
}

bool ScreenCapture::pasteForDictation() {
    if (!waitingForDictation()) return false;
    const std::optional<std::string> png = readFile(*url.get());
    if (!png) return false;
    const PasteKeys keys = env_.pasteKeys ? env_.pasteKeys() : PasteKeys::controlV;
    // Without `restore` no delayed write follows, and the image stays on the clipboard. The
    // capture is dismissed even if the keystroke failed, so it is offered to one dictation at
    // most.
    const bool sent = CapturePaste::paste(*env_.clipboard, *env_.input, *env_.loop, *png, keys, false);
    dismiss();
    return sent;
}

void ScreenCapture::annotate() {
    if (!image.get()) return;
    if (!env_.annotate) {
        appendAppLog("[Capture] annotation editor unavailable in this build");
        return;
    }
    if (env_.center) env_.center->post(IslandNotification::islandCollapse);
    std::weak_ptr<ScreenCapture*> weak = alive_;
    // The editor receives the picture in memory, while `url` stays set so that finishAnnotation()
    // can derive the new name from it.
    env_.annotate(image.get(), [weak](std::optional<ui::Bitmap> edited) {
        if (auto alive = weak.lock()) (*alive)->finishAnnotation(std::move(edited));
    });
}

void ScreenCapture::finishAnnotation(std::optional<ui::Bitmap> picture) {
    if (picture) {
        // stem() drops only the last extension, so "Capture 2025-03-14 at 09.26.53.png" becomes
        // "Capture 2025-03-14 at 09.26.53 annotated.png". The original file is kept beside it.
        const std::string base = url.get() ? url.get()->stem().string() : std::string("Capture");
        const std::optional<fs::path> file = save(*picture, base + " annotated.png");
        if (!file) {
            appendAppLog("[Capture] annotated image not saved");
            return;
        }
        show(*file, std::make_shared<const ui::Bitmap>(std::move(*picture)));
        return;
    }
    // No picture means the edit was cancelled: the page that annotate() collapsed is opened again
    // if a capture is still held.
    if (url.get() && env_.center) env_.center->post(IslandNotification::hookExpand, IslandView::capture);
}

}  // namespace lf
