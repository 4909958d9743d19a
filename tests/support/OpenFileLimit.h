#pragma once
// Room for a test that holds thousands of sockets at once: the soft limit of open files raised as far as the hard
// limit allows, and put back when the test ends.
#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace lf::test {

// How many descriptors this process has open.
inline std::size_t openFileCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

class OpenFileLimit {
  public:
    // Asks for `needed` descriptors; ok() says whether this process may now hold that many.
    explicit OpenFileLimit(std::size_t needed) {
        if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
        raised_ = before_;
        if (before_.rlim_cur != RLIM_INFINITY && before_.rlim_cur < needed) {
            if (before_.rlim_max != RLIM_INFINITY && before_.rlim_max < needed) {
                hard_ = before_.rlim_max;
                return;
            }
            raised_.rlim_cur = needed;
            if (::setrlimit(RLIMIT_NOFILE, &raised_) != 0) return;
            changed_ = true;
        }
        ok_ = true;
    }
    ~OpenFileLimit() {
        if (changed_) ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

    bool ok() const { return ok_; }
    // The hard limit when it is too low, for the reason a test gives when it skips.
    rlim_t hardLimit() const { return hard_ ? hard_ : before_.rlim_max; }

  private:
    rlimit before_{};
    rlimit raised_{};
    rlim_t hard_ = 0;
    bool changed_ = false;
    bool ok_ = false;
};

}  // namespace lf::test
