#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

// When the island opens, shrinks and goes away. Knows nothing of windows, views or sounds: it holds one of five
// states, takes pointer, click, collapse, reveal, voice and greeting events, runs three auto-collapse timers and
// reports every notified change through onTransition(old, new). Main thread only.
class IslandStateMachine {
  public:
    enum class State { hidden, petit, home, yarvo, listening };

    explicit IslandStateMachine(MainLoop& loop = MainLoop::shared());
    ~IslandStateMachine();
    IslandStateMachine(const IslandStateMachine&) = delete;
    IslandStateMachine& operator=(const IslandStateMachine&) = delete;

    // Read by the controller; polling also writes it directly (a silent change to hidden).
    State state = State::hidden;
    std::function<void(State oldState, State newState)> onTransition;
    // Asked before any automatic collapse; unset counts as not held.
    std::function<bool()> isHeldOpen;
    double homeToPetitDelay = 15;
    double petitToHiddenDelay = 60;
    double greetAutoCollapseDelay = 0.6;
    double greetHoverCollapseDelay = 10;
    bool openOnHover = false;
    double hoverCloseDelay = 0.6;
    bool openedByHover = false;
    // A field stays set after its timer ran; only cancelling clears it, so "pending" means "set".
    std::optional<CancelHandle> petitHideWork;
    std::optional<CancelHandle> homeCollapseWork;
    std::optional<CancelHandle> greetCollapseWork;
    State stateBeforeListening = State::hidden;

    void cancelTimers();
    void schedulePetitHide();
    void scheduleHomeCollapse();
    void scheduleGreetCollapse(double delay);

    void mouseEntered();
    void mouseLeft();
    void click();
    void collapse();
    void reveal();
    void voiceWoke();
    void voiceFinished();
    void startGreeting();
    void forceOpen();

  private:
    void transition(State to);
    bool held() const { return isHeldOpen && isHeldOpen(); }
    static void cancel(std::optional<CancelHandle>& work);
    CancelHandle arm(double delay, void (IslandStateMachine::*fired)());
    void petitHideFired();
    void homeCollapseFired();
    void greetCollapseFired();

    MainLoop& loop_;
    // Timer blocks hold this weakly, so they do nothing once the machine is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

std::string_view toString(IslandStateMachine::State state);

}  // namespace lf
