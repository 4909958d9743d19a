#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Host/ScreenProvider.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class AppState;
class Defaults;
class VoiceEngine;

// What the caption capsule shows: the heard command, the reply so far, the live transcript while a command is
// heard, whether the reply is unfolded, and how far below the panel's top the capsule sits.
class VoiceCaptionState : public ObservableObject {
  public:
    Published<std::string> userLine{"", this};
    Published<std::string> responseLine{"", this};
    Published<bool> isVisible{false, this};
    Published<std::string> liveLine{"", this};
    Published<bool> isListening{false, this};
    Published<bool> isExpanded{false, this};
    Published<double> topOffset{0, this};
};

// The captions' window on the desktop: transparent, borderless, never activating, above the menu bar, on every
// desktop. Frames are in the app's bottom-left global points.
class VoiceCaptionPanel {
  public:
    virtual ~VoiceCaptionPanel() = default;
    virtual ui::Rect frame() const = 0;
    virtual void setFrame(const ui::Rect& frame) = 0;
    virtual bool isVisible() const = 0;
    // To the front, whichever application is active, without taking the keyboard.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual void animateAlpha(double to, double duration) = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual bool ignoresMouseEvents() const = 0;
};

struct VoiceCaptionDesktop {
    // Makes the panel (hidden, alpha 0, mouse ignored) hosting the root view, with its size.
    std::function<std::unique_ptr<VoiceCaptionPanel>(ui::Size size, std::function<ui::View()> root)> makePanel;
    // The pointer in bottom-left global points.
    std::function<ui::Point()> mouseLocation;
    // Pointer moves and drags anywhere and in this app; left clicks in other applications. Each ends on destruction.
    std::function<Subscription(std::function<void()>)> watchGlobalMouse;
    std::function<Subscription(std::function<void()>)> watchLocalMouse;
    std::function<Subscription(std::function<void()>)> watchOtherClicks;
};

// The captions under the island during a voice turn: one dark capsule with what was heard and what is answered,
// kept a fixed gap below the island's bottom edge as it grows and shrinks, faded in and out, click-through
// everywhere but over the capsule. Main thread; one per process.
class VoiceCaptionManager {
  public:
    static constexpr double kPanelWidth = 400;
    static constexpr double kPanelHeight = 740;
    static constexpr double kNotchGap = 6;

    struct Services {
        AppState* state = nullptr;
        Defaults* defaults = nullptr;
        VoiceEngine* voice = nullptr;  // none: no live transcript
        VoiceCaptionDesktop desktop;
        MainLoop* loop = nullptr;  // none: MainLoop::shared()
    };

    explicit VoiceCaptionManager(Services services);
    ~VoiceCaptionManager();
    VoiceCaptionManager(const VoiceCaptionManager&) = delete;
    VoiceCaptionManager& operator=(const VoiceCaptionManager&) = delete;

    static Installed<VoiceCaptionManager>& installed();
    static VoiceCaptionManager& shared() { return installed().get(); }

    VoiceCaptionState& state() { return *state_; }
    // Shows the captions on that screen (nothing while "voiceCaptionEnabled" is off). The notch height is not used:
    // the place comes from the island's own geometry.
    void show(const ScreenInfo& screen, double notchHeight);
    // A new exchange: the heard line, an empty reply, folded.
    void setUserLine(const std::string& text);
    // One more reply sentence, after a space.
    void appendResponse(const std::string& text);
    void setExpanded(bool expanded);
    // Folds at once and fades out after the delay; the latest call wins, a show cancels it.
    void hide(double after);

    // The capsule's drawn height, reported by the view (0: no capsule).
    void setCapsuleHeight(double height);
    double capsuleHeight() const { return capsuleHeight_; }
    VoiceCaptionPanel* panel() const { return panel_.get(); }
    // Where the pointer may click: the capsule's band of the panel while visible.
    void updateMouseAcceptance();

    // The capsule's top, in points below the panel's top: the island's bottom edge plus the gap, at most 440.
    static double targetTopOffset(IslandMode mode, IslandView page, double notchHeight,
                                  std::optional<double> questionHeight, size_t chatMessages);

  private:
    void islandChanged();
    void reposition(bool animated, bool closing);
    void buildPanel();
    void startMouseTracking();
    void stopMouseTracking();
    void fadeOut();

    Services services_;
    MainLoop& loop_;
    std::unique_ptr<VoiceCaptionState> state_ = std::make_unique<VoiceCaptionState>();
    std::unique_ptr<VoiceCaptionPanel> panel_;
    std::optional<CancelHandle> hideTask_;
    std::vector<Subscription> subs_;
    std::vector<Subscription> mouseMonitors_;
    Subscription otherClicks_;
    IslandMode lastMode_ = IslandMode::hidden;
    std::optional<std::pair<IslandMode, IslandView>> lastPair_;
    bool islandChangePending_ = false;
    double capsuleHeight_ = 0;
    std::optional<ScreenInfo> screen_;
    int fadeGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The caption capsule, hosted by the manager's panel: the heard line (the live transcript while listening) and the
// reply in two lines, unfolded by a click when it runs longer.
struct VoiceCaptionView {
    VoiceCaptionState* state = nullptr;
    VoiceCaptionManager* manager = nullptr;  // none: nothing is reported (renders)
    bool french = false;                     // the reply language, for the listening prompt
    ui::View body(ui::Context& ctx) const;

    static ui::Font answerFont();
    // The listening prompt in the reply language.
    static std::string listeningText(bool french);
    // Heights of the reply laid out 358 points wide: whole, and two lines of the same font.
    struct Measure {
        double full = 0, twoLines = 0;
        bool overflows() const { return twoLines > 0 && full > twoLines + 1; }
    };
    static Measure measure(const std::string& answer);
};

}  // namespace lf
