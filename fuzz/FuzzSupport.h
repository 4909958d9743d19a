#pragma once
// Shared by the fuzz targets: a private folder in memory, a failed property reported as a crash, and the input cut
// into parts.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace lf::fuzz {

// A property that does not hold is a crash to libFuzzer: it keeps the input that broke it.
// Control bytes are shown as \xNN, so the message shows the whole input.
[[noreturn]] inline void fail(const std::string& what) {
    std::string shown;
    for (unsigned char c : what) {
        if (c < 0x20 && c != '\n') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    std::fprintf(stderr, "fuzz property failed: %s\n", shown.c_str());
    std::fflush(stderr);
    std::abort();
}
inline void check(bool holds, const std::string& what) {
    if (!holds) fail(what);
}

// Each run's scratch folder holds this file locked for as long as the run lives: the lock goes with the process,
// however it ends.
inline constexpr const char* kScratchLock = "owner.lock";
inline constexpr const char* kScratchPrefix = "lf-fuzz-";

// Removes the scratch folders in `parent` that runs which ended without their exit handlers (a crash, a time-out, a
// signal) left behind: those whose lock nobody holds. A folder without a lock file comes from a build before the
// lock; it goes once it has not changed for an hour, longer than any run. Folders of running targets stay.
inline void removeAbandonedScratchDirs(const std::filesystem::path& parent) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::filesystem::path dir = entry.path();
        struct stat info {};
        if (dir.filename().string().rfind(kScratchPrefix, 0) != 0 || ::lstat(dir.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        bool abandoned = false;
        const int lock = ::open((dir / kScratchLock).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (lock >= 0) {
            abandoned = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        } else if (errno == ENOENT) {
            const auto age = std::chrono::seconds(std::time(nullptr) - info.st_mtime);
            abandoned = age > std::chrono::hours(1);
        }
        if (abandoned) std::filesystem::remove_all(dir, ec);
        if (lock >= 0) ::close(lock);
    }
}

// A shell that waits for this process to end, however it ends, and then removes `dir`: it reads a pipe whose other
// end only this process holds. In a session of its own, so an interrupt for the target's group leaves it be.
inline void removeWhenThisProcessEnds(const std::filesystem::path& dir) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const std::string path = dir.string();
    const char* argv[] = {"/bin/sh", "-c", "trap '' HUP INT TERM; read -r _; exec rm -rf -- \"$0\"", path.c_str(),
                          nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::setsid();
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[0]);
    if (pid < 0) ::close(ends[1]);
    // Otherwise ends[1] stays open (and out of programs the target runs) until this process ends.
}

// A fresh folder for the whole run, in memory when the system has one (the stores sync every write); the first
// call also points HOME and the XDG folders into it, so nothing the code under test writes leaves it. It goes when
// the run ends; what earlier runs that crashed left goes at the first call.
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        removeAbandonedScratchDirs(parent);
        std::string pattern = (parent / (std::string(kScratchPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder");
        const std::filesystem::path root = pattern;
        // Locked before it takes its name, so a sweep never finds it unlocked; held until the end.
        const std::filesystem::path lockPath = root / kScratchLock;
        const std::string unnamed = lockPath.string() + ".new";
        const int lock = ::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::rename(unnamed.c_str(), lockPath.c_str()) != 0)
            fail("cannot lock the scratch folder");
        removeWhenThisProcessEnds(root);
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_CONFIG_HOME", "home/.config"},
                                                               {"XDG_DATA_HOME", "home/.local/share"},
                                                               {"XDG_STATE_HOME", "home/.local/state"},
                                                               {"XDG_CACHE_HOME", "home/.cache"},
                                                               {"XDG_RUNTIME_DIR", "run"}};
        for (auto [name, sub] : folders) {
            std::filesystem::create_directories(root / sub);
            ::setenv(name, (root / sub).c_str(), 1);
        }
        // The handler is registered before `dir` is made, so it runs after `dir` is destroyed: it holds its own
        // copy, never freed.
        static const std::filesystem::path* const toRemove = new std::filesystem::path(root);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*toRemove, ec);
        });
        return root;
    }();
    return dir;
}

// A folder of its own for one input, below the scratch folder, removed with the object.
class InputDir {
  public:
    InputDir() {
        std::string pattern = (scratchDir() / "input-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("cannot make an input folder");
        path_ = pattern;
    }
    ~InputDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    InputDir(const InputDir&) = delete;
    InputDir& operator=(const InputDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Open descriptors of the process.
inline int openDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (::readdir(dir)) ++n;
    ::closedir(dir);
    return n;
}

// Reads the input front to back: small numbers for choices, then the rest as text.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
    uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // Up to the first `separator` (consumed), or everything left.
    std::string_view part(char separator) {
        const size_t at = rest_.find(separator);
        std::string_view head = rest_.substr(0, at);
        rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
        return head;
    }
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

}  // namespace lf::fuzz
