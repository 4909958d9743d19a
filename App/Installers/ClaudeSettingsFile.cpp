/*
 * Reads and replaces a JSON settings file that the user also edits. read() returns the parsed
 * object together with the exact bytes, the caller changes the object, and write() takes those
 * bytes back as `expecting` and refuses if the file differs by then. An existing file is copied to
 * a backup before it is replaced. Failures carry a kind and the file's name, from which the
 * message shown to the user is made. The two functions at the end recognise the relay's own hooks
 * by their command text.
 */
#include "App/Installers/ClaudeSettingsFile.h"

#include <system_error>

#include "Platform/Foundation/Files.h"

namespace lf {

namespace fs = std::filesystem;

std::string ClaudeSettingsFile::Failure::localizedDescription() const {
    switch (kind) {
        case Kind::unreadable:
            return name + " cannot be read — Yarvo has not touched it.";
        case Kind::invalid:
            return name + " is not valid JSON — Yarvo has not touched it.";
        case Kind::changed:
            return name + " changed since the preview. Nothing was written — review it again.";
        case Kind::backupFailed:
            return "Could not back up " + name + ". Nothing was written.";
        case Kind::writeFailed:
            return "Could not write " + name + ". The original is untouched.";
        case Kind::unexpectedHooks:
            return name + ": \"hooks\" has an unexpected type — Yarvo has not touched it.";
        case Kind::inexactNumber:
            return inexactNumberMessage(name);
    }
    // Reached only if `kind` holds a value outside the enumerators; the switch has no default.
    return name;
}

InstallerError ClaudeSettingsFile::Failure::asInstallerError() const {
    // The kind's number becomes the error code, so reordering the enumerators changes the codes.
    return InstallerError{"ClaudeSettingsFile.Failure", static_cast<int>(kind), localizedDescription()};
}

namespace {

using Failure = ClaudeSettingsFile::Failure;

Failure fail(Failure::Kind kind, const std::string& name) {
    return Failure{kind, name};
}

// True for an empty string as well. These four characters are the white space JSON allows.
bool onlyWhiteSpace(const std::string& bytes) {
    for (char c : bytes)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// A link counts as the file it points to.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    // The error_code form returns false on an error and does not throw. A link whose target is
    // gone counts as missing too.
    return fs::exists(path, ec);
}

}  // namespace

Result<ClaudeSettingsFile::Contents, Failure> ClaudeSettingsFile::read(const fs::path& path) {
    const std::string name = path.filename().string();
    // A missing file is no failure: the result has no bytes, and write() takes that as "there must
    // still be no file".
    if (!fileExists(path)) return Contents{};
    auto bytes = readFile(path);
    if (!bytes) return fail(Failure::Kind::unreadable, name);
    // A blank file counts as an empty object but keeps its bytes, so write() can tell it from a
    // missing file and still compare and back it up.
    if (onlyWhiteSpace(*bytes)) return Contents{Json::object(), std::move(bytes)};
    auto doc = parseConfigJson(*bytes);
    if (!doc) {
        switch (doc.error()) {
            // Nesting that is too deep is reported as unreadable, not as invalid JSON.
            case ConfigJsonRefusal::tooDeep:
                return fail(Failure::Kind::unreadable, name);
            case ConfigJsonRefusal::inexactNumber:
                return fail(Failure::Kind::inexactNumber, name);
            case ConfigJsonRefusal::invalid:
                break;
        }
        return fail(Failure::Kind::invalid, name);
    }
    // Valid JSON such as [1] is refused as well, since everything that follows looks up keys in an
    // object.
    if (!doc.value().is_object()) return fail(Failure::Kind::invalid, name);
    return Contents{std::move(doc.value()), std::move(bytes)};
}

// No hooks yet gives an empty object that the caller can fill. A value of another type is refused,
// because going on would replace what the user has there. The result is a copy, so the caller has
// to store it back.
Result<Json, Failure> ClaudeSettingsFile::hooks(const Json& settings, const std::string& name) {
    auto it = settings.find("hooks");
    if (it == settings.end()) return Json::object();
    if (!it->is_object()) return fail(Failure::Kind::unexpectedHooks, name);
    return *it;
}

Result<Json, Failure> ClaudeSettingsFile::hookGroups(const Json& hooks, const std::string& event,
                                                     const std::string& name) {
    auto it = hooks.find(event);
    // An event with no entry yet starts as an empty list, under the same rule as hooks() above.
    if (it == hooks.end()) return Json::array();
    if (!isArrayOfObjects(*it)) return fail(Failure::Kind::unexpectedHooks, name);
    return *it;
}

fs::path ClaudeSettingsFile::freeBackupURL(const fs::path& path, double wallTime) {
    const std::string base = path.filename().string() + ".bak-" + backupStamp(wallTime);
    const fs::path folder = path.parent_path();
    fs::path candidate = folder / base;
    std::error_code ec;
    // symlink_status looks at the link itself, so a name taken by a dangling link also counts as
    // used. If the plain name is taken, the next ones tried end in -2, then -3, and so on.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (base + "-" + std::to_string(n));
    return candidate;
}

// Compares, backs up, then writes, and a failure at either of the first two steps returns before
// the settings are touched. The result is the backup's path, or nullopt when the file is new.
Result<std::optional<fs::path>, Failure> ClaudeSettingsFile::write(const std::string& bytes, const fs::path& path,
                                                                   const std::optional<std::string>& expecting,
                                                                   double wallTime) {
    const std::string name = path.filename().string();
    const bool exists = fileExists(path);
    if (exists) {
        auto current = readFile(path);
        if (!current) return fail(Failure::Kind::unreadable, name);
        // The whole content is compared, so even a changed space counts. A file that exists
        // although the preview saw none has appeared since and is refused too.
        if (!expecting || *current != *expecting) return fail(Failure::Kind::changed, name);
    } else if (expecting) {
        // The preview saw a file that is now gone; writing would bring back what someone removed.
        return fail(Failure::Kind::changed, name);
    }

    std::optional<fs::path> backup;
    if (exists) {
        // Copies what the link points to, beside the link the user knows.
        fs::path target = freeBackupURL(path, wallTime);
        std::error_code ec;
        // With copy_options::none an existing target is an error, so a name taken since
        // freeBackupURL looked is not overwritten.
        if (!fs::copy_file(path, target, fs::copy_options::none, ec) || ec)
            return fail(Failure::Kind::backupFailed, name);
        backup = target;
    } else {
        (void)ensureDirectory(path.parent_path(), 0700);  // the write below reports a folder that is missing
    }

    // The write follows a link to the real file and keeps that file's permission bits; a new file gets 0600.
    if (auto err = writeFileAtomically(path, bytes, {.newFileMode = 0600, .followSymlinks = true}))
        return fail(Failure::Kind::writeFailed, name);
    return backup;
}

bool isClaudeRelayCommand(const Json& command) {
    // Looks for either word inside the command and does not compare the whole, so a command with a
    // flag such as --ask after the path still matches.
    return textContains(command, "LedgeFinch") || textContains(command, "vimbel");
}

// Looks at SessionStart alone, as a sign for the whole set, since an install adds an entry of ours
// to every event in its table. One matching entry is enough, and an unexpected type on the way
// there means not installed or is passed over.
bool yarvoHooksPresent(const Json& settings) {
    if (!settings.is_object()) return false;
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    auto groups = hooks->find("SessionStart");
    if (groups == hooks->end() || !isArrayOfObjects(*groups)) return false;
    for (const auto& group : *groups) {
        auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) continue;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            auto command = entry.find("command");
            if (command != entry.end() && isClaudeRelayCommand(*command)) return true;
        }
    }
    return false;
}

}  // namespace lf
