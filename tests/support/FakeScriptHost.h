#pragma once
// Stand-ins for the scripted applications: a runner that answers each script as the player or Mail would (by a
// rule the test gives) and records every text it was sent, and a presence whose running and installed
// applications, launches and broadcasts the test decides.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Services/ScriptRunner.h"

namespace lf::test {

class FakeScriptRunner final : public ScriptRunner {
  public:
    using Rule = std::function<ScriptOutcome(const std::string& source)>;

    // Unanswered scripts succeed with an empty text.
    void answer(Rule rule) {
        std::lock_guard lock(mutex_);
        rule_ = std::move(rule);
    }
    // Scripts wait on the queue until released (for the tests of what happens meanwhile).
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        cv_.notify_all();
    }

    ScriptOutcome run(const std::string& source) override {
        Rule rule;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !held_; });
            sent_.push_back(source);
            rule = rule_;
        }
        return rule ? rule(source) : ScriptOutcome::success(ScriptDescriptor::text(""));
    }

    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Rule rule_;
    bool held_ = false;
    std::vector<std::string> sent_;
};

class FakePresence final : public ApplicationPresence {
  public:
    std::set<std::string> running;
    std::map<std::string, std::filesystem::path> installed;
    std::vector<std::string> activated, openedApps, openedURLs;

    bool isRunning(const std::string& id) override { return running.count(id) > 0; }
    std::optional<std::filesystem::path> applicationURL(const std::string& id) override {
        auto it = installed.find(id);
        if (it == installed.end()) return std::nullopt;
        return it->second;
    }
    bool activate(const std::string& id, bool) override {
        if (!running.count(id)) return false;
        activated.push_back(id);
        return true;
    }
    void openApplication(const std::filesystem::path& url) override { openedApps.push_back(url.string()); }
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }
    Subscription observeLaunches(std::function<void(const std::string&, bool)> fn) override {
        return launches_.sink(std::move(fn));
    }
    Subscription observeBroadcast(const std::string& name, std::function<void(const BroadcastInfo&)> fn) override {
        return broadcasts_[name].sink(std::move(fn));
    }

    void launch(const std::string& id) {
        running.insert(id);
        launches_.send(id, true);
    }
    void quit(const std::string& id) {
        running.erase(id);
        launches_.send(id, false);
    }
    void broadcast(const std::string& name, const BroadcastInfo& info) { broadcasts_[name].send(info); }

  private:
    Subject<std::string, bool> launches_;
    std::map<std::string, Subject<BroadcastInfo>> broadcasts_;
};

}  // namespace lf::test
