#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <vector>

namespace lf {

// The app's preferences: one JSON object in one file, read once when the store is made and written through, whole
// and atomically, by every change. Kinds map onto JSON as: Bool → true/false, Double and integer → numbers, text →
// string, list of text → array of strings, data (bytes, held in std::string) → {"$data": "<standard base64>"},
// date (seconds since 1970 in memory) → {"$date": <seconds since 2001-01-01T00:00:00Z>}, anything else → the JSON
// value as given. An object whose only member is "$data" is therefore read as data, and one whose only member is a
// number under "$date" as a date.
//
// Reads are strict: a key that is absent or holds another kind gives nothing (find*) or the fallback (*Value).
// Numbers: a Double read accepts any number; an integer read accepts integers and floating values without a
// fraction that fit 64 bits. Booleans are never numbers and numbers never booleans.
//
// A file that cannot be parsed is moved aside to "<name>.corrupt-<UTC yyyyMMdd-HHmmss>" and the store starts
// empty; if it can be neither read nor moved, the store works in memory only and never writes over it.
// All members are thread-safe.
class Defaults {
  public:
    explicit Defaults(std::filesystem::path file);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The process's store at Paths::configDir()/"defaults.json", opened on first use.
    static Defaults& shared();
    static std::filesystem::path standardPath();

    const std::filesystem::path& path() const { return path_; }

    std::optional<bool> findBool(const std::string& key) const;
    std::optional<double> findDouble(const std::string& key) const;
    std::optional<std::int64_t> findInteger(const std::string& key) const;
    std::optional<std::string> findString(const std::string& key) const;
    std::optional<std::vector<std::string>> findStringArray(const std::string& key) const;
    std::optional<std::string> findData(const std::string& key) const;
    // A date, as seconds since 1970; a plain number is not a date.
    std::optional<double> findDate(const std::string& key) const;

    bool boolValue(const std::string& key, bool fallback = false) const { return findBool(key).value_or(fallback); }
    double doubleValue(const std::string& key, double fallback = 0) const { return findDouble(key).value_or(fallback); }
    std::int64_t integerValue(const std::string& key, std::int64_t fallback = 0) const {
        return findInteger(key).value_or(fallback);
    }
    std::string stringValue(const std::string& key, std::string fallback = {}) const {
        return findString(key).value_or(std::move(fallback));
    }
    std::vector<std::string> stringArray(const std::string& key, std::vector<std::string> fallback = {}) const {
        return findStringArray(key).value_or(std::move(fallback));
    }
    std::string data(const std::string& key, std::string fallback = {}) const {
        return findData(key).value_or(std::move(fallback));
    }

    // The stored JSON value of any kind, as it is in the file.
    std::optional<nlohmann::json> object(const std::string& key) const;
    bool has(const std::string& key) const;

    // Each setter stores the value and writes the file; it returns false when the file could not be written (the
    // value is kept in memory all the same) or the value cannot be stored (a non-finite Double, which JSON lacks).
    bool setBool(const std::string& key, bool value);
    bool setDouble(const std::string& key, double value);
    bool setInteger(const std::string& key, std::int64_t value);
    bool setString(const std::string& key, const std::string& value);
    bool setStringArray(const std::string& key, const std::vector<std::string>& value);
    bool setData(const std::string& key, const std::string& bytes);
    bool setDate(const std::string& key, double secondsSince1970);
    bool setObject(const std::string& key, const nlohmann::json& value);
    // Removes the key and writes the file; removing an absent key writes nothing and returns true.
    bool remove(const std::string& key);

    // Records stored as JSON data: the value's JSON text (its to_json) becomes the key's data. Encoding failure
    // stores nothing and returns false.
    template <class T>
    bool setCodable(const std::string& key, const T& value) {
        std::string text;
        try {
            text = nlohmann::json(value).dump();
        } catch (const std::exception&) {
            return false;
        }
        return setData(key, text);
    }

    // The key's data decoded as JSON into a T (its from_json); nothing when absent, not data, or undecodable.
    template <class T>
    std::optional<T> json(const std::string& key) const {
        auto bytes = findData(key);
        if (!bytes) return std::nullopt;
        try {
            return nlohmann::json::parse(*bytes).get<T>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

  private:
    void load();
    bool store(const std::string& key, nlohmann::json value);
    bool writeLocked();

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool writable_ = true;
};

}  // namespace lf
