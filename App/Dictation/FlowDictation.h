#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Dictation/FlowDictationPorts.h"
#include "App/Dictation/FlowKeyLogic.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Host/RunningApplication.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

class Defaults;
class DictationKeyEvents;
class FlowStore;
class FlowPaste;
class Workspace;

// The dictation key: a right-hand modifier (right Alt, Super or Ctrl on Linux keyboards) or the function key.
enum class FlowKey { rightOption, rightCommand, rightControl, fn };

template <>
struct RawCases<FlowKey> {
    static constexpr std::array<std::pair<FlowKey, std::string_view>, 4> table{{
        {FlowKey::rightOption, "rightOption"},
        {FlowKey::rightCommand, "rightCommand"},
        {FlowKey::rightControl, "rightControl"},
        {FlowKey::fn, "fn"},
    }};
};

std::uint16_t flowKeyCode(FlowKey key);
// The modifier bit set while the key is down.
std::uint64_t flowKeyFlag(FlowKey key);
std::string flowKeyLabel(FlowKey key);
// The function key never reaches X11: a keyboard handles it itself.
bool flowKeyAvailable(FlowKey key);

// What the controller uses besides the pill and the recognisers.
struct FlowDictationServices {
    Defaults* defaults = nullptr;
    FlowStore* store = nullptr;
    FlowPaste* paste = nullptr;
    FlowDictationPill* pill = nullptr;
    Workspace* workspace = nullptr;
    DictationKeyEvents* keys = nullptr;  // where the key monitor listens
    // A new recording's recogniser: the on-device one when asked, else the system one.
    std::function<std::unique_ptr<FlowDictationRecognizer>(bool onDevice)> makeRecognizer;
    std::function<bool()> onDeviceReady;       // the on-device model can be loaded
    std::function<void()> preloadOnDevice;     // load it ahead of use
    std::function<void()> releaseRecognizers;  // dictation switched off: let go of what the recognisers keep loaded
    std::function<void()> resetLevels;         // the level meter's nine levels back to 0
    std::function<void(const std::string&)> playSound;
    std::function<void()> toggleNote;
    std::function<void()> openHub;
    // The desktop's sound-input settings: whether a settings program is installed, and opening it.
    std::function<bool()> hasSoundSettings;
    std::function<bool()> openSoundSettings;
    // A screen capture waiting to go first; returns whether it sent a keystroke.
    std::function<Task<bool>()> pasteCapture;
    // Whether keystrokes may be sent to other applications; `prompt` asks the user where the desktop can.
    std::function<bool(bool prompt)> checkTrust;
};

// The push-to-talk dictation controller: turns presses of the chosen key into recordings, finishes them into text
// in the front application, and keeps the floating pill in step. Main thread only.
class FlowDictation final : public ObservableObject {
  public:
    // The recording in progress, or the last one while it is still finishing.
    struct Listen {
        std::unique_ptr<FlowDictationRecognizer> recognizer;
        bool cancelled = false;
        std::optional<RunningApplication> app;
        Date startedAt;
        std::optional<Date> stoppedAt;
        Signal<bool> started;  // fulfilled once the recogniser's start has returned
    };

    explicit FlowDictation(FlowDictationServices services);
    ~FlowDictation() override;
    FlowDictation(const FlowDictation&) = delete;
    FlowDictation& operator=(const FlowDictation&) = delete;

    static FlowDictation& shared();
    static Installed<FlowDictation>& installed();

    Published<bool> isEnabled{false, this};
    Published<FlowKey> key{FlowKey::rightOption, this};
    Published<FlowDictationPill::Edge> pillEdge{FlowDictationPill::Edge::bottom, this};
    Published<bool> trusted{false, this};

    void start();
    void startHandsFree();
    // The keyboard layout makes right Alt AltGr, which is then no dictation key (the settings say so).
    bool rightAltIsAltGr() const { return rightAltIsAltGr_; }
    void pasteAgain(const std::optional<std::string>& text);
    void recheckTrust();
    void openAccessibilitySettings();

    // One key event: type 12 (a modifier went down or up) or 10 (a key went down).
    void handle(int type, std::uint16_t keyCode, std::uint64_t flags, const std::optional<std::string>& characters);

    const FlowKeyLogic& logic() const { return logic_; }
    const std::shared_ptr<Listen>& current() const { return current_; }
    // Finishing tasks still running (tests wait for them).
    int finishing() const { return finishing_; }

  private:
    void refresh();
    void installMonitors();
    void removeMonitors();
    void waitForTrust();
    void begin();
    void finish();
    void abort();
    void scheduleTick(double until);
    void announceNoAccess();
    void announceNoField();
    void announceKeyUnavailable();
    Task<void> finishTask(std::shared_ptr<Listen> listen);
    double uptime() const;

    FlowDictationServices s_;
    FlowKeyLogic logic_;
    std::shared_ptr<Listen> current_;
    TaskHandle startTask_, trustTask_;
    CancelHandle tick_;
    bool promptedThisRun_ = false;
    bool rightAltIsAltGr_ = false;
    Subscription monitor_;
    int finishing_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
