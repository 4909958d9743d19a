#pragma once
// A stand-in xdg-email first on PATH for its lifetime: each run records its arguments exactly (one file per run,
// every argument ended by a NUL) and answers with the exit code and error output set last. With it, an
// EmailClient that looks for no portal, on the given loop.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Services/EmailClient.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace lf::test {

class StubXdgEmail {
  public:
    explicit StubXdgEmail(MainLoop& loop)
        : path_("PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          client({.sessionBusAddress = std::string(), .loop = &loop}) {
        const auto root = dir_.path();
        std::filesystem::create_directories(root / "bin");
        std::filesystem::create_directories(root / "calls");
        const std::string d = root.string();
        std::ofstream(root / "bin/xdg-email") << "#!/bin/sh\n"
                                                 "d='" + d + "'\n"
                                                 "n=$(ls \"$d/calls\" | wc -l)\n"
                                                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/run.tmp\"\n"
                                                 "mv \"$d/run.tmp\" \"$d/calls/$n\"\n"
                                                 "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
                                                 "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n";
        chmod((root / "bin/xdg-email").c_str(), 0755);
    }

    // The next runs exit with this code after writing this to their error output.
    void answer(int code, const std::string& standardError) {
        std::ofstream(dir_.path() / "code") << code;
        std::ofstream(dir_.path() / "stderr") << standardError;
    }

    // The arguments of every run so far, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (int n = 0;; ++n) {
            std::ifstream in(dir_.path() / "calls" / std::to_string(n), std::ios::binary);
            if (!in) break;
            std::stringstream text;
            text << in.rdbuf();
            std::vector<std::string> args;
            std::string all = text.str(), arg;
            for (char c : all) {
                if (c == '\0') {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            out.push_back(args);
        }
        return out;
    }
    const std::filesystem::path& folder() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv path_;

  public:
    EmailClient client;
};

}  // namespace lf::test
