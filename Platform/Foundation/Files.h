#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Result.h"

namespace lf {

// What went wrong with a file operation. `code` is the errno value when the system reported one, else 0.
struct FileError {
    enum class Kind {
        notFound,          // the file or a folder on the way does not exist
        permissionDenied,  // EACCES / EPERM
        notADirectory,     // a path component, or the folder to ensure, is not a folder
        symlinkLoop,       // too many symbolic links while resolving the target
        io,                // anything else
    };
    Kind kind = Kind::io;
    int code = 0;
    std::string message;  // "<operation> <path>: <strerror>"
};

struct AtomicWriteOptions {
    // Mode of a file that did not exist yet; an existing file keeps its own mode bits.
    mode_t newFileMode = 0600;
    // Write through a symbolic link to its target (the link stays a link). When false a link at the path is
    // replaced by a regular file.
    bool followSymlinks = true;
};

// Replaces the file's contents at once: readers see either the old or the new bytes, never a mix, even after a
// crash. Writes a temporary file in the target's folder, fsyncs it, renames it over the target, then fsyncs the
// folder. Returns the error, or nothing on success; the temporary file never remains after a failure.
[[nodiscard]] std::optional<FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                           const AtomicWriteOptions& options = {});

// The whole file, or why it cannot be read.
Result<std::string, FileError> loadFile(const std::filesystem::path& path);
// The whole file, or nothing when it cannot be read (the reason goes to `error` when given).
std::optional<std::string> readFile(const std::filesystem::path& path, FileError* error = nullptr);

// Creates the folder and any missing parents; folders created here get `mode` exactly (umask aside). An existing
// folder is left as it is. Fails when the path or a parent exists and is not a folder.
[[nodiscard]] std::optional<FileError> ensureDirectory(const std::filesystem::path& path, mode_t mode = 0700);

}  // namespace lf
