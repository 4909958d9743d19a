#include "Platform/Host/DesktopSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"

namespace lf::host {

namespace {

std::optional<std::string> onPath(const std::string& program) {
    const char* env = std::getenv("PATH");
    for (const auto& dir : Text::split(env && *env ? env : "/usr/local/bin:/usr/bin:/bin", ":")) {
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::optional<std::vector<std::string>> soundInputSettingsCommand(std::string_view desktop,
                                                                  const std::function<bool(const std::string&)>& installed) {
    const std::vector<std::string> gnome{"gnome-control-center", "sound"};
    const std::vector<std::string> kde{"systemsettings", "kcm_pulseaudio"};
    // pavucontrol's fourth tab lists the input devices.
    const std::vector<std::string> pavucontrol{"pavucontrol", "--tab=4"};
    std::vector<const std::vector<std::string>*> order;
    for (const auto& name : Text::split(desktop, ":")) {
        const std::string d = Text::lowercased(name);
        if (d == "gnome" || d == "unity" || d == "budgie") order.push_back(&gnome);
        if (d == "kde") order.push_back(&kde);
    }
    order.insert(order.end(), {&pavucontrol, &gnome, &kde});
    for (const auto* command : order)
        if (installed(command->front())) return *command;
    return std::nullopt;
}

bool hasSoundInputSettings() {
    return soundInputSettingsCommand(environment("XDG_CURRENT_DESKTOP"),
                                     [](const std::string& p) { return onPath(p).has_value(); })
        .has_value();
}

bool openSoundInputSettings() {
    auto command = soundInputSettingsCommand(environment("XDG_CURRENT_DESKTOP"),
                                             [](const std::string& p) { return onPath(p).has_value(); });
    if (!command) {
        appendAppLog("[Settings] no sound settings program is installed");
        return false;
    }
    // Settings programs run on after the request; finished ones are let go at the next request.
    static std::vector<std::unique_ptr<Process>> running;
    std::erase_if(running, [](const std::unique_ptr<Process>& p) { return !p->isRunning(); });
    ProcessSpec spec;
    spec.executable = *onPath(command->front());
    spec.arguments.assign(command->begin() + 1, command->end());
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    spec.endsWithApp = false;  // the user's settings window stays open when we quit
    auto process = std::make_unique<Process>(std::move(spec));
    if (auto error = process->start()) {
        appendAppLog("[Settings] could not start " + command->front() + ": " + error->message);
        return false;
    }
    running.push_back(std::move(process));
    return true;
}

std::string computerDescription(const std::filesystem::path& osRelease, std::string_view desktop,
                                std::string_view sessionType) {
    std::string system;
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        system = Text::trimmed(line.substr(12));
        if (system.size() >= 2 && (system.front() == '"' || system.front() == '\'') && system.back() == system.front())
            system = system.substr(1, system.size() - 2);
    }
    std::vector<std::string> parts;
    if (!system.empty()) parts.push_back(system);
    const auto desktops = Text::split(desktop, ":");
    const std::string desk = desktops.empty() ? "" : desktops.back();  // "ubuntu:GNOME": the desktop comes last
    std::string session = Text::lowercased(std::string(sessionType));
    session = session == "x11" ? "X11" : session == "wayland" ? "Wayland" : "";
    if (!desk.empty()) parts.push_back(desk + " desktop" + (session.empty() ? "" : " on " + session));
    else if (!session.empty()) parts.push_back(session);
    std::string text = "a Linux computer";
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " (" : ", ") + parts[i];
    if (!parts.empty()) text += ")";
    return text;
}

std::string computerDescription() {
    std::string session = environment("XDG_SESSION_TYPE");
    if (session.empty()) session = !environment("WAYLAND_DISPLAY").empty() ? "wayland" : !environment("DISPLAY").empty() ? "x11" : "";
    return computerDescription("/etc/os-release", environment("XDG_CURRENT_DESKTOP"), session);
}

}  // namespace lf::host
