#include "App/Shell/AppRun.h"

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Shell/AppComposition.h"
#include "App/Shell/AppDelegate.h"
#include "App/State/AppState.h"
#include "App/Shell/DesktopAppServices.h"
#include "App/Shell/LoopbackHostOverrides.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Host/Application.h"
#include "Platform/Host/SingleInstance.h"

namespace lf {

namespace {

constexpr const char* kShowRequest = "show";
// "action:<raw value>": a launch with a shortcut's option asks the running app to run that action.
constexpr std::string_view kActionRequest = "action:";

std::optional<ShortcutAction> requestedAction(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i)
        if (auto action = actionForCommandLine(arguments[i])) return action;
    return std::nullopt;
}

void performRequested(ShortcutAction action) {
    if (!HotKeyCenter::shared().perform(action))
        appendAppLog("[App] " + std::string(rawValue(action)) + " asked before the island was ready: not run");
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace

int runApp(int argc, char** argv, const AppRunHooks& hooks) {
    const std::vector<std::string> arguments(argv, argv + argc);

    // Before anything is built, so a second launch costs next to nothing.
    auto instance = std::make_unique<host::SingleInstance>(host::SingleInstance::defaultFolder());
    const std::optional<ShortcutAction> action = requestedAction(arguments);
    const std::string request = action ? std::string(kActionRequest) + std::string(rawValue(*action)) : kShowRequest;
    switch (instance->claim(request)) {
        case host::SingleInstance::Claim::handedOver:
            if (action)
                std::printf("%s is already running: asked it to %s.\n", Bundle::displayName, displayName(*action).c_str());
            else
                std::printf("%s is already running: asked it to show its hub.\n", Bundle::displayName);
            return 0;
        case host::SingleInstance::Claim::noAnswer:
            std::fprintf(stderr, "%s is already running but did not answer.\n", Bundle::displayName);
            AppLogWriter::drain();
            return 1;
        case host::SingleInstance::Claim::primary:
        case host::SingleInstance::Claim::unguarded:
            break;
    }

    host::Application app(argc, argv);
    // An agent's event at launch finds the socket: the rest of the launch comes after it.
    AppComposition::listenForHooks(app.loop());
    appendAppLog("[App] " + std::string(Bundle::displayName) + " " + Bundle::version() + " starting (pid " +
                 std::to_string(::getpid()) + ")");
    app.loadWindowIcon();
    int code = 0;
    {
        applyLoopbackHostOverrides();
        AppComposition::composeCore();
        DesktopAppServices services({arguments, [&app] { app.quit(); }});
        AppComposition::composeFeatures(
            {&services.vitals(), &services.neighbours(), &services.gaps(), [&app] { app.quit(); }});
        for (const std::string& name : AppComposition::missingShared())
            appendAppLog("[App] collaborator left unset: " + name);
        AppDelegateEnvironment env;
        env.state = &AppState::shared();
        env.loop = &app.loop();
        env.center = &NotificationCenter::shared();
        env.defaults = &Defaults::shared();
        env.hotKeys = &HotKeyCenter::shared();
        env.services = &services;
        AppDelegate delegate(env);
        services.attach(delegate);

        instance->serve([&delegate](const std::string& request) {
            if (request.rfind(kActionRequest, 0) == 0) {
                auto asked = fromRaw<ShortcutAction>(std::string_view(request).substr(kActionRequest.size()));
                if (!asked) return;
                appendAppLog("[App] another launch asked for " + std::string(rawValue(*asked)));
                performRequested(*asked);
                return;
            }
            if (request != kShowRequest) return;
            appendAppLog("[App] another launch asked for the hub");
            delegate.applicationShouldHandleReopen(false);
        });
        app.onTerminationRequest([&app](int signal) {
            appendAppLog("[App] " + signalName(signal) + " received, quitting");
            app.quit();
        });

        delegate.applicationDidFinishLaunching();
        if (action) app.loop().post([a = *action] { performRequested(a); });
        if (hooks.launched) hooks.launched(delegate, app);
        code = app.exec();
        delegate.applicationWillTerminate();
        // Whatever child the owners above did not stop (a worker mid-run, a helper's helper) goes with us.
        Process::endAll(1);
        appendAppLog("[App] terminated");
    }
    // Its socket notifiers go while the application object still exists.
    instance.reset();
    AppLogWriter::drain();
    return code;
}

void setLargeBuffersApart() {
    // Large buffers (window pictures, screen grabs, layers) go back to the system when freed. By default glibc raises
    // its threshold to the size of each large buffer freed, and from then on buffers that size stay in the heap after
    // they are freed: a closed capture or window kept its tens of megabytes. Below a megabyte they stay in the heap:
    // the lists of spans Qt makes for a clip of a frame's repainted pieces (a few hundred kilobytes, made and freed at
    // every frame of a window at rest) were otherwise mapped and unmapped each time, with page faults and other
    // cores' TLB flushes.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

bool startWhenEnded(pid_t pid, const std::filesystem::path& program) {
    ProcessSpec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$1\"",
                      "--", program.string()};
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    // It has to outlive us: neither our death nor the quit's sweep of our children may end it.
    spec.endsWithApp = false;
    Process shell(std::move(spec));
    return !shell.start().has_value();
}

}  // namespace lf
