// Claude Code: twelve hook events, the question hook and the status line in ~/.claude/settings.json.
#include <unistd.h>

#include <system_error>

#include "App/Installers/ClaudeSettingsFile.h"
#include "App/Installers/HookInstallers.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsName = "settings.json";

struct ClaudeEvent {
    const char* name;
    int timeout;  // seconds
};

// Longer than the relay's own waits (118 s for a permission, 125 s for a question), so the relay answers first.
constexpr ClaudeEvent kClaudeEvents[] = {
    {"SessionStart", 10}, {"SessionEnd", 10},         {"UserPromptSubmit", 10},   {"PreToolUse", 10},
    {"PostToolUse", 10},  {"PostToolUseFailure", 10}, {"PermissionRequest", 120}, {"Notification", 10},
    {"Stop", 10},         {"StopFailure", 10},        {"SubagentStart", 10},      {"SubagentStop", 10},
};
// Five seconds above the relay's 125 s wait for a question.
constexpr int kQuestionTimeout = 130;

fs::path settingsPath() {
    return Paths::home() / ".claude" / kSettingsName;
}

std::string claudeCommand() {
    // The path is quoted here, so callers can append flags such as --ask or --statusline after it
    // as separate words.
    return quotedRelayPath(HookInstallers::hookScriptPath());
}

InstallerError asError(const ClaudeSettingsFile::Failure& failure) {
    return failure.asInstallerError();
}

// An entry that is no object or has no command is not ours, so the filtering below keeps it.
bool entryIsOurs(const Json& entry) {
    if (!entry.is_object()) return false;
    auto command = entry.find("command");
    return command != entry.end() && isClaudeRelayCommand(*command);
}

// Our entries leave each group; a group left without entries goes, one that still holds the user's entries stays
// with them.
Json withoutOurEntries(const Json& groups) {
    Json out = Json::array();
    for (const auto& group : groups) {
        auto entries = group.find("hooks");
        // A group without a list of entries cannot hold one of ours and is passed on unchanged.
        if (entries == group.end() || !entries->is_array()) {
            out.push_back(group);
            continue;
        }
        Json kept = Json::array();
        for (const auto& entry : *entries)
            if (!entryIsOurs(entry)) kept.push_back(entry);
        // Equal sizes mean that nothing of ours was in the group. This test comes first so that a
        // group whose list was already empty stays (0 == 0), while one that our removal emptied
        // falls through both branches and is dropped.
        if (kept.size() == entries->size()) {
            out.push_back(group);
        } else if (!kept.empty()) {
            // Copying the whole group keeps its matcher and any other keys; only the entry list is
            // replaced.
            Json shortened = group;
            shortened["hooks"] = std::move(kept);
            out.push_back(std::move(shortened));
        }
    }
    return out;
}

Json commandGroup(const std::string& command, int timeout) {
    return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

// For the yes-or-no checks, which have no way to report an error: any failed read becomes nullopt,
// and they answer false.
std::optional<Json> readSettingsQuietly() {
    auto read = ClaudeSettingsFile::read(settingsPath());
    if (!read) return std::nullopt;
    return read.value().object;
}

// The new file text together with the bytes it was computed from. The bytes go to
// ClaudeSettingsFile::write later, which refuses if the file no longer matches them; they are
// empty when there was no file.
struct BuiltHooks {
    std::string data;
    std::optional<std::string> original;
};

// Works out the whole new settings text in memory and writes nothing. For each event it takes out
// our old entries and appends a fresh group, so running it again leaves one set and not two. Any
// event with a list of an unexpected type stops the whole build.
Result<BuiltHooks> buildHooksData() {
    auto read = ClaudeSettingsFile::read(settingsPath());
    if (!read) return asError(read.error());
    // Only the object is moved out; the bytes stay in `read` for the layout and the result below.
    Json settings = std::move(read.value().object);
    auto hooksResult = ClaudeSettingsFile::hooks(settings, kSettingsName);
    if (!hooksResult) return asError(hooksResult.error());
    Json hooks = std::move(hooksResult.value());

    const std::string command = claudeCommand();
    for (const auto& event : kClaudeEvents) {
        auto groups = ClaudeSettingsFile::hookGroups(hooks, event.name, kSettingsName);
        if (!groups) return asError(groups.error());
        // Removing before adding also replaces entries that carry an older path or timeout. The
        // user's groups keep their order and ours comes after them.
        Json list = withoutOurEntries(groups.value());
        list.push_back(commandGroup(command, event.timeout));
        // Compared as a string_view because == on two char pointers would compare addresses. This
        // event gets a second group, limited by its matcher, with the --ask flag and the longer
        // timeout.
        if (std::string_view(event.name) == "PreToolUse") {
            Json question = {{"matcher", "AskUserQuestion"}};  // first, as Claude Code's examples write it
            // Builds a normal group just to take its entry list, so both kinds of entry have the
            // same shape.
            question["hooks"] = commandGroup(command + " --ask", kQuestionTimeout)["hooks"];
            list.push_back(std::move(question));
        }
        hooks[event.name] = std::move(list);
    }
    settings["hooks"] = std::move(hooks);
    auto bytes = serializeConfigJson(settings, layoutOf(read.value().bytes, /*escapeSlashes=*/true));
    if (!bytes) return bytes.error();
    return BuiltHooks{std::move(bytes.value()), std::move(read.value().bytes)};
}

// Text for the review only. A missing status line and one that cannot be shown as valid UTF-8 both
// read "(none)".
std::string describeStatusLine(const std::optional<Json>& statusLine) {
    if (!statusLine) return "(none)";
    auto text = serializeConfigJson(*statusLine, layoutOf(std::nullopt, /*escapeSlashes=*/true));
    if (!text || !Text::isValidUtf8(text.value())) return "(none)";
    return text.value();
}

}  // namespace

// First half of a two-step install: the text shown for review and the bytes kept for
// writeClaudeHooks come from the same build. If the build fails, whatever an earlier preview left
// pending is not touched.
Result<std::string> HookInstallers::previewClaudeHooks() {
    auto built = buildHooksData();
    if (!built) return built.error();
    _pendingHooksData = built.value().data;
    _pendingHooksOriginal = built.value().original;
    return reviewText(built.value().data);
}

Status HookInstallers::writeClaudeHooks() {
    // Without a pending preview there is nothing to write, and that counts as success. A second
    // call after a successful write ends here too.
    if (!_pendingHooksData) return Ok{};
    auto written = ClaudeSettingsFile::write(*_pendingHooksData, settingsPath(), _pendingHooksOriginal, now());
    // A failed write keeps the pending data. If the file has changed since the preview, trying
    // again fails the same way until a new preview reads it afresh.
    if (!written) return asError(written.error());
    _pendingHooksData.reset();
    _pendingHooksOriginal.reset();
    return Ok{};
}

// Reads, filters and writes in one call, with no preview and without touching the pending data.
// The write still compares the file with the bytes read at the start.
Status HookInstallers::uninstallClaudeHooks() {
    auto read = ClaudeSettingsFile::read(settingsPath());
    if (!read) return asError(read.error());
    Json settings = std::move(read.value().object);
    auto found = settings.find("hooks");
    if (found == settings.end() || !found->is_object()) return Ok{};

    Json hooks = *found;
    for (auto it = hooks.begin(); it != hooks.end();) {
        // A value that is not a list of groups is left as it stands, where an install would refuse
        // the file.
        if (!isArrayOfObjects(it.value())) {
            ++it;
            continue;
        }
        Json kept = withoutOurEntries(it.value());
        if (kept.empty()) {
            // erase returns the next position, so this branch must not advance the iterator
            // itself.
            it = hooks.erase(it);
        } else {
            it.value() = std::move(kept);
            ++it;
        }
    }
    settings["hooks"] = std::move(hooks);
    auto bytes = serializeConfigJson(settings, layoutOf(read.value().bytes, /*escapeSlashes=*/true));
    if (!bytes) return bytes.error();
    auto written = ClaudeSettingsFile::write(bytes.value(), settingsPath(), read.value().bytes, now());
    if (!written) return asError(written.error());
    return Ok{};
}

// True when our hooks are installed in an outdated form: a permission entry with a timeout below
// 120, or no question hook. An entry of ours with timeout 60 gives true at once; one with 120
// gives true only if PreToolUse has no AskUserQuestion group holding an entry of ours.
bool HookInstallers::hooksNeedUpdate() {
    auto settings = readSettingsQuietly();
    if (!settings) return false;
    auto hooks = settings->find("hooks");
    if (hooks == settings->end() || !hooks->is_object()) return false;
    auto permission = hooks->find("PermissionRequest");
    if (permission == hooks->end() || !isArrayOfObjects(*permission)) return false;

    bool installed = false;
    for (const auto& group : *permission) {
        auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) continue;
        for (const auto& entry : *entries) {
            if (!entryIsOurs(entry)) continue;
            installed = true;
            // A missing or non-integer timeout does not count as outdated; the question hook then
            // decides.
            auto timeout = entry.find("timeout");
            if (timeout != entry.end() && timeout->is_number_integer() && timeout->get<std::int64_t>() < 120)
                return true;
        }
    }
    // Without a permission entry of ours there is nothing to update, and the missing question hook
    // must not be reported.
    if (!installed) return false;

    auto pre = hooks->find("PreToolUse");
    if (pre != hooks->end() && pre->is_array()) {
        for (const auto& group : *pre) {
            if (!group.is_object()) continue;
            auto matcher = group.find("matcher");
            if (matcher == group.end() || *matcher != "AskUserQuestion") continue;
            auto entries = group.find("hooks");
            if (entries == group.end() || !entries->is_array()) continue;
            for (const auto& entry : *entries)
                if (entryIsOurs(entry)) return false;
        }
    }
    return true;
}

bool HookInstallers::claudeHooksInstalled() {
    auto settings = readSettingsQuietly();
    return settings && yarvoHooksPresent(*settings);
}

fs::path HookInstallers::statusLinePreviousURL() {
    return Paths::appSupportDir() / "statusline-previous.json";
}

// Works out the settings with our status line put in or taken out, and keeps them for
// writeStatusLine. Installing over the user's own command also prepares a copy of their status
// line, which a later removal puts back.
Result<std::string> HookInstallers::previewStatusLine(bool install) {
    auto read = ClaudeSettingsFile::read(settingsPath());
    if (!read) return asError(read.error());
    Json settings = std::move(read.value().object);

    std::optional<Json> current;
    // A statusLine that is not an object is treated as absent, both for the choice below and in
    // the review.
    if (auto it = settings.find("statusLine"); it != settings.end() && it->is_object()) current = *it;
    std::optional<std::string> previous;
    bool deletePrevious = false;

    // Returns a pointer into the given object, not a copy, so `current` must stay unchanged while
    // the result is in use.
    auto commandOf = [](const Json& line) -> const Json* {
        auto it = line.find("command");
        return it != line.end() && it->is_string() ? &*it : nullptr;
    };
    const std::string ours = claudeCommand() + " --statusline";
    // A command of the relay under any of its names is ours, never the user's own to keep and restore.
    auto isOurs = [](const Json& command) { return textContains(command, "lf-hook") || isClaudeRelayCommand(command); };

    if (install) {
        // The relay runs on this interpreter; a status line without it would show nothing.
        if (::access(options_.relayInterpreter.c_str(), X_OK) != 0)
            return yarvoError(1, "Python 3 is required but not installed. Run: sudo apt install python3");
        const Json* command = current ? commandOf(*current) : nullptr;
        Json next;
        if (command && !isOurs(*command)) {
            // The user's whole object is saved, not just the command, so its other keys come back
            // too. The new line keeps those keys and swaps only the command.
            auto saved = serializeConfigJson(*current, layoutOf(std::nullopt, /*escapeSlashes=*/true));
            if (!saved) return saved.error();
            previous = saved.value();
            next = *current;
            next["command"] = ours;
        } else if (command) {
            // Ours already: only the command is refreshed. `previous` stays empty, so the user's
            // saved line is not overwritten with our own.
            next = *current;
            next["command"] = ours;
        } else {
            next = Json{{"type", "command"}, {"command", ours}};
        }
        // `command` points into `current`, a separate copy, so this assignment does not disturb
        // it.
        settings["statusLine"] = std::move(next);
    } else if (current && commandOf(*current) && isOurs(*commandOf(*current))) {
        // Only a saved file that parses to an object is put back. Otherwise the key is removed
        // altogether, and the saved file, if there is one, is left where it is. When the command
        // is not ours, neither happens and the settings stay as read.
        std::optional<Json> restored;
        if (auto bytes = readFile(statusLinePreviousURL())) {
            auto doc = parseConfigJson(*bytes);
            if (doc && doc.value().is_object()) restored = std::move(doc.value());
        }
        if (restored) {
            settings["statusLine"] = std::move(*restored);
            deletePrevious = true;
        } else {
            settings.erase("statusLine");
        }
    }

    auto data = serializeConfigJson(settings, layoutOf(read.value().bytes, /*escapeSlashes=*/false));
    if (!data) return data.error();
    std::optional<Json> after;
    if (auto it = settings.find("statusLine"); it != settings.end()) after = *it;
    std::string review =
        "statusLine\nBefore:\n" + describeStatusLine(current) + "\n\nAfter:\n" + describeStatusLine(after);

    // Set together and only after the last step that can fail, so the four fields belong to the
    // same preview as the returned text.
    _pendingStatusLineData = std::move(data.value());
    _pendingStatusLineOriginal = std::move(read.value().bytes);
    _pendingPreviousData = std::move(previous);
    _pendingDeletePrevious = deletePrevious;
    return review;
}

Status HookInstallers::writeStatusLine() {
    if (!_pendingStatusLineData) return Ok{};
    auto written =
        ClaudeSettingsFile::write(*_pendingStatusLineData, settingsPath(), _pendingStatusLineOriginal, now());
    // Returning here keeps the saved previous line in step with the settings: it is neither
    // replaced nor deleted unless the settings were really written.
    if (!written) return asError(written.error());
    // The settings are written; the saved previous command follows them, and a failure there stays silent.
    if (_pendingPreviousData) {
        if (!ensureDirectory(Paths::appSupportDir(), 0700))
            (void)writeFileAtomically(statusLinePreviousURL(), *_pendingPreviousData);
    }
    if (_pendingDeletePrevious) {
        // With an error_code, remove does not throw, and a file that is already gone is no error.
        std::error_code ec;
        fs::remove(statusLinePreviousURL(), ec);
    }
    _pendingStatusLineData.reset();
    _pendingStatusLineOriginal.reset();
    _pendingPreviousData.reset();
    _pendingDeletePrevious = false;
    return Ok{};
}

bool HookInstallers::statusLineInstalled() {
    auto settings = readSettingsQuietly();
    if (!settings) return false;
    auto line = settings->find("statusLine");
    if (line == settings->end() || !line->is_object()) return false;
    auto command = line->find("command");
    return command != line->end() && textContains(*command, "lf-hook");
}

}  // namespace lf
