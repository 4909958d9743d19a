/*
 * Keeps one GOWA child process in step with the stored settings. Each sync() reads them afresh,
 * stops the child when it is not wanted or cannot be run, and otherwise starts one or leaves the
 * running one alone. It notices a change by comparing a signature of path, address and credential
 * with launchedWith_, which a successful start sets and stopNow() clears. stopNow() can hold the
 * calling thread for about a second.
 */
#include "App/WhatsApp/WhatsAppGOWAProcess.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WAReaders.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

// Only "~" and a leading "~/" are expanded: "~/bin/gowa" lands in the home folder, while
// "~name/gowa" comes back as typed.
std::string expandTilde(const std::string& path) {
    if (path == "~") return Paths::home().string();
    if (path.rfind("~/", 0) == 0) return (Paths::home() / path.substr(2)).string();
    return path;
}

// A folder can pass the X_OK test too, hence the regular-file test; a missing path gives false
// through ec, not an exception.
bool isExecutableFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

Installed<WhatsAppGOWAProcess>& WhatsAppGOWAProcess::installed() {
    static Installed<WhatsAppGOWAProcess> slot("WhatsAppGOWAProcess");
    return slot;
}

WhatsAppGOWAProcess& WhatsAppGOWAProcess::shared() {
    return installed().get();
}

std::filesystem::path WhatsAppGOWAProcess::defaultFolder() {
    return Paths::applicationSupport() / "Vimbel" / "GOWA";
}

WhatsAppGOWAProcess::WhatsAppGOWAProcess(WhatsAppGOWAProcessEnvironment env) : env_(std::move(env)) {}

WhatsAppGOWAProcess::~WhatsAppGOWAProcess() = default;

bool WhatsAppGOWAProcess::isRunning() const {
    return process_ && process_->isRunning();
}

pid_t WhatsAppGOWAProcess::pid() const {
    return process_ ? process_->pid() : -1;
}

bool WhatsAppGOWAProcess::sync() {
    WhatsAppSettings settings{*env_.defaults, *env_.keychain};
    if (!env_.defaults->boolValue("whatsappAutoStartGOWA", false) || settings.gateway() != WAGatewayKind::gowa) {
        stopNow();
        return false;
    }
    const std::string path = expandTilde(env_.defaults->stringValue("whatsappGOWAPath"));
    auto url = Url::parse(settings.url());
    if (path.empty() || !isExecutableFile(path) || !url) {
        appendAppLog("[WhatsApp] GOWA binary missing or not executable");
        stopNow();
        return false;
    }
    if (!url->host() || !isLoopbackHost(*url->host())) {
        stopNow();
        return false;
    }
    const std::string credential = settings.credential().value_or("");
    // The separator keeps the three parts apart: without it "ab" + "c" and "a" + "bc" would give
    // the same signature and hide a change.
    const std::string signature = path + '\x1f' + url->toString() + '\x1f' + credential;
    const double now = env_.loop->clock().monotonic();
    if (isRunning()) {
        if (launchedWith_ == signature) return true;
        // Waits for the old child to go, so that it no longer holds the port when the new one
        // starts.
        stopNow();
    } else if (launchedWith_ == signature && now - lastStart_ < 60) {
        // A child that just exited is not restarted in a loop.
        return true;
    }

    const std::filesystem::path folder = this->folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!checkedLeftover_) {
        // One a crashed run left keeps the port and the old credential: it goes before ours starts.
        checkedLeftover_ = true;
        if (auto old = Process::endRecorded(pidFile(), path))
            appendAppLog("[WhatsApp] closed the GOWA left running (pid " + std::to_string(*old) + ")");
    }
    ProcessSpec spec;
    spec.executable = path;
    spec.arguments = WAGOWA::launchArguments(*url);
    spec.workingDirectory = folder;
    // A credential without a colon is not passed on; the variable then stays unset here.
    if (credential.find(':') != std::string::npos) spec.environment["APP_BASIC_AUTH"] = credential;
    spec.environment["APP_UI_ENABLED"] = "false";
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    auto child = std::make_unique<Process>(std::move(spec), env_.loop);
    if (auto error = child->start([](ProcessExit exit) {
            // A death by signal is logged the way shells report it: signal 9 becomes 137.
            appendAppLog("[WhatsApp] GOWA exited (" + std::to_string(exit.signal ? 128 + exit.signal : exit.exitCode) +
                         ")");
        })) {
        appendAppLog("[WhatsApp] GOWA could not start: " + error->message);
        return false;
    }
    // Reached only after a successful start, so a failed one records no pid and does not begin the
    // 60-second pause.
    process_ = std::move(child);
    Process::record(pidFile(), process_->pid());
    lastStart_ = now;
    launchedWith_ = signature;
    appendAppLog("[WhatsApp] GOWA started (pid " + std::to_string(process_->pid()) + ")");
    return true;
}

std::filesystem::path WhatsAppGOWAProcess::folder() const {
    return env_.folder.empty() ? defaultFolder() : env_.folder;
}

std::filesystem::path WhatsAppGOWAProcess::pidFile() const {
    return folder() / "gowa.pid";
}

void WhatsAppGOWAProcess::stopNow() {
    // Forgetting the signature also lifts the 60-second pause, so the next sync() may start a
    // child at once.
    launchedWith_.reset();
    if (!process_) return;
    std::error_code ec;
    std::filesystem::remove(pidFile(), ec);
    if (!process_->isRunning()) {
        process_.reset();
        return;
    }
    process_->terminate();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (process_->isRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (process_->isRunning()) process_->kill();
    process_.reset();
}

}  // namespace lf
