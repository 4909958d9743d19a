#pragma once
// Whether a process no longer runs: gone from /proc, or a zombie nobody has reaped yet (an orphan's new parent may be
// slow to).
#include <sys/types.h>

#include <fstream>
#include <string>

namespace lf::test {

inline bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace lf::test
