// Gemini CLI, Antigravity, Codex, Copilot CLI and Muse Code: hook entries merged into each agent's JSON file.
#include <system_error>

#include "App/Installers/JsonTargets.h"
#include "Platform/Foundation/Files.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

using JsonTarget = HookInstallers::JsonTarget;

// The last value marks a file that may hold comments. It selects the tolerant parser in
// parseObject and readJsonQuietly, and lets serialized keep the comments.
const JsonTarget kGemini{".gemini/settings.json", "No Gemini CLI hooks to remove.", "settings.json", true};
const JsonTarget kAgy{".gemini/config/hooks.json", "No Antigravity hooks to remove.", "hooks.json"};
const JsonTarget kCodex{".codex/hooks.json", "No Codex hooks to remove.", "hooks.json"};
const JsonTarget kCopilot{".copilot/hooks/vimbel.json", "No Copilot hooks to remove.", "vimbel.json"};
const JsonTarget kMuse{".config/muse/settings.json", "No Muse Code hooks to remove.", "settings.json"};

// One event to hook: the agent's own name for it and the name the relay is given. They can differ:
// Gemini's "BeforeTool" is passed on as "PreToolUse".
struct EventRow {
    const char* key;       // the member under "hooks"
    const char* argument;  // event name passed to the relay; null for none
    // Written to the file unconverted, so the unit is the agent's: 10000 for Gemini and 10 for
    // Codex both mean ten seconds.
    int timeout;
    // Written only for the grouped shapes; the bare Copilot shape ignores it.
    const char* statusMessage = nullptr;
};

// Gemini CLI's timeouts are milliseconds.
constexpr EventRow kGeminiEvents[] = {
    {"SessionStart", "SessionStart", 10000},   {"SessionEnd", "SessionEnd", 10000},
    {"BeforeTool", "PreToolUse", 5000},        {"AfterTool", "PostToolUse", 5000},
    {"BeforeAgent", "UserPromptSubmit", 5000}, {"AfterAgent", "Stop", 5000},
};

// Codex reads the event name from its own payload; timeouts in seconds.
constexpr EventRow kCodexEvents[] = {
    {"SessionStart", nullptr, 10},  {"UserPromptSubmit", nullptr, 10},
    {"PreToolUse", nullptr, 10},    {"PermissionRequest", nullptr, 120, "Waiting for your answer in the notch (Yarvo)"},
    {"PostToolUse", nullptr, 10},   {"Stop", nullptr, 10},
    {"SubagentStart", nullptr, 10}, {"SubagentStop", nullptr, 10},
    {"Interrupt", nullptr, 3},      {"SessionEnd", nullptr, 3},
};

// "timeoutSec", seconds.
constexpr EventRow kCopilotEvents[] = {
    {"sessionStart", "sessionStart", 10}, {"userPromptSubmitted", "userPromptSubmitted", 10},
    {"preToolUse", "preToolUse", 10},     {"permissionRequest", "permissionRequest", 120},
    {"postToolUse", "postToolUse", 10},   {"agentStop", "agentStop", 10},
    {"sessionEnd", "sessionEnd", 3},      {"notification", "notification", 10},
};

// Milliseconds.
constexpr EventRow kMuseEvents[] = {
    {"SessionStart", "SessionStart", 10000}, {"UserPromptSubmit", "UserPromptSubmit", 5000},
    {"PreToolUse", "PreToolUse", 5000},      {"PermissionRequest", "PermissionRequest", 120000},
    {"PostToolUse", "PostToolUse", 5000},    {"Stop", "Stop", 5000},
    {"SessionEnd", "SessionEnd", 3000},
};

// Joins the parts without adding a space, so an agent part followed by an argument must end in
// one: " --agent gemini " and "Stop" give " --agent gemini Stop". Codex rows have no argument, and
// its part has no trailing space. The installed checks search for this flag text, so both must
// change together.
std::string agentCommand(const std::string& agentPart, const char* argument) {
    std::string command = relayCommandPrefix() + agentPart;
    if (argument) command += argument;
    return command;
}

Json commandEntry(const std::string& command, int timeout) {
    return Json{{"type", "command"}, {"command", command}, {"timeout", timeout}};
}

// The document in the layout of the file it came from. A file with comments (of an agent that reads them) keeps
// them: only its "hooks" member, all the installers change there, is written anew.
Result<std::optional<std::string>> serialized(const JsonTarget& target, const Json& doc,
                                              const std::optional<std::string>& original) {
    const ConfigLayout layout = layoutOf(original, /*escapeSlashes=*/false);
    // Blanking the comments and comparing shows whether there are any; a file without them takes
    // the plain path below and is serialised as a whole.
    if (target.comments && original && blankJsonComments(*original) != *original) {
        // On this path only "hooks" is carried over from the document, and a change to another
        // member would be lost. A target that allows comments therefore must not be given a finish
        // step in buildMerged; Gemini, the one that does, has none. A document without "hooks"
        // passes nullopt.
        const auto hooks = doc.find("hooks");
        auto text = withTopLevelMember(*original, "hooks", hooks == doc.end() ? std::nullopt : std::optional(*hooks),
                                       layout);
        if (!text) return text.error();
        return std::optional<std::string>(std::move(text.value()));
    }
    auto text = serializeConfigJson(doc, layout);
    if (!text) return text.error();
    return std::optional<std::string>(std::move(text.value()));
}

// Bytes that may hold comments go through the tolerant parser. A missing file, or a target without
// comments, takes the strict route, which turns "no file" into an empty object.
Result<Json> parseObject(const JsonTarget& target, const std::optional<std::string>& bytes) {
    if (!target.comments || !bytes) return HookInstallers::strictParseJSONObject(bytes, target.label());
    auto doc = parseConfigJsonc(*bytes);
    if (!doc) return refusalError(doc.error(), target.label());
    if (!doc.value().is_object()) return refusalError(ConfigJsonRefusal::invalid, target.label());
    return std::move(doc.value());
}

// The file's object and its "hooks" object (empty when absent); fails on a "hooks" of another type.
struct Parsed {
    Json file;
    // A copy, not a view into the file: changes to it count only once the caller has put it back
    // under "hooks".
    Json hooks;
};

// A "hooks" member that is not an object is refused with code 2 rather than replaced, since
// replacing it would lose what the user wrote there.
Result<Parsed> parseWithHooks(const JsonTarget& target, const std::optional<std::string>& bytes) {
    auto doc = parseObject(target, bytes);
    if (!doc) return doc.error();
    Parsed parsed{std::move(doc.value()), Json::object()};
    if (auto it = parsed.file.find("hooks"); it != parsed.file.end()) {
        if (!it->is_object()) return yarvoError(2, target.hooksTypeMessage());
        parsed.hooks = *it;
    }
    return parsed;
}

// Where our command sits in an event's list. With group it is inside {"hooks": [entry]};
// matcherGroup adds "matcher": "*" to that; bareCopilot puts the entry straight into the list,
// with the command under "bash" and the limit under "timeoutSec".
enum class EntryShape { group, matcherGroup, bareCopilot };

// Install: for each row, our earlier entries leave the event's list and one fresh item of ours goes last.
template <size_t N>
Result<std::optional<std::string>> buildMerged(const JsonTarget& target, const std::optional<std::string>& bytes,
                                               const EventRow (&rows)[N], const std::string& agentPart,
                                               EntryShape shape, void (*finish)(Json& file) = nullptr) {
    // All changes are made on parsed copies, so a refusal at a later row returns an error and no
    // half-merged text. Events that no row names are left as they are.
    auto parsed = parseWithHooks(target, bytes);
    if (!parsed) return parsed.error();
    Json& hooks = parsed.value().hooks;
    for (const auto& row : rows) {
        Json list = Json::array();
        if (auto it = hooks.find(row.key); it != hooks.end()) {
            // An event list of another shape stops the whole install, because our item could not
            // be added without discarding the user's value.
            if (!isArrayOfObjects(*it)) return yarvoError(2, target.eventTypeMessage(row.key));
            list = *it;
        }
        const std::string command = agentCommand(agentPart, row.argument);
        // Copilot entries are filtered here because removeLfHookEntries looks for "command" and
        // would miss one that has its command under "bash".
        if (shape == EntryShape::bareCopilot) {
            Json kept = Json::array();
            for (const auto& entry : list) {
                auto bash = entry.find("bash");
                if (bash != entry.end() && textContains(*bash, "lf-hook")) continue;
                kept.push_back(entry);
            }
            list = std::move(kept);
            list.push_back(Json{{"type", "command"}, {"bash", command}, {"timeoutSec", row.timeout}});
        } else {
            // Taking our old entries out first makes a repeated install safe to run: a list of the
            // user's group and ours becomes the user's group alone, then gets one new group at the
            // end, so there is still one of ours.
            list = HookInstallers::removeLfHookEntries(list);
            Json entry = commandEntry(command, row.timeout);
            if (row.statusMessage) entry["statusMessage"] = row.statusMessage;
            Json group = Json::object();
            if (shape == EntryShape::matcherGroup) group["matcher"] = "*";  // first, as the agents' examples write it
            group["hooks"] = Json::array({std::move(entry)});
            list.push_back(std::move(group));
        }
        hooks[row.key] = std::move(list);
    }
    parsed.value().file["hooks"] = std::move(hooks);
    // Runs after "hooks" is back in place, so the step sees the file as it will be serialised.
    if (finish) finish(parsed.value().file);
    return serialized(target, parsed.value().file, bytes);
}

// Removal: our entries leave every event list; emptied lists and an emptied "hooks" go; other members stay.
Result<std::optional<std::string>> buildWithout(const JsonTarget& target, const std::optional<std::string>& bytes) {
    // Always yields text on success, never the empty value that means deletion. A file of
    // {"hooks": {"Stop": [our group]}} loses the list, then the emptied "hooks", and is written
    // back as an empty object.
    auto parsed = parseWithHooks(target, bytes);
    if (!parsed) return parsed.error();
    Json& file = parsed.value().file;
    if (file.contains("hooks")) {
        Json& hooks = parsed.value().hooks;
        for (auto it = hooks.begin(); it != hooks.end();) {
            // Unlike the install, removal steps over a value of unexpected shape, so one odd event
            // does not keep our entries in the others.
            if (!isArrayOfObjects(it.value())) {
                ++it;
                continue;
            }
            Json kept = HookInstallers::removeLfHookEntries(it.value());
            if (kept.empty()) {
                // Erasing returns the iterator to the next event; advancing it again would skip
                // one.
                it = hooks.erase(it);
            } else {
                it.value() = std::move(kept);
                ++it;
            }
        }
        if (hooks.empty())
            file.erase("hooks");
        else
            file["hooks"] = std::move(hooks);
    }
    return serialized(target, file, bytes);
}

// Copilot CLI's file is ours, but the user may have added entries of other tools to it: only our entries go,
// and the file is deleted (nullopt) only when nothing but our format version is left.
Result<std::optional<std::string>> buildCopilotWithout(const std::optional<std::string>& bytes) {
    // Follows the steps of buildWithout, but filters by "bash", since Copilot entries stand
    // directly in the list.
    auto parsed = parseWithHooks(kCopilot, bytes);
    if (!parsed) return parsed.error();
    Json& file = parsed.value().file;
    if (file.contains("hooks")) {
        Json& hooks = parsed.value().hooks;
        for (auto it = hooks.begin(); it != hooks.end();) {
            if (!isArrayOfObjects(it.value())) {
                ++it;
                continue;
            }
            Json kept = Json::array();
            for (const auto& entry : it.value()) {
                auto bash = entry.find("bash");
                if (bash != entry.end() && textContains(*bash, "lf-hook")) continue;
                kept.push_back(entry);
            }
            if (kept.empty()) {
                it = hooks.erase(it);
            } else {
                it.value() = std::move(kept);
                ++it;
            }
        }
        if (hooks.empty())
            file.erase("hooks");
        else
            file["hooks"] = std::move(hooks);
    }
    // The test is made on a copy so that "version" stays in the file when something else remains.
    // {"version": 1, "hooks": {"agentStop": [our entry]}} shrinks to the version alone, the copy
    // becomes empty, and the empty value makes previewJson announce a deletion that writeJson
    // carries out. One more member, or an entry of another tool, and the file is written back
    // instead.
    Json rest = file;
    rest.erase("version");
    if (rest.empty()) return std::optional<std::string>();
    return serialized(kCopilot, file, bytes);
}

// Answers whether some event runs the relay for the given agent. One match is enough, so it does
// not prove that every event is hooked. Values of an unexpected type are skipped and simply do not
// match.
bool anyGroupCommand(const Json& file, std::string_view agentFlag, bool groupCommandCounts,
                     const char* commandKey = "command") {
    if (!file.is_object()) return false;
    auto hooks = file.find("hooks");
    if (hooks == file.end() || !hooks->is_object()) return false;
    auto matches = [&](const Json& item, const char* key) {
        auto it = item.find(key);
        // The type test has to come first, because get_ref throws when the value is not a string.
        if (it == item.end() || !it->is_string()) return false;
        const auto& text = it->get_ref<const std::string&>();
        // Both texts must occur in the same command: "lf-hook" alone could belong to an entry for
        // another agent, and the flag alone to another program.
        return text.find("lf-hook") != std::string::npos && text.find(agentFlag) != std::string::npos;
    };
    for (const auto& [event, list] : hooks->items()) {
        if (!isArrayOfObjects(list)) continue;
        for (const auto& group : list) {
            // Lets a command written directly on the list item count as well, for callers that ask
            // for it.
            if (groupCommandCounts && matches(group, commandKey)) return true;
            auto entries = group.find("hooks");
            if (entries == group.end() || !entries->is_array()) continue;
            for (const auto& entry : *entries)
                if (entry.is_object() && matches(entry, commandKey)) return true;
        }
    }
    return false;
}

}  // namespace

// For the installed checks, which have no way to report an error: a file that is missing,
// unreadable or does not parse gives nullopt. The value may be of any JSON type, so callers test
// for an object before looking inside.
std::optional<Json> readJsonQuietly(const fs::path& path, bool comments) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto doc = comments ? parseConfigJsonc(*bytes) : parseConfigJson(*bytes);
    if (!doc) return std::nullopt;
    return std::move(doc.value());
}

// --- Gemini CLI

Result<std::string> HookInstallers::previewGeminiHooks(bool install) {
    // The tool's matcher group is used for each event, including those that are not about tools.
    // The build and remove functions only compute text; previewJson decides which one runs and
    // keeps the result.
    auto build = [](const std::optional<std::string>& bytes) {
        return buildMerged(kGemini, bytes, kGeminiEvents, " --agent gemini ", EntryShape::matcherGroup);
    };
    auto remove = [](const std::optional<std::string>& bytes) { return buildWithout(kGemini, bytes); };
    return previewJson(kGemini, install, build, remove, _pendingGeminiData, _pendingGeminiFingerprint);
}

Status HookInstallers::writeGeminiHooks() {
    return writeJson(kGemini, _pendingGeminiData, _pendingGeminiFingerprint);
}

bool HookInstallers::geminiHooksInstalled() {
    auto file = readJsonQuietly(kGemini.path(), kGemini.comments);
    return file && anyGroupCommand(*file, "--agent gemini", /*groupCommandCounts=*/true);
}

// --- Antigravity: our hook set "vimbel" is written whole and removed whole.

Result<std::string> HookInstallers::previewAgyHooks(bool install) {
    // The set is a top-level member of the file and not under "hooks", so parseWithHooks and
    // buildMerged do not apply. Assigning the member replaces an earlier set as a whole, which
    // keeps a second install from adding duplicates, and leaves the other top-level members alone.
    auto build = [](const std::optional<std::string>& bytes) -> Result<std::optional<std::string>> {
        auto doc = strictParseJSONObject(bytes, kAgy.label());
        if (!doc) return doc.error();
        auto entry = [](const char* event) { return commandEntry(agentCommand(" --agent antigravity ", event), 10); };
        // The two tool events need the matcher group around the entry; the three events below take
        // the entry directly in their list.
        auto grouped = [&](const char* event) {
            return Json::array({Json{{"matcher", "*"}, {"hooks", Json::array({entry(event)})}}});
        };
        Json set = Json::object();
        set["PreToolUse"] = grouped("PreToolUse");
        set["PostToolUse"] = grouped("PostToolUse");
        for (const char* event : {"PreInvocation", "PostInvocation", "Stop"}) set[event] = Json::array({entry(event)});
        doc.value()["vimbel"] = std::move(set);
        return serialized(kAgy, doc.value(), bytes);
    };
    auto remove = [](const std::optional<std::string>& bytes) -> Result<std::optional<std::string>> {
        auto doc = strictParseJSONObject(bytes, kAgy.label());
        if (!doc) return doc.error();
        // Erasing a key that is absent does nothing, so removal also works on a file without our
        // set. The file itself stays, even when no member is left.
        doc.value().erase("vimbel");
        return serialized(kAgy, doc.value(), bytes);
    };
    return previewJson(kAgy, install, build, remove, _pendingAgyData, _pendingAgyFingerprint);
}

Status HookInstallers::writeAgyHooks() {
    return writeJson(kAgy, _pendingAgyData, _pendingAgyFingerprint);
}

bool HookInstallers::agyHooksInstalled() {
    auto file = readJsonQuietly(kAgy.path());
    if (!file || !file->is_object()) return false;
    auto set = file->find("vimbel");
    // Accepts an object or an array and rules out plain values, such as a string that merely
    // mentions the relay.
    if (set == file->end() || !set->is_structured()) return false;
    // Searches the set's serialised text because its events use two shapes, grouped and direct.
    // The agent flag is not checked, as the member name already tells whose set it is.
    return set->dump().find("lf-hook") != std::string::npos;
}

// --- Codex

Result<std::string> HookInstallers::previewCodexHooks(bool install) {
    auto build = [](const std::optional<std::string>& bytes) {
        return buildMerged(kCodex, bytes, kCodexEvents, " --agent codex", EntryShape::group);
    };
    auto remove = [](const std::optional<std::string>& bytes) { return buildWithout(kCodex, bytes); };
    return previewJson(kCodex, install, build, remove, _pendingCodexData, _pendingCodexFingerprint);
}

Status HookInstallers::writeCodexHooks() {
    return writeJson(kCodex, _pendingCodexData, _pendingCodexFingerprint);
}

// Only entries inside a group's "hooks" list count, which is where the group shape puts them at
// install.
bool HookInstallers::codexHooksInstalled() {
    auto file = readJsonQuietly(kCodex.path());
    return file && anyGroupCommand(*file, "--agent codex", /*groupCommandCounts=*/false);
}

// --- Copilot CLI

Result<std::string> HookInstallers::previewCopilotHooks(bool install) {
    auto build = [](const std::optional<std::string>& bytes) {
        // Our format version is set at every install, whatever the file held.
        return buildMerged(kCopilot, bytes, kCopilotEvents, " --agent copilot ", EntryShape::bareCopilot,
                           [](Json& file) { file["version"] = 1; });
    };
    // buildCopilotWithout is passed as it is, because it already names its target; it is the one
    // removal here that can end in deleting the file.
    return previewJson(kCopilot, install, build, buildCopilotWithout, _pendingCopilotData, _pendingCopilotFingerprint);
}

Status HookInstallers::writeCopilotHooks() {
    return writeJson(kCopilot, _pendingCopilotData, _pendingCopilotFingerprint);
}

// Walks the lists itself because the command is a member of the list item under "bash". It asks
// for the same two texts as anyGroupCommand, the relay's name and the agent's flag, in one
// command.
bool HookInstallers::copilotHooksInstalled() {
    auto file = readJsonQuietly(kCopilot.path());
    if (!file || !file->is_object()) return false;
    auto hooks = file->find("hooks");
    if (hooks == file->end() || !hooks->is_object()) return false;
    for (const auto& [event, list] : hooks->items()) {
        if (!isArrayOfObjects(list)) continue;
        for (const auto& entry : list) {
            auto bash = entry.find("bash");
            if (bash != entry.end() && textContains(*bash, "lf-hook") && textContains(*bash, "--agent copilot"))
                return true;
        }
    }
    return false;
}

// --- Muse Code

Result<std::string> HookInstallers::previewMuseHooks(bool install) {
    // Whether the file exists is decided by the optional, not by its length: an existing empty
    // file has a value and gets no version. The plus sign turns the lambda into a plain function
    // pointer, so that both branches of the conditional agree on a type that finish accepts.
    auto build = [](const std::optional<std::string>& bytes) {
        // A new file gets the format version; an existing file's value, or its absence, stays.
        return buildMerged(
            kMuse, bytes, kMuseEvents, " --agent muse ", EntryShape::matcherGroup,
            bytes ? nullptr : +[](Json& file) { file["schema_version"] = 1; });
    };
    // The version member is not taken out again: after a removal, a file this installer created
    // still holds "schema_version" and is kept.
    auto remove = [](const std::optional<std::string>& bytes) { return buildWithout(kMuse, bytes); };
    return previewJson(kMuse, install, build, remove, _pendingMuseData, _pendingMuseFingerprint);
}

Status HookInstallers::writeMuseHooks() {
    return writeJson(kMuse, _pendingMuseData, _pendingMuseFingerprint);
}

bool HookInstallers::museHooksInstalled() {
    auto file = readJsonQuietly(kMuse.path());
    return file && anyGroupCommand(*file, "--agent muse", /*groupCommandCounts=*/true);
}

}  // namespace lf
