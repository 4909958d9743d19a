#pragma once
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lf {

// The user-defaults reads and writes of the shared model code, one JSON value per key. The app hands in its
// persistent Defaults store; tests use MemoryKeyValueStore.
class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<nlohmann::json> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const nlohmann::json& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemoryKeyValueStore final : public KeyValueStore {
  public:
    std::optional<nlohmann::json> get(const std::string& key) const override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, const nlohmann::json& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }
    bool contains(const std::string& key) const { return values_.count(key) != 0; }

  private:
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace lf
