#pragma once
// The island's player surfaces: the Apple Music and Spotify pills of the pill grid (the mascot, the track's name
// and, under the pointer, play/pause and next) and their cards (track and transport, the not-playing and
// not-installed states, or the way to the Automation settings when the user refused control).
#include <functional>
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;
class MusicController;
class SpotifyController;
struct SpotifyTrack;

// A 20-point round button of a pill, tinted by the pill's colour under the pointer.
struct MusicControlButton {
    std::string icon;
    std::string color;  // hex
    std::function<void()> action;
    // Told when the pointer comes over the button or leaves it.
    std::function<void(bool)> onHoverChange;

    ui::View body(ui::Context&) const;
};

struct MusicPill {
    AgentTask task;
    AppState* state = nullptr;  // observed
    ui::Binding<bool> swapping;
    std::function<void()> onTap;
    MusicController* controller = nullptr;  // none: the shared one

    ui::View body(ui::Context&) const;
};

struct MusicCardView {
    MusicController* controller = nullptr;
    AppState* appState = nullptr;

    ui::View body(ui::Context&) const;
};

struct SpotifyPill {
    AgentTask task;
    ui::Binding<bool> swapping;
    std::function<void()> onTap;
    SpotifyController* controller = nullptr;

    ui::View body(ui::Context&) const;
};

struct SpotifyCardView {
    SpotifyController* controller = nullptr;
    ui::Color green;

    // The artist and album, empty ones dropped, joined by " · ".
    static std::string subtitle(const SpotifyTrack& track);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
