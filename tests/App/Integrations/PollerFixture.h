#pragma once
// One loopback server standing in for every web service the pollers call, a central state on a virtual-time
// loop with recorded sounds, and a Keychain on the memory backend.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "App/Integrations/IntegrationPollers.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/InstalledFor.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"
#include "tests/App/Shell/ShellFixture.h"

namespace lf::test {

struct SeenRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::map<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return "";
    }
};

struct Answer {
    int status = 200;
    std::string body;
};

class FakeServices {
  public:
    FakeServices() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            {
                std::lock_guard lock(mutex_);
                SeenRequest seen{req.method, req.target, {}, req.body};
                for (const auto& [k, v] : req.headers) seen.headers[k] = v;
                requests_.push_back(seen);
                auto it = answers_.find(req.path);
                a = it == answers_.end() ? Answer{404, "{}"} : it->second;
            }
            {
                std::unique_lock lock(mutex_);
                released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
            }
            res.status = a.status;
            res.set_content(a.body, "application/json");
        };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
        for (const char* api : {integration_api::github, integration_api::stripe, integration_api::vercel,
                                integration_api::notion, integration_api::calcom, integration_api::resend})
            Http::setHostOverride(api, server_.baseUrl());
    }
    ~FakeServices() {
        release();
        Http::clearHostOverrides();
    }

    // While held, a request is seen at once but answered only on release(), so that a test can act while it is in
    // flight however fast the loopback answers.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    // The answer to every request of this path (no query).
    void answer(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        answers_[path] = Answer{status, std::move(body)};
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }
    std::string baseUrl() const { return server_.baseUrl(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<SeenRequest> requests_;
    std::map<std::string, Answer> answers_;
    LoopbackHttpServer server_;  // last: stopped first, before what its handler writes
};

// The test's loop as the HTTP client sees it: counts the answers it handed over once they have run.
class CountingLoop final : public MainLoop {
  public:
    explicit CountingLoop(ManualMainLoop& inner) : inner_(inner) {}
    void post(std::function<void()> fn) override {
        inner_.post([this, fn = std::move(fn)] {
            fn();
            ++ran_;
        });
    }
    CancelHandle postAfter(double seconds, std::function<void()> fn) override {
        return inner_.postAfter(seconds, std::move(fn));
    }
    bool isMainThread() const override { return inner_.isMainThread(); }
    Clock& clock() override { return inner_.clock(); }
    int ran() const { return ran_; }

  private:
    ManualMainLoop& inner_;
    std::atomic<int> ran_{0};
};

struct PollerRig {
    TempHome home;
    ShellFixture shell;
    AppState& state = shell.start();
    FakeServices services;
    KeychainStore keys{std::make_shared<InMemorySecretBackend>()};
    CountingLoop answers{shell.loop};
    Http http{&answers};
    NotificationCenter center;
    PollerEnvironment env{&state, &shell.loop, &http, &keys, &center, shell.sound.get()};

    // Runs the loop until the HTTP client has handed over `total` answers since the rig was made, each handled.
    void settle(int total) {
        EXPECT_TRUE(shell.loop.runUntil([&] { return answers.ran() >= total; }))
            << "answers handled " << answers.ran() << " of " << total;
    }
    std::vector<std::string> played() const {
        std::vector<std::string> names;
        for (const auto& e : shell.events)
            if (e.kind == AudioEvent::Kind::play) names.push_back(std::filesystem::path(e.source).stem().string());
        return names;
    }
    const AgentTask* task(const std::string& id) const {
        for (const auto& t : state.tasks.get())
            if (t.id == id) return &t;
        return nullptr;
    }
};

}  // namespace lf::test
