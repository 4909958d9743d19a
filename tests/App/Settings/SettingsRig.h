#pragma once
// What the settings sections' tests share: a temporary home with its defaults, the central state on a virtual
// loop, a Keychain cache over a backend the test controls, and background work on real threads that the rig joins.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/Settings/SettingsSecrets.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/SecretBackend.h"
#include "support/TempHome.h"

namespace lf::test {

// Items in memory; `refuse` makes every write fail, `hold` makes writes wait (a keyring asking the user) until
// `release`.
class ControlledSecretBackend final : public SecretBackend {
  public:
    SecretLoadResult load(const std::string& item) override { return inner_.load(item); }
    SecretStatus save(const std::string& item, const std::string& value) override {
        waitIfHeld();
        return refuse ? SecretStatus::failure : inner_.save(item, value);
    }
    SecretStatus remove(const std::string& item) override {
        waitIfHeld();
        return refuse ? SecretStatus::failure : inner_.remove(item);
    }
    void hold() {
        std::lock_guard l(m_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard l(m_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool waiting() {
        std::lock_guard l(m_);
        return waiting_ > 0;
    }
    std::map<std::string, std::string> items() const { return inner_.items(); }
    void put(const std::string& item, const std::string& value) { inner_.save(item, value); }
    std::atomic<bool> refuse{false};

  private:
    void waitIfHeld() {
        std::unique_lock l(m_);
        ++waiting_;
        cv_.wait(l, [&] { return !held_; });
        --waiting_;
    }
    InMemorySecretBackend inner_;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int waiting_ = 0;
};

using Items = std::map<std::string, std::string>;

struct SettingsRig {
    TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    Http http{&loop};
    std::unique_ptr<AppState> state;
    std::shared_ptr<ControlledSecretBackend> backend = std::make_shared<ControlledSecretBackend>();
    std::unique_ptr<KeychainStore> keychain;
    std::string status;
    int statusWrites = 0;
    // The settings view's life; reset it to stand for a closed window.
    std::shared_ptr<int> view = std::make_shared<int>(0);
    std::vector<std::thread> threads;

    // Items present before the Keychain cache loads.
    explicit SettingsRig(std::map<std::string, std::string> items = {}) {
        for (const auto& [k, v] : items) backend->put(k, v);
        keychain = std::make_unique<KeychainStore>(backend);
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
    }
    ~SettingsRig() {
        backend->release();
        for (auto& t : threads) t.join();
    }
    SettingsSecrets secrets() {
        SettingsSecrets s;
        s.store = keychain.get();
        s.loop = &loop;
        s.runInBackground = [this](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
        return s;
    }
    std::function<void(std::string)> statusSink() {
        return [this](std::string text) {
            status = std::move(text);
            ++statusWrites;
        };
    }
    // Lets every background write end, then runs what they posted back.
    void settle() {
        for (auto& t : threads) t.join();
        threads.clear();
        loop.runPending();
    }
    bool waitStatus(int writes) {
        return loop.runUntil([&] { return statusWrites >= writes; });
    }
};

}  // namespace lf::test
