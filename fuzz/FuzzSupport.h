#pragma once
// Shared by the fuzz targets: a private folder in memory, a failed property reported as a crash, and the input cut
// into parts.
#include <dirent.h>
#include <stdlib.h>

#include <cstdint>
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

// A fresh folder for the whole run, in memory when the system has one (the stores sync every write); the first
// call also points HOME and the XDG folders into it, so nothing the code under test writes leaves it.
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/lf-fuzz-XXXXXX" : "/tmp/lf-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder");
        const std::filesystem::path root = pattern;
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
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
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
