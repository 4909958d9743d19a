/*
 * Provides the shared steps behind the agents' JSON installers: strict parsing, removal of our
 * entries, and a guarded preview and write. previewJson reads a target, passes the bytes to the
 * caller's build or remove function, and leaves the result and a fingerprint in the caller's two
 * pending slots. writeJson takes the same two slots later, compares the file with the fingerprint,
 * and then replaces it through writeJSONFile or deletes it. A write with no preview before it does
 * nothing.
 */
#include "App/Installers/HookInstallers.h"

#include <system_error>

#include "App/Installers/HermesCli.h"
#include "App/Installers/JsonTargets.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;

HookInstallers::HookInstallers() : HookInstallers(Options{}) {}

// The clock and the Hermes runner are read from options_, not from the parameter, which has been
// moved from by then. This relies on options_ being declared before them in the class.
HookInstallers::HookInstallers(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::shared()),
      hermes_(options_.hermes ? options_.hermes : std::make_shared<HermesCli>()) {}

HookInstallers::~HookInstallers() = default;

fs::path HookInstallers::hookScriptPath() {
    return Paths::appSupportDir() / "lf-hook";
}

double HookInstallers::now() const {
    return clock_->now();
}

// No bytes means no file and gives an empty object to build on. An existing file that is empty
// still goes to the parser.
Result<Json> HookInstallers::strictParseJSONObject(const std::optional<std::string>& bytes, const std::string& label) {
    if (!bytes) return Json::object();
    auto doc = parseConfigJson(*bytes);
    if (!doc) return refusalError(doc.error(), label);
    if (!doc.value().is_object()) return refusalError(ConfigJsonRefusal::invalid, label);
    return std::move(doc.value());
}

Result<Json> HookInstallers::strictReadJSONObject(const fs::path& path, const std::string& label) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Json::object();
    auto bytes = readFile(path);
    if (!bytes) return yarvoError(2, label + " cannot be read — Yarvo has not touched it.");
    return strictParseJSONObject(bytes, label);
}

// The order matters: the old file is copied first, and if that fails the call ends before anything
// is replaced. For a suffix of "settings.json" the copy is named "settings.json.bak-" plus the
// stamp.
Status HookInstallers::writeJSONFile(const std::string& bytes, const fs::path& path, const std::string& suffix) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Copies what a link points to; an existing backup of the same name makes the copy fail.
        const fs::path backup = path.parent_path() / (suffix + ".bak-" + backupStamp(now()));
        std::error_code copyError;
        fs::copy_file(path, backup, fs::copy_options::none, copyError);
        if (copyError)
            return yarvoError(3, "Could not back up " + path.filename().string() + ": " + copyError.message());
    }
    if (auto err = ensureDirectory(path.parent_path(), 0700)) return fileError(err->code, err->message);
    if (auto err = writeFileAtomically(path, bytes, {.newFileMode = 0600, .followSymlinks = true}))
        return fileError(err->code, err->message);
    return Ok{};
}

// Works on a list of groups whose entries keep their command under "command". A group with our
// entry and one of the user's keeps its other members and the user's entry; a group with only ours
// disappears. Anything of an unexpected shape is passed through unchanged.
Json HookInstallers::removeLfHookEntries(const Json& groups) {
    Json out = Json::array();
    if (!groups.is_array()) return out;
    for (const auto& group : groups) {
        if (group.is_object()) {
            auto own = group.find("command");
            // Covers items that carry the command themselves instead of in a nested "hooks" list.
            if (own != group.end() && textContains(*own, "lf-hook")) continue;
            auto entries = group.find("hooks");
            if (entries != group.end() && isArrayOfObjects(*entries)) {
                Json kept = Json::array();
                for (const auto& entry : *entries) {
                    auto command = entry.find("command");
                    if (command != entry.end() && textContains(*command, "lf-hook")) continue;
                    kept.push_back(entry);
                }
                // Equal sizes mean nothing was filtered out. This test has to come before the one
                // for an empty list, or a group the user left empty (0 of 0) would be dropped as
                // ours.
                if (kept.size() == entries->size()) {
                    out.push_back(group);  // none of ours: the user's group stays as written, empty or not
                    continue;
                }
                if (kept.empty()) continue;  // it held only ours
                Json shortened = group;
                shortened["hooks"] = std::move(kept);
                out.push_back(std::move(shortened));
                continue;
            }
        }
        out.push_back(group);
    }
    return out;
}

// Preview: read once, build from exactly those bytes, and only then remember both the content and the fingerprint
// of what was read, so a failed preview never vouches for bytes the user has not seen.
Result<std::string> HookInstallers::previewJson(const JsonTarget& target, bool install, const Builder& build,
                                                const Builder& remove, std::optional<std::string>& pendingData,
                                                std::optional<std::string>& pendingFingerprint) {
    const fs::path path = target.path();
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!install && !exists) return noopError(target.nothingToRemove);

    std::optional<std::string> bytes;
    if (exists) {
        FileError err;
        bytes = readFile(path, &err);
        if (!bytes) return fileError(err.code, err.message);
    }
    auto built = install ? build(bytes) : remove(bytes);
    if (!built) return built.error();

    // A missing file is fingerprinted as empty text, and writeJson substitutes the same for a file
    // it cannot read; the two must agree or a first install would be rejected as changed.
    pendingFingerprint = fingerprintOf(bytes.value_or(""));
    // Empty data beside a set fingerprint means "delete the file", so the fingerprint, not the
    // data, tells whether a preview is pending.
    pendingData = built.value();
    if (!built.value()) return "(will delete " + path.string() + ")";
    return reviewText(*built.value());
}

Status HookInstallers::writeJson(const JsonTarget& target, std::optional<std::string>& pendingData,
                                 std::optional<std::string>& pendingFingerprint) {
    if (!pendingFingerprint) return Ok{};
    const fs::path path = target.path();
    const std::string current = readFile(path).value_or("");
    // On a mismatch the slots stay as they are; a new preview is needed to take in the changed
    // file.
    if (fingerprintOf(current) != *pendingFingerprint) return yarvoError(1, target.changedMessage());

    if (pendingData) {
        auto written = writeJSONFile(*pendingData, path, target.backupSuffix);
        if (!written) return written;
    } else {
        // A previewed removal of a file that holds nothing but our entries.
        std::error_code removeError;
        fs::remove(path, removeError);
        if (removeError)
            return fileError(removeError.value(), "remove " + path.string() + ": " + removeError.message());
    }
    // Reached only after the write or the deletion succeeded; a repeated confirmation then ends at
    // the first check.
    pendingData.reset();
    pendingFingerprint.reset();
    return Ok{};
}

bool HookInstallers::installedByName(std::string_view agent) {
    if (agent == "claude") return claudeHooksInstalled();
    if (agent == "codex") return codexHooksInstalled();
    if (agent == "gemini") return geminiHooksInstalled();
    if (agent == "agy") return agyHooksInstalled();
    if (agent == "copilot") return copilotHooksInstalled();
    if (agent == "muse") return museHooksInstalled();
    if (agent == "opencode") return openCodePluginInstalled();
    if (agent == "amp") return ampPluginInstalled();
    if (agent == "hermes") return hermesPluginInstalled();
    return false;
}

}  // namespace lf
