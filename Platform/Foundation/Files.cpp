/*
 * Reads and replaces whole files and creates folders through POSIX calls, reporting system
 * failures as FileError values. Writing resolves links, fills a temporary file beside the target
 * and renames it into place; readFile() is loadFile() with the error passed out through a pointer.
 * The functions share no state. Since errno is overwritten by later calls, it is turned into an
 * error, or saved, before any cleanup runs.
 */
#include "Platform/Foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lf {

namespace fs = std::filesystem;

namespace {

// Linux's own limit for links followed in one lookup.
constexpr int kMaxSymlinks = 40;

// Takes the code as an argument because some callers supply their own, such as EISDIR or EINVAL,
// without a failed call. Both of those fall under io.
FileError makeError(int code, const std::string& operation, const fs::path& path) {
    FileError e;
    e.code = code;
    switch (code) {
        case ENOENT:
            e.kind = FileError::Kind::notFound;
            break;
        case EACCES:
        case EPERM:
            e.kind = FileError::Kind::permissionDenied;
            break;
        case ENOTDIR:
            e.kind = FileError::Kind::notADirectory;
            break;
        case ELOOP:
            e.kind = FileError::Kind::symlinkLoop;
            break;
        default:
            e.kind = FileError::Kind::io;
            break;
    }
    e.message = operation + " " + path.string() + ": " + std::strerror(code);
    return e;
}

// `out` may be null when the caller does not want the reason.
void assign(FileError* out, FileError e) {
    if (out) *out = std::move(e);
}

std::optional<std::string> readLink(const fs::path& link, FileError* error) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) {
            assign(error, makeError(errno, "readlink", link));
            return std::nullopt;
        }
        // readlink neither ends the text with a null nor reports truncation. A result that fills
        // the buffer may be cut: 256 bytes in a 256-byte buffer leads to another try with 512.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);  // possibly truncated: try again with more room
    }
}

// Follows symbolic links at the last component until a non-link or a missing file.
std::optional<fs::path> resolveSymlinks(const fs::path& path, FileError* error) {
    fs::path current = path;
    // The 41 passes allow 40 links plus a look at what the last one points to. A chain of 41
    // links, or a cycle, ends in ELOOP.
    for (int i = 0; i <= kMaxSymlinks; ++i) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a dangling link's target gets created
            assign(error, makeError(errno, "lstat", current));
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return current;
        auto target = readLink(current, error);
        if (!target) return std::nullopt;
        fs::path next(*target);
        // A relative target counts from the folder of the link: /a/link pointing to b/f becomes
        // /a/b/f.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    assign(error, makeError(ELOOP, "resolve", path));
    return std::nullopt;
}

// write() may take fewer bytes than offered, so the loop moves on by what was taken. On false,
// errno still holds the cause for the caller.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The order matters: mode, contents and fsync come before the rename, so the target's name does
// not point to a half-written file after a crash.
std::optional<FileError> writeFileAtomically(const fs::path& path, std::string_view bytes,
                                             const AtomicWriteOptions& options) {
    // A path ending in a slash has no file name and is refused with EINVAL.
    if (path.empty() || !path.has_filename()) return makeError(EINVAL, "write", path);

    fs::path target = path;
    if (options.followSymlinks) {
        FileError err;
        auto resolved = resolveSymlinks(path, &err);
        if (!resolved) return err;
        target = *resolved;
    }

    mode_t mode = options.newFileMode & 07777;
    struct stat st {};
    // Renaming puts a new file in place of the old one, so the old mode bits have to be carried
    // over by hand. lstat is used so that a link left unfollowed is seen as a link.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return makeError(EISDIR, "write", target);
        if (!S_ISLNK(st.st_mode)) mode = st.st_mode & 07777;  // a replaced link gets the mode of a new file
    } else if (errno != ENOENT) {
        return makeError(errno, "stat", target);
    }

    // The temporary file goes in the target's own folder because rename() does not work across
    // file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Keep the temporary name within NAME_MAX even for long file names.
    std::string stem = target.filename().string().substr(0, 200);
    // At most 1 + 200 + 11 = 212 bytes. mkostemp replaces the six X in place, so tmpl then holds
    // the real name that the chmod, rename and cleanup steps use.
    std::string tmpl = (dir / ("." + stem + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return makeError(errno, "create temporary file in", dir);

    auto fail = [&](const char* operation, const fs::path& p) {
        // Saved first, since close and unlink may change errno. The lambda sees the current fd,
        // and -1 tells it the file is already closed.
        int code = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return makeError(code, operation, p);
    };

    // fchmod ignores the umask, so the file gets the mode exactly; mkostemp creates it as 0600.
    if (::fchmod(fd, mode) != 0) return fail("chmod", tmpl);
    if (!writeAll(fd, bytes)) return fail("write", tmpl);
    if (::fsync(fd) != 0) return fail("fsync", tmpl);
    int closeResult = ::close(fd);
    // Cleared before the result is checked: Linux releases the descriptor even when close fails,
    // and a second close could hit a file opened meanwhile by another thread.
    fd = -1;
    if (closeResult != 0) return fail("close", tmpl);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail("rename", target);

    // Makes the rename itself durable. Some file systems refuse fsync on folders; the new contents are in place
    // by now, so that is not a failure of the write.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

Result<std::string, FileError> loadFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Err{makeError(errno, "open", path)};
    }
    struct stat st {};
    // Opening a folder for reading succeeds, so it has to be caught here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Err{makeError(EISDIR, "read", path)};
    }
    std::string out;
    // The size is just a hint. Files under /proc may report 0, and the loop reads to the end of
    // file whatever was reserved.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return Err{makeError(code, "read", path)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// `error` is left untouched on success.
std::optional<std::string> readFile(const fs::path& path, FileError* error) {
    auto loaded = loadFile(path);
    if (!loaded) {
        assign(error, loaded.error());
        return std::nullopt;
    }
    return std::move(loaded).value();
}

std::optional<FileError> ensureDirectory(const fs::path& path, mode_t mode) {
    if (path.empty()) return makeError(EINVAL, "mkdir", path);
    fs::path prefix;
    // Goes down one component at a time: /a/b is tried as /, /a and /a/b. After a failure, folders
    // already created remain.
    for (const auto& part : path) {
        prefix /= part;
        // These parts name nothing to create, but they still belong to the prefix for the parts
        // that follow.
        if (part.empty() || part == prefix.root_path() || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), mode & 07777) == 0) {
            // mkdir applies the umask; the caller asked for this mode exactly.
            if (::chmod(prefix.c_str(), mode & 07777) != 0) return makeError(errno, "chmod", prefix);
            continue;
        }
        int code = errno;
        // Trying mkdir before looking means that a folder created meanwhile by another process
        // shows up as EEXIST and is accepted.
        if (code != EEXIST) return makeError(code, "mkdir", prefix);
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder.
        if (::stat(prefix.c_str(), &st) != 0) return makeError(errno, "stat", prefix);
        if (!S_ISDIR(st.st_mode)) return makeError(ENOTDIR, "mkdir", prefix);
    }
    return std::nullopt;
}

}  // namespace lf
