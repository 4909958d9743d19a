#pragma once
// The installers as the app runs them, on a virtual-time loop (each write needs a backup name of its own), with
// the user's file put in place in an otherwise empty folder of the temporary home.
#include <filesystem>
#include <string_view>

#include "App/Installers/HookInstallers.h"
#include "FuzzSupport.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"

namespace lf::fuzz {

struct InstallerRig {
    ManualMainLoop loop;
    HookInstallers installers{HookInstallers::Options{.clock = &loop.manualClock()}};

    static InstallerRig& shared() {
        scratchDir();  // HOME first: the installers find their files below it
        static auto* rig = new InstallerRig;
        return *rig;
    }

    // `relative` below the home folder holds exactly `bytes`, alone in its folder.
    static std::filesystem::path place(const std::filesystem::path& relative, std::string_view bytes) {
        const std::filesystem::path file = scratchDir() / "home" / relative;
        std::error_code ec;
        std::filesystem::remove_all(file.parent_path(), ec);
        std::filesystem::create_directories(file.parent_path());
        check(!writeFileAtomically(file, bytes, {.newFileMode = 0600}), "cannot write the input file");
        return file;
    }
};

}  // namespace lf::fuzz
