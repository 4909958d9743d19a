/*
 * A workspace that answers from fields the test fills in and records each request to activate,
 * open or show something. Requests have no effect on the answers: activating an application
 * changes neither `frontmost` nor `running`, so a test that needs the change makes it itself.
 */
#pragma once
// A desktop of scripted applications for the parts that activate or launch them.
#include <map>
#include <string>
#include <vector>

#include "Platform/Host/Workspace.h"

namespace lf::test {

class FakeWorkspace final : public Workspace {
  public:
    std::vector<RunningApplication> running;
    std::optional<RunningApplication> frontmost;
    std::map<std::string, std::filesystem::path> installed;  // bundle id -> location
    bool activationSucceeds = true;

    struct Activation {
        std::string bundleId;
        bool ignoringOtherApps = false;
        pid_t pid = 0;
    };
    // What the terminal answers when a tab is to be shown, and the tabs asked for.
    TerminalTabShown tabAnswer;
    std::vector<TerminalTab> tabsShown;
    std::vector<Activation> activations;
    std::vector<std::filesystem::path> opened;
    struct OpenedFile {
        std::filesystem::path file, application;
        // Lets a test compare the whole list of opened files with an expected one.
        bool operator==(const OpenedFile&) const = default;
    };
    std::vector<OpenedFile> openedFiles;
    std::vector<std::string> openedURLs;

    // The bundle id also stands in for the second field. The returned reference points into
    // `running`, so it holds only until the next application is added. Applications share process
    // id 100 unless the test gives others.
    RunningApplication& run(const std::string& bundleId, pid_t pid = 100) {
        running.push_back(RunningApplication{bundleId, bundleId, pid});
        return running.back();
    }

    std::vector<RunningApplication> runningApplications() override { return running; }
    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    bool activate(const RunningApplication& app, bool ignoringOtherApps) override {
        // Recorded before the outcome is given, so refused activations are listed too. An
        // application without a bundle id appears with an empty one.
        activations.push_back({app.bundleIdentifier.value_or(""), ignoringOtherApps, app.processIdentifier});
        return activationSucceeds;
    }
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleId) override {
        auto it = installed.find(bundleId);
        // An application missing from `installed` has no location, even if it is in `running`.
        if (it == installed.end()) return std::nullopt;
        return it->second;
    }
    void openApplication(const std::filesystem::path& url) override { opened.push_back(url); }
    bool open(const std::filesystem::path& file, const std::filesystem::path& application) override {
        openedFiles.push_back({file, application});
        return true;
    }
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }
    TerminalTabShown showTerminalTab(const TerminalTab& tab) override {
        tabsShown.push_back(tab);
        return tabAnswer;
    }
};

}  // namespace lf::test
