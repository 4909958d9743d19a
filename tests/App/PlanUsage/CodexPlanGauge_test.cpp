#include "App/PlanUsage/CodexPlanGauge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Foundation/Files.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {
void makeFile(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    ASSERT_FALSE(writeFileAtomically(p, "#!/bin/sh\n", {.newFileMode = mode}));
    ::chmod(p.c_str(), mode);
}
}  // namespace

TEST(CodexPlanGauge, TheFirstExecutableInstallPlaceWins) {
    for (const char* system : {"/opt/homebrew/bin/codex", "/usr/local/bin/codex"})
        if (fs::exists(system)) GTEST_SKIP() << system << " is installed on this machine";
    test::TempDir home;
    const fs::path h = home.path();
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h), std::nullopt);

    makeFile(h / ".nvm/versions/node/v22.1.0/bin/codex", 0755);
    makeFile(h / ".nvm/versions/node/v20.5.0/bin/codex", 0755);
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h), (h / ".nvm/versions/node/v20.5.0/bin/codex").string());

    makeFile(h / ".volta/bin/codex", 0644);  // not executable: skipped
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h), (h / ".nvm/versions/node/v20.5.0/bin/codex").string());

    makeFile(h / ".npm-global/bin/codex", 0755);
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h), (h / ".npm-global/bin/codex").string());

    fs::create_directories(h / ".local/bin/codex");  // a folder is no program
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h), (h / ".npm-global/bin/codex").string());
}
