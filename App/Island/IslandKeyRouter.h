#pragma once
#include "App/Island/IslandControl.h"
#include "App/Island/Lifeline.h"
#include "App/State/ShortcutLogic.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class Defaults;
class HotKeyCenter;
class IslandEvents;
class IslandNeighbours;
class IslandPanelHost;
class MainLoop;
class NotificationCenter;
class SoundEngine;
struct IslandKeyEvent;

// Where keys go: the global hot keys, Escape typed in another application, and the keys typed into the island
// while its panel has the keyboard (pills, card selection, pin, settings, the page's own commands and Escape).
// Keys for a page's controls reach only the page on screen; that is the view tree's part. Main thread only.
class IslandKeyRouter {
  public:
    struct Parts {
        AppState& state;
        MainLoop& loop;
        NotificationCenter& center;
        IslandEvents& events;
        IslandNeighbours& neighbours;
        SoundEngine& sound;
        HotKeyCenter& hotKeys;
        Defaults& defaults;
        IslandPanelHost& panel;
        IslandControl& island;
    };
    explicit IslandKeyRouter(Parts parts);
    IslandKeyRouter(const IslandKeyRouter&) = delete;
    IslandKeyRouter& operator=(const IslandKeyRouter&) = delete;

    // Escape in another application closes an open island that is not pinned.
    void monitorGlobalKeys();
    // Keys typed into this application reach the island while its panel is the key window.
    void monitorLocalKeys();
    void startHotKeys();

    void handleHotKey(ShortcutAction action);
    // True when the key was used; otherwise it goes on to the focused control.
    bool handleIslandKey(const IslandKeyEvent& event);

  private:
    void cyclePill(int delta);
    void switchToPill(int number);
    void navigateCard(int delta);
    void openCardSelection();
    void jumpToTerminal();
    void attachFrontWindow();

    Parts p_;
    Subscription globalMonitor_, localMonitor_;
    Lifeline life_;
};

}  // namespace lf
