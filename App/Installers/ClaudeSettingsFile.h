#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "App/Installers/ConfigJson.h"
#include "App/Installers/InstallerError.h"

namespace lf {

// Guarded edits of Claude Code's settings file: the bytes read at preview are kept and compared exactly at
// confirmation, the old file is copied to a dated backup beside it, and the new bytes replace it atomically with
// its permission bits, through a symbolic link to the real file.
class ClaudeSettingsFile {
  public:
    ClaudeSettingsFile() = delete;

    struct Failure {
        // unreadable also covers a file nested too deeply to read; inexactNumber, one whose numbers would change.
        enum class Kind { unreadable, invalid, changed, backupFailed, writeFailed, unexpectedHooks, inexactNumber };
        Kind kind = Kind::unreadable;
        std::string name;  // the file's last path component

        std::string localizedDescription() const;
        InstallerError asInstallerError() const;
        bool operator==(const Failure&) const = default;
    };

    struct Contents {
        Json object = Json::object();
        std::optional<std::string> bytes;  // none when there was no file
    };

    static Result<Contents, Failure> read(const std::filesystem::path& path);
    static Result<Json, Failure> hooks(const Json& settings, const std::string& name);
    static Result<Json, Failure> hookGroups(const Json& hooks, const std::string& event, const std::string& name);
    // Returns the backup made, or nothing when there was no file to back up.
    static Result<std::optional<std::filesystem::path>, Failure> write(const std::string& bytes,
                                                                       const std::filesystem::path& path,
                                                                       const std::optional<std::string>& expecting,
                                                                       double wallTime);
    static std::filesystem::path freeBackupURL(const std::filesystem::path& path, double wallTime);
};

// Claude Code's settings hold our hooks: a "SessionStart" group has an entry whose command names the relay.
bool yarvoHooksPresent(const Json& settings);

// An entry of a Claude Code hook group is ours when its command names the relay.
bool isClaudeRelayCommand(const Json& command);

}  // namespace lf
