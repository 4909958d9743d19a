#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Services/SecretBackend.h"
#include "App/State/Installed.h"

namespace lf {

// The three plain operations on this application's secret items, over one backend.
class Keychain {
  public:
    explicit Keychain(std::shared_ptr<SecretBackend> backend);

    // The item's text; nullopt when it is missing, unreadable or not UTF-8.
    std::optional<std::string> load(const std::string& key) const;
    // Creates or replaces the item in place; false when the backend did not store it.
    bool save(const std::string& key, const std::string& value) const;
    // True when the item is gone afterwards, also when there was none.
    bool deleteItem(const std::string& key) const;

  private:
    std::shared_ptr<SecretBackend> backend_;
};

// Every secret of the app by item name, cached in memory: loaded once at creation, then changed only by `set` and
// `remove`, which write the backend first and update the cache only when the write worked. Callable from any
// thread; readers never wait for the backend.
class KeychainStore final {
  public:
    static constexpr std::array<std::string_view, 31> allKeys = {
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

    // The process's store over the desktop's Secret Service (or the unavailable stand-in); the composition root
    // installs its maker, and the launch step that loads the Keychain makes it.
    static KeychainStore& shared();
    static Installed<KeychainStore>& installed();

    // Preloads every name of `allKeys` from the backend, in order.
    explicit KeychainStore(std::shared_ptr<SecretBackend> backend);
    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;

    // The cached value; never touches the backend.
    std::optional<std::string> get(const std::string& key) const;
    // Stores the value unchanged (an empty text too). On failure the old value stays, in the backend and the cache,
    // and the result is false.
    bool set(const std::string& key, const std::string& value);
    // Deletes the item. A name without a cache entry leaves the backend untouched (true). On failure the entry stays
    // and the result is false.
    bool remove(const std::string& key);

    // What a section shows when the backend refused some of its items, named in the text.
    static std::string failureText(const std::vector<std::string>& failed);

  private:
    Keychain keychain_;
    std::unordered_map<std::string, std::string> cache_;
    mutable std::mutex lock_;  // guards cache_ only
    // Serialises backend writes, so cache updates happen in the order of the backend's writes.
    std::mutex writeLock_;
};

}  // namespace lf
