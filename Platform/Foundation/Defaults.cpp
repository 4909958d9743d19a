/*
 * Holds preferences as one JSON object in memory and mirrors it to a file. The constructor loads
 * the file; from then on setters pass through store(), which changes the object and rewrites the
 * whole file under one lock. Typed reads take a copy through object() and check its kind after the
 * lock is released. When load() clears writable_, the store stays in memory for the rest of its
 * life and setters return false.
 */
#include "Platform/Foundation/Defaults.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Marks an object as wrapped bytes, which keeps them apart from plain text and free of JSON's need
// for valid UTF-8.
constexpr const char* kDataKey = "$data";
constexpr int kMaxDepth = 512;
constexpr const char* kDateKey = "$date";
// Dates are kept relative to 2001-01-01T00:00:00Z, the reference date of the stored form.
constexpr double kReferenceDateOffset = 978'307'200.0;

// Runs with mutex_ held when called from writeLocked(), so nothing it calls may use the same
// store: the mutex is not recursive.
void logLine(const std::string& message) {
    std::fprintf(stderr, "[Defaults] %s\n", message.c_str());
    appendAppLog("[Defaults] " + message);
}

// Gives 15 characters, such as 20260301-081530, with a resolution of one second.
std::string utcStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

// No lock is needed for load(), since no other thread can reach the object yet.
Defaults::Defaults(fs::path file) : path_(std::move(file)) {
    load();
}

fs::path Defaults::standardPath() {
    return Paths::configDir() / "defaults.json";
}

Defaults& Defaults::shared() {
    static Defaults store(standardPath());
    return store;
}

// Ends in one of four states: no file, empty and writable; unreadable file, empty and memory only;
// a JSON object, loaded; anything else, moved aside and empty, or memory only if the move fails.
void Defaults::load() {
    FileError error;
    auto text = readFile(path_, &error);
    if (!text) {
        if (error.kind == FileError::Kind::notFound) return;  // first launch
        // Something is there that we cannot read; writing would replace it unseen.
        writable_ = false;
        logLine("cannot read " + error.message + "; keeping preferences in memory only");
        return;
    }
    // Nesting deeper than any preferences is refused unread: writing it back would recurse past the stack.
    if (!jsonNestsDeeperThan(*text, kMaxDepth)) {
        try {
            Json parsed = Json::parse(*text);
            // values_ must remain an object, because store() indexes it by key. Valid JSON of
            // another kind, such as [1,2], is therefore treated like a parse failure.
            if (parsed.is_object()) {
                values_ = std::move(parsed);
                return;
            }
        } catch (const Json::exception&) {
        }
    }

    fs::path aside;
    // rename() would silently replace an existing file, so a free name is sought first. A second
    // bad file within the same second gets "-1" after the stamp. symlink_status does not follow
    // links, so a dangling link also counts as taken.
    for (int n = 0;; ++n) {
        aside = path_;
        aside += ".corrupt-" + utcStamp() + (n ? "-" + std::to_string(n) : "");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(aside, ec))) break;
    }
    // After a successful move writable_ stays true and the next change creates a fresh file at
    // path_.
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
        logLine("could not parse " + path_.string() + "; kept it as " + aside.string() + " and started empty");
    } else {
        writable_ = false;
        logLine("could not parse " + path_.string() + " nor move it aside (" + std::strerror(errno) +
                "); keeping preferences in memory only");
    }
}

// The caller must hold mutex_. The whole object is written each time, so a success also saves
// earlier changes whose own write failed.
bool Defaults::writeLocked() {
    if (!writable_) return false;
    // A bare file name has an empty parent, which ensureDirectory refuses, so "." stands in for
    // it.
    if (auto err = ensureDirectory(path_.parent_path().empty() ? fs::path(".") : path_.parent_path(), 0700)) {
        logLine("cannot create the folder: " + err->message);
        return false;
    }
    // Text is stored as given; invalid UTF-8 is replaced rather than failing the whole file.
    std::string text = values_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto err = writeFileAtomically(path_, text, {.newFileMode = 0600})) {
        logLine("cannot write: " + err->message);
        return false;
    }
    return true;
}

// The lock spans change and write, so files reach the disk in the order of the changes. A failed
// write does not undo the change.
bool Defaults::store(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    return writeLocked();
}

// Returns a copy, which callers can inspect without the lock. A stored JSON null comes back as a
// null value, not as nothing.
std::optional<Json> Defaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

bool Defaults::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<bool> Defaults::findBool(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// Integers are converted too; beyond 2^53 they may be rounded to the nearest double.
std::optional<double> Defaults::findDouble(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> Defaults::findInteger(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    // Tested first because is_number_integer() is also true for unsigned values.
    // 18446744073709551615 is refused here rather than wrapping to -1.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        // 3.0 reads as 3, while 3.5 gives nothing. The range test must precede the cast, which is
        // undefined for values that do not fit.
        double d = v->get<double>();
        // -2^63 is exact in a double; 2^63 is already out of range.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> Defaults::findString(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// One element of another kind refuses the whole list: ["a", 1] gives nothing, while [] gives an
// empty list.
std::optional<std::vector<std::string>> Defaults::findStringArray(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::string> Defaults::findData(const std::string& key) const {
    auto v = object(key);
    // An object with further members beside the marker is ordinary JSON, not data.
    if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
    auto it = v->find(kDataKey);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    auto bytes = Crypto::base64Decode(it->get<std::string>());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<double> Defaults::findDate(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
    auto it = v->find(kDateKey);
    if (it == v->end() || !it->is_number()) return std::nullopt;
    // A stored 0 is 2001-01-01 and returns 978307200.
    return it->get<double>() + kReferenceDateOffset;
}

bool Defaults::setBool(const std::string& key, bool value) {
    return store(key, value);
}

bool Defaults::setDouble(const std::string& key, double value) {
    // Refused before store(), so the key keeps its previous value. The JSON library would write
    // such a number as null.
    if (!std::isfinite(value)) {
        logLine("not storing a non-finite number under \"" + key + "\"");
        return false;
    }
    return store(key, value);
}

bool Defaults::setInteger(const std::string& key, std::int64_t value) {
    return store(key, value);
}

bool Defaults::setString(const std::string& key, const std::string& value) {
    return store(key, value);
}

bool Defaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    return store(key, Json(value));
}

bool Defaults::setData(const std::string& key, const std::string& bytes) {
    // The inner pair starts with a string, so the library builds an object with one member rather
    // than an array.
    return store(key, Json{{kDataKey, Crypto::base64Encode(bytes)}});
}

bool Defaults::setDate(const std::string& key, double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) {
        logLine("not storing a non-finite date under \"" + key + "\"");
        return false;
    }
    return store(key, Json{{kDateKey, secondsSince1970 - kReferenceDateOffset}});
}

// A null value is stored, not treated as removal: has() is true afterwards.
bool Defaults::setObject(const std::string& key, const Json& value) {
    return store(key, value);
}

bool Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Nothing changed, so this succeeds even when the store cannot write.
    if (values_.erase(key) == 0) return true;
    return writeLocked();
}

}  // namespace lf
