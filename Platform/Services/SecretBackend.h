#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lf {

// What a backend call did. `notFound` means the call worked and there was no item: a load of a missing item, or a
// remove with nothing to remove.
enum class SecretStatus { success, notFound, failure };

struct SecretLoadResult {
    SecretStatus status = SecretStatus::failure;
    std::string value;  // the item's text, only on success
};

// Where secrets live: items of this application addressed by item name, each holding UTF-8 text. Implementations
// are safe to call from any thread and never write a secret to a plain file or log one.
class SecretBackend {
  public:
    virtual ~SecretBackend() = default;

    // The item's text. Data that is not valid UTF-8 reads as absent (notFound), like a missing item.
    virtual SecretLoadResult load(const std::string& item) = 0;
    // Creates the item or replaces its value in place; an existing item is never deleted first, so a failed save
    // leaves the old value. Text that is not valid UTF-8 is refused (failure).
    virtual SecretStatus save(const std::string& item, const std::string& value) = 0;
    virtual SecretStatus remove(const std::string& item) = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequences.
bool isValidUtf8(std::string_view bytes);

// The desktop's Secret Service through libsecret: items of the schema named by the bundle identifier, with the
// string attributes "service" (the bundle identifier) and "account" (the item name), in the default collection.
class LibsecretSecretBackend final : public SecretBackend {
  public:
    SecretLoadResult load(const std::string& item) override;
    SecretStatus save(const std::string& item, const std::string& value) override;
    SecretStatus remove(const std::string& item) override;
};

// Items kept in memory for the process's lifetime (tests). Holds raw bytes so unreadable data can be planted.
class InMemorySecretBackend : public SecretBackend {
  public:
    SecretLoadResult load(const std::string& item) override;
    SecretStatus save(const std::string& item, const std::string& value) override;
    SecretStatus remove(const std::string& item) override;

    // Stores bytes as they are, bypassing the UTF-8 check of `save`.
    void putRawData(const std::string& item, std::string bytes);
    bool contains(const std::string& item) const;
    // A snapshot of every item's bytes.
    std::map<std::string, std::string> items() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// Stand-in when no Secret Service answers: every item is absent and every write fails. The first instance in the
// process logs "[Keychain] Secret Service unavailable on this platform".
class UnavailableSecretBackend final : public SecretBackend {
  public:
    UnavailableSecretBackend();
    SecretLoadResult load(const std::string& item) override;
    SecretStatus save(const std::string& item, const std::string& value) override;
    SecretStatus remove(const std::string& item) override;
};

// True when a Secret Service answers on the session bus. Never starts a session bus of its own.
bool secretServiceAvailable();

// The libsecret backend when a Secret Service answers on the session bus, else the unavailable one.
std::unique_ptr<SecretBackend> makeSystemSecretBackend();

}  // namespace lf
