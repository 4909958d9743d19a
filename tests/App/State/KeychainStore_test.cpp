#include "App/State/KeychainStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
using namespace std::chrono_literals;

namespace {

// An in-memory backend that records every call and, on demand, fails writes, holds them at a gate, or lets other
// threads run in the middle of a write.
class ScriptedBackend : public InMemorySecretBackend {
  public:
    struct Call {
        std::string op, item;
        bool operator==(const Call&) const = default;
    };

    std::atomic<bool> failSaves{false};
    std::atomic<bool> failRemoves{false};
    std::atomic<bool> jitter{false};

    SecretLoadResult load(const std::string& item) override {
        record("load", item);
        return InMemorySecretBackend::load(item);
    }
    SecretStatus save(const std::string& item, const std::string& value) override {
        record("save", item);
        waitAtGate();
        if (failSaves) return SecretStatus::failure;
        const SecretStatus status = InMemorySecretBackend::save(item, value);
        pause();
        return status;
    }
    SecretStatus remove(const std::string& item) override {
        record("remove", item);
        waitAtGate();
        if (failRemoves) return SecretStatus::failure;
        const SecretStatus status = InMemorySecretBackend::remove(item);
        pause();
        return status;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Writes wait inside the backend until `openGate`.
    void closeGate() {
        std::lock_guard lock(mutex_);
        gateClosed_ = true;
    }
    void openGate() {
        {
            std::lock_guard lock(mutex_);
            gateClosed_ = false;
        }
        cv_.notify_all();
    }
    bool waitForWriterAtGate(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return waitingAtGate_ > 0; });
    }

  private:
    void record(const char* op, const std::string& item) {
        std::lock_guard lock(mutex_);
        calls_.push_back({op, item});
    }
    void waitAtGate() {
        std::unique_lock lock(mutex_);
        ++waitingAtGate_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !gateClosed_; });
        --waitingAtGate_;
    }
    // Widens the window between the backend's write and the caller's next step.
    void pause() {
        if (!jitter) return;
        thread_local std::minstd_rand random(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40));
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    bool gateClosed_ = false;
    int waitingAtGate_ = 0;
};

std::string appLogText() {
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::string> backendValue(SecretBackend& backend, const std::string& item) {
    SecretLoadResult result = backend.load(item);
    if (result.status != SecretStatus::success) return std::nullopt;
    return result.value;
}

}  // namespace

TEST(KeychainStorePreload, ReadsEveryKnownNameOnceInOrderAndKeepsOnlyReadableText) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->putRawData("anthropic-api-key", "sk-ant-1");
    backend->putRawData("github-token", "ghp_abc");
    backend->putRawData("portfolio-coinbase-passphrase", "last one");
    backend->putRawData("whatsapp-webhook-secret", "");
    backend->putRawData("notion-api-key", "bad \xC3\x28 bytes");
    backend->putRawData("stripe-api-key", "\xED\xA0\x80");  // an encoded surrogate
    backend->putRawData("custom-item", "not a known name");

    KeychainStore store(backend);

    const std::vector<std::string> expectedOrder = {
        "anthropic-api-key",
        "google-api-key",
        "openai-api-key",
        "deepseek-api-key",
        "qwen-api-key",
        "moonshot-api-key",
        "resend-api-key",
        "resend-from",
        "n8n-url",
        "n8n-api-key",
        "vercel-token",
        "github-token",
        "stripe-api-key",
        "calcom-api-key",
        "notion-api-key",
        "elevenlabs-api-key",
        "whatsapp-url",
        "whatsapp-api-key",
        "whatsapp-webhook-secret",
        "portfolio-binance-key",
        "portfolio-binance-secret",
        "portfolio-okx-key",
        "portfolio-okx-secret",
        "portfolio-okx-passphrase",
        "portfolio-bybit-key",
        "portfolio-bybit-secret",
        "portfolio-kraken-key",
        "portfolio-kraken-secret",
        "portfolio-coinbase-key",
        "portfolio-coinbase-secret",
        "portfolio-coinbase-passphrase",
    };
    std::vector<ScriptedBackend::Call> expectedCalls;
    for (const auto& name : expectedOrder) expectedCalls.push_back({"load", name});
    EXPECT_EQ(backend->calls(), expectedCalls);

    struct Case {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"anthropic-api-key", "sk-ant-1"},
        {"github-token", "ghp_abc"},
        {"portfolio-coinbase-passphrase", "last one"},
        {"whatsapp-webhook-secret", ""},
        {"notion-api-key", std::nullopt},
        {"stripe-api-key", std::nullopt},
        {"custom-item", std::nullopt},
        {"google-api-key", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(store.get(c.name), c.value) << c.name;

    // Reads are answered from the cache alone.
    EXPECT_EQ(backend->calls().size(), expectedOrder.size());
}

TEST(KeychainStorePreload, NoItemsMeansEveryNameIsNil) {
    std::shared_ptr<SecretBackend> backends[] = {std::make_shared<InMemorySecretBackend>(),
                                                 std::make_shared<UnavailableSecretBackend>()};
    for (const auto& backend : backends) {
        KeychainStore store(backend);
        for (std::string_view name : KeychainStore::allKeys) EXPECT_EQ(store.get(std::string(name)), std::nullopt);
    }
}

TEST(KeychainStoreWrites, SetIsReadableAtOnceAndStoredUnchanged) {
    auto backend = std::make_shared<ScriptedBackend>();
    KeychainStore store(backend);
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"github-token", "ghp_0123456789"},
        {"resend-from", ""},
        {"notion-api-key", "t\xC3\xB6k\xE2\x82\xAC\xF0\x9F\x98\x80 two  spaces "},
        {"portfolio-coinbase-secret", "-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) {
        backend->clearCalls();
        EXPECT_TRUE(store.set(c.name, c.value)) << c.name;
        EXPECT_EQ(store.get(c.name), c.value) << c.name;
        EXPECT_EQ(backendValue(*backend, c.name), c.value) << c.name;
        EXPECT_EQ(backend->calls()[0], (ScriptedBackend::Call{"save", c.name}));
    }

    // A fresh store over the same items sees what was written, the empty text as present.
    KeychainStore next(backend);
    for (const auto& c : cases) EXPECT_EQ(next.get(c.name), c.value) << c.name;
}

TEST(KeychainStoreWrites, NameOutsideTheKnownListLastsOnlyForTheRun) {
    auto backend = std::make_shared<InMemorySecretBackend>();
    KeychainStore store(backend);
    ASSERT_TRUE(store.set("custom-item", "v1"));
    EXPECT_EQ(store.get("custom-item"), "v1");
    EXPECT_TRUE(backend->contains("custom-item"));

    KeychainStore next(backend);
    EXPECT_EQ(next.get("custom-item"), std::nullopt);
}

TEST(KeychainStoreWrites, RemoveDeletesOnlyWhatTheCacheHolds) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->putRawData("github-token", "ghp_abc");
    backend->putRawData("custom-item", "planted by someone else");
    KeychainStore store(backend);
    backend->clearCalls();

    // Never stored, and stored but not preloaded: no backend call, the item stays.
    EXPECT_TRUE(store.remove("vercel-token"));
    EXPECT_TRUE(store.remove("custom-item"));
    EXPECT_TRUE(backend->calls().empty());
    EXPECT_TRUE(backend->contains("custom-item"));

    EXPECT_TRUE(store.remove("github-token"));
    EXPECT_EQ(backend->calls(), (std::vector<ScriptedBackend::Call>{{"remove", "github-token"}}));
    EXPECT_EQ(store.get("github-token"), std::nullopt);
    EXPECT_FALSE(backend->contains("github-token"));

    // Once removed, a second remove is a no-op again.
    backend->clearCalls();
    EXPECT_TRUE(store.remove("github-token"));
    EXPECT_TRUE(backend->calls().empty());
}

TEST(KeychainStoreFailures, FailedSaveKeepsTheOldSecretEverywhereAndIsReported) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->putRawData("github-token", "old-secret");
    KeychainStore store(backend);

    backend->failSaves = true;
    EXPECT_FALSE(store.set("github-token", "new-secret-value"));
    EXPECT_EQ(store.get("github-token"), "old-secret");
    EXPECT_EQ(backendValue(*backend, "github-token"), "old-secret");

    EXPECT_FALSE(store.set("vercel-token", "vercel-secret-value"));
    EXPECT_EQ(store.get("vercel-token"), std::nullopt);
    EXPECT_FALSE(backend->contains("vercel-token"));

    // Text that is not UTF-8 is refused by the backend itself.
    backend->failSaves = false;
    EXPECT_FALSE(store.set("github-token", "\xFF\xFEraw"));
    EXPECT_EQ(store.get("github-token"), "old-secret");
    EXPECT_EQ(backendValue(*backend, "github-token"), "old-secret");

    EXPECT_TRUE(store.set("github-token", "recovered"));
    EXPECT_EQ(store.get("github-token"), "recovered");

    const std::string log = appLogText();
    EXPECT_NE(log.find("[Keychain] could not save github-token\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Keychain] could not save vercel-token\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-value"), std::string::npos) << log;
    EXPECT_EQ(log.find("raw"), std::string::npos) << log;
}

TEST(KeychainStoreFailures, FailedDeleteKeepsTheEntryAndIsReported) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->putRawData("n8n-api-key", "n8n-secret");
    KeychainStore store(backend);

    backend->failRemoves = true;
    EXPECT_FALSE(store.remove("n8n-api-key"));
    EXPECT_EQ(store.get("n8n-api-key"), "n8n-secret");
    EXPECT_EQ(backendValue(*backend, "n8n-api-key"), "n8n-secret");

    backend->failRemoves = false;
    EXPECT_TRUE(store.remove("n8n-api-key"));
    EXPECT_EQ(store.get("n8n-api-key"), std::nullopt);

    const std::string log = appLogText();
    EXPECT_NE(log.find("[Keychain] could not delete n8n-api-key\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("n8n-secret"), std::string::npos) << log;
}

TEST(KeychainStoreFailures, UnavailableBackendRefusesWritesAndKeepsNothing) {
    KeychainStore store(std::make_shared<UnavailableSecretBackend>());
    EXPECT_FALSE(store.set("github-token", "x"));
    EXPECT_EQ(store.get("github-token"), std::nullopt);
    EXPECT_TRUE(store.remove("github-token"));
}

TEST(KeychainStoreConcurrency, WritersOfOneNameEndWithCacheEqualToBackend) {
    // Many short bursts, each checked when it settles: a race shows in whichever write of a burst lands last.
    const std::string name = "whatsapp-api-key";
    auto backend = std::make_shared<ScriptedBackend>();
    backend->jitter = true;
    KeychainStore store(backend);
    int disagreements = 0;
    for (int burst = 0; burst < 25; ++burst) {
        backend->failRemoves = burst % 5 == 1;
        std::latch start(8);
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t) {
            writers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int n = 0; n < 3; ++n) {
                    if ((t + n + burst) % 6 == 0) {
                        store.remove(name);
                    } else {
                        // Values the backend refuses (not UTF-8) must change nothing.
                        const bool refused = (t * 3 + n + burst) % 4 == 0;
                        store.set(name, (refused ? "\xFF" : "w") + std::to_string(t) + "-" + std::to_string(n));
                    }
                }
            });
        }
        for (auto& w : writers) w.join();
        if (store.get(name) != backendValue(*backend, name)) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(KeychainStoreConcurrency, ReadersAreNotBlockedByASlowWrite) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->putRawData("elevenlabs-api-key", "before");
    KeychainStore store(backend);

    backend->closeGate();
    auto writer = std::async(std::launch::async, [&] { return store.set("elevenlabs-api-key", "after"); });
    ASSERT_TRUE(backend->waitForWriterAtGate(30s));

    // The write is stuck inside the backend; a reader still gets the value in place.
    auto reader = std::async(std::launch::async, [&] { return store.get("elevenlabs-api-key"); });
    const bool readerDone = reader.wait_for(30s) == std::future_status::ready;
    backend->openGate();
    ASSERT_TRUE(readerDone) << "get waited for the backend";
    EXPECT_EQ(reader.get(), "before");
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(store.get("elevenlabs-api-key"), "after");
}
