#pragma once
// Zone screenshots: the user picks a region of the screen, the picture is kept as a PNG in a private folder and
// shown on the island's capture page, from where it is pasted into the application that was in front, copied,
// or attached to the chat prompt. A dictation that ends while the page is open pastes it first. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Host/RunningApplication.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"
#include "Platform/UI/Render.h"

namespace lf {

class AppState;
class MainLoop;
class NotificationCenter;

namespace CapturePaste {
// The PNG as the clipboard's only item; a transient write also carries the two marker formats.
void put(Clipboard& clipboard, const std::string& png, bool transient);
// Puts the PNG on the clipboard and sends the paste keystroke; with `restore`, the earlier contents come back 1.5 s
// later unless the clipboard changed meanwhile. False when no keystroke went out (none may be sent, or sending
// failed): the image then stays on the clipboard.
bool paste(Clipboard& clipboard, SyntheticInput& input, MainLoop& loop, const std::string& png, PasteKeys keys,
           bool restore);
}  // namespace CapturePaste

class ScreenCapture : public ObservableObject {
  public:
    struct Environment {
        MainLoop* loop = nullptr;
        AppState* state = nullptr;
        NotificationCenter* center = nullptr;
        Clipboard* clipboard = nullptr;
        SyntheticInput* input = nullptr;
        std::function<void(std::string_view)> play;
        // The private folder of captures (made 0700).
        std::filesystem::path folder;
        // Lets the user pick a region of the screen; calls back once with the picture, or none when cancelled.
        std::function<void(std::function<void(std::optional<ui::Bitmap>)>)> select;
        // The application in front now, and bringing one to the front (the paste goes where it began).
        std::function<std::optional<RunningApplication>()> frontmost;
        std::function<void(const RunningApplication&)> activate;
        // The keystroke the window with the keyboard pastes with.
        std::function<PasteKeys()> pasteKeys;
        // Opens the annotation editor on a picture; `done` gets the edited picture, or none when cancelled.
        std::function<void(std::shared_ptr<const ui::Bitmap>, std::function<void(std::optional<ui::Bitmap>)>)>
            annotate;
    };
    static constexpr std::size_t keptFiles = 20;

    explicit ScreenCapture(Environment env);
    ~ScreenCapture() override;
    static ScreenCapture& shared();
    static Installed<ScreenCapture>& installed();

    // The held capture: its file and picture.
    Published<std::optional<std::filesystem::path>> url{std::nullopt, this};
    Published<std::shared_ptr<const ui::Bitmap>> image{nullptr, this};
    std::optional<double> takenAt;  // monotonic seconds
    std::optional<RunningApplication> target;  // where Paste sends the picture
    bool running = false;

    void begin();
    void dismiss();
    void askClaude();
    void pasteIntoPrompt();
    // Copies the capture (not transient) and ends it.
    void copy();
    void annotate();
    bool waitingForDictation() const;
    // For a dictation that ends while the capture page shows: pastes the capture first; true when a keystroke
    // went out.
    bool pasteForDictation();

    // "Capture 2025-03-14 at 09.26.53.png" in local time.
    static std::string fileName(double secondsSince1970);
    // Deletes all but the newest `keep` files of the folder, never `held`.
    static void prune(const std::filesystem::path& folder, std::size_t keep,
                      const std::optional<std::filesystem::path>& held);

  private:
    void finished(std::optional<ui::Bitmap> picture);
    void show(const std::filesystem::path& file, std::shared_ptr<const ui::Bitmap> picture);
    void finishAnnotation(std::optional<ui::Bitmap> picture);
    // Pastes once the target is in front, or after about 1.5 s of waiting for it.
    void pasteWhenInFront(std::string png, double after, int tries);
    std::optional<std::filesystem::path> save(const ui::Bitmap& picture, const std::string& name);
    void note(const std::string& key);

    Environment env_;
    std::shared_ptr<ScreenCapture*> alive_;
};

}  // namespace lf
