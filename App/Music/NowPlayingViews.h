#pragma once
// The small pieces a now-playing card is made of: a seekable bar, a progress row with times, a volume control, an
// icon button with its press style, and an artwork tile. They keep no player state: callers pass the values and
// get the user's input back through the callbacks.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/View.h"

namespace lf {

// Each of red, green and blue raised by the amount and capped at 1; opaque.
ui::Color lightenedBy(const ui::Color& color, double amount);

struct NowPlayingBar {
    double fraction = 0;
    ui::Color accent;
    bool enabled = true;
    std::function<void(double)> onChange;
    std::function<void(double)> onCommit;

    ui::View body(ui::Context&) const;
};

struct NowPlayingProgress {
    double position = 0;
    double duration = 0;
    ui::Color accent;
    bool canSeek = true;
    std::function<void(double seconds)> onSeek;

    static std::string format(double seconds);
    ui::View body(ui::Context&) const;
};

struct NowPlayingVolume {
    int volume = 50;
    ui::Color accent;
    std::function<void(int)> onChange;

    static std::string symbol(int volume);
    ui::View body(ui::Context&) const;
};

// The label scaled to 0.9 while pressed.
ui::View nowPlayingPressStyle(const ui::ButtonConfiguration& configuration);

struct NowPlayingIconButton {
    std::string icon;
    double size = 11;
    ui::Color tint;
    std::string help;  // a localization key
    std::function<void()> action;

    ui::View body(ui::Context&) const;
};

struct NowPlayingArtwork {
    std::shared_ptr<const ui::Bitmap> image;
    ui::Color accent;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
