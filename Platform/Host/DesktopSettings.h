#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lf::host {

// The desktop's own settings program for the sound input (the microphone): the running desktop's settings first
// (GNOME's or KDE's), then PulseAudio's volume control on its input tab, then the other desktop's settings when they
// are installed. `desktop` is XDG_CURRENT_DESKTOP; `installed` says whether a program is on PATH. None when no such
// program is installed: the caller then says in words what to do.
std::optional<std::vector<std::string>> soundInputSettingsCommand(std::string_view desktop,
                                                                  const std::function<bool(const std::string&)>& installed);

// The same for this session: whether there is one, and starting it (false when none could be started).
bool hasSoundInputSettings();
bool openSoundInputSettings();

// The user's computer in a few words, for an assistant that answers questions about it: the system's name from
// os-release, the desktop and the display server ("a Linux computer (Debian GNU/Linux 12 (bookworm), GNOME desktop
// on X11)"); parts that are unknown are left out.
std::string computerDescription(const std::filesystem::path& osRelease, std::string_view desktop,
                                std::string_view sessionType);
std::string computerDescription();

}  // namespace lf::host
