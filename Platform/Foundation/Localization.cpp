/*
 * Looks up interface strings in per-language tables and fills their arguments in. A lookup settles
 * the language, takes that language's table from the cache or reads it from the resources, and
 * returns the text or the key; the header's variadic L then passes that through formatString. The
 * chosen language and the cache share one mutex, while formatString touches no shared state.
 */
#include "Platform/Foundation/Localization.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include "Platform/Foundation/Json.h"
#include <unordered_map>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"

namespace lf {

namespace {

using Table = std::unordered_map<std::string, std::string>;

struct State {
    std::mutex mutex;
    std::string language;  // empty: follow the environment
    // Keyed by the language asked for, not the file found: "fr-CA" served by fr.json has its own
    // entry beside "fr".
    std::map<std::string, std::shared_ptr<const Table>> tables;
};

State& state() {
    static State s;
    return s;
}

std::string argText(const FormatArg& arg) {
    if (const auto* n = std::get_if<long long>(&arg)) return std::to_string(*n);
    return std::get<std::string>(arg);
}

// The first variable that is not empty decides alone: LC_ALL="de_DE" gives "en" even when LANG is
// French. The character after "fr" is checked so that a longer code such as "fry" does not pass
// for French.
std::string environmentLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string_view s(v);
        bool french = s.size() >= 2 && s.substr(0, 2) == "fr" &&
                      (s.size() == 2 || s[2] == '_' || s[2] == '-' || s[2] == '.' || s[2] == '@');
        return french ? "fr" : "en";
    }
    return "en";
}

// Language codes become file names, so only letters, digits, '-' and '_' are allowed.
bool isSafeCode(const std::string& code) {
    if (code.empty() || code.size() > 35) return false;
    for (char c : code) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Tries the full code, its primary subtag, then English: "fr-CA" looks for fr-CA, fr, en. A code
// that fails isSafeCode goes straight to English. The result is never null; it is an empty table
// if nothing could be read.
std::shared_ptr<const Table> readTable(const std::string& code) {
    std::vector<std::string> candidates;
    if (isSafeCode(code)) {
        candidates.push_back(code);
        if (auto cut = code.find_first_of("-_"); cut != std::string::npos) candidates.push_back(code.substr(0, cut));
    }
    candidates.push_back("en");

    auto table = std::make_shared<Table>();
    for (const auto& candidate : candidates) {
        auto path = Bundle::resource("Localization/" + candidate + ".json");
        FileError error;
        auto text = readFile(path, &error);
        if (!text) {
            if (error.kind != FileError::Kind::notFound)
                std::fprintf(stderr, "[Localization] %s\n", error.message.c_str());
            continue;
        }
        // With exceptions off, malformed text yields a discarded value, which is not an object and
        // so ends in the branch below.
        auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_object()) {
            std::fprintf(stderr, "[Localization] %s is not a JSON object of strings\n", path.c_str());
            break;  // a broken table still means this language: keys show as themselves
        }
        for (const auto& [key, value] : parsed.items())
            if (value.is_string()) table->emplace(key, value.get<std::string>());
        break;
    }
    return table;
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size());
    size_t nextArg = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        size_t position = 0;  // 1-based when given
        size_t digitsEnd = j;
        while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
        // At most three digits count as a position, which keeps std::stoul far from overflow.
        // Digits without a following '$' leave j in place, so "%5d" matches no specifier.
        if (digitsEnd > j && digitsEnd < format.size() && format[digitsEnd] == '$' && digitsEnd - j <= 3) {
            position = std::stoul(std::string(format.substr(j, digitsEnd - j)));
            j = digitsEnd + 1;
        }
        size_t specLength = 0;
        if (format.substr(j, 1) == "@")
            specLength = 1;
        else if (format.substr(j, 3) == "lld")
            specLength = 3;
        // The second test catches "%0$@": j has moved past the '$', yet position 0 names no
        // argument, so the text stays as written.
        if (specLength == 0 || (position == 0 && j != i + 1)) {
            out += c;  // not a specifier we fill: keep the text as written
            ++i;
            continue;
        }
        const size_t end = j + specLength;
        // A positional specifier does not advance nextArg: "%2$@ %@" with "a", "b" gives "b a".
        const size_t index = position > 0 ? position - 1 : nextArg++;
        if (index < args.size())
            out += argText(args[index]);
        else
            out.append(format.substr(i, end - i));
        i = end;
    }
    return out;
}

void setAppLanguage(const std::string& code) {
    std::lock_guard lock(state().mutex);
    state().language = code;
}

std::string appLanguage() {
    std::lock_guard lock(state().mutex);
    return state().language.empty() ? environmentLanguage() : state().language;
}

std::string L(std::string_view key) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Resolved here rather than through appLanguage(), which would lock the same non-recursive
    // mutex again.
    const std::string language = s.language.empty() ? environmentLanguage() : s.language;
    auto& table = s.tables[language];
    // A null entry means not read yet. The file is read with the lock held, so two threads cannot
    // load the same table twice, but other lookups wait meanwhile.
    if (!table) table = readTable(language);
    auto it = table->find(std::string(key));
    return it != table->end() ? it->second : std::string(key);
}

void reloadLocalization() {
    std::lock_guard lock(state().mutex);
    // Texts handed out earlier are copies, so clearing the tables does not affect them.
    state().tables.clear();
}

}  // namespace lf
