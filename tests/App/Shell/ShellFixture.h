#pragma once
// A central state on a defaults file in a temporary folder, a virtual-time main loop and a sound engine on the
// silent output whose every call is recorded.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/State/AppState.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/AudioOut.h"
#include "support/TempHome.h"

namespace lf::test {

// A private folder in memory when the system has one: the defaults store syncs every write to disk, which costs
// tens of milliseconds per write on some disks, and these tests write hundreds of times.
class FastTempDir {
  public:
    FastTempDir() {
        std::string pattern = "/dev/shm/lf-shell-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && mkdtemp(pattern.data())) {
            path_ = pattern;
        } else {
            fallback_ = std::make_unique<TempDir>();
            path_ = fallback_->path();
        }
    }
    ~FastTempDir() {
        std::error_code ec;
        if (!fallback_) std::filesystem::remove_all(path_, ec);
    }
    FastTempDir(const FastTempDir&) = delete;
    FastTempDir& operator=(const FastTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::unique_ptr<TempDir> fallback_;
};

struct ShellFixture {
    ManualMainLoop loop;
    FastTempDir dir;
    std::filesystem::path file = dir.path() / "defaults.json";
    std::vector<AudioEvent> events;
    NullAudioOut out{loop.clock(), [this](const AudioEvent& e) { events.push_back(e); }};
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<SoundEngine> sound;
    std::unique_ptr<AppState> state;

    // Writes values into the file before the state is made.
    Defaults& seed() {
        if (!seeder) seeder = std::make_unique<Defaults>(file);
        return *seeder;
    }

    AppState& start(AppStateEnvironment env = {}) {
        state.reset();
        sound.reset();
        seeder.reset();
        defaults = std::make_unique<Defaults>(file);
        SoundEngine::Options options;
        options.out = &out;
        options.builtInFolder = Bundle::resource("Sounds");
        options.loop = &loop;
        options.soundEnabled = [this] { return !state || state->soundEnabled.get(); };
        sound = std::make_unique<SoundEngine>(std::move(options));
        env.defaults = defaults.get();
        env.clock = &loop.clock();
        env.loop = &loop;
        env.sound = sound.get();
        state = std::make_unique<AppState>(std::move(env));
        return *state;
    }

    // The file as it is on disk now.
    nlohmann::json stored() const {
        auto text = readFile(file);
        return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
    }

    std::vector<std::string> taskIds() const {
        std::vector<std::string> ids;
        for (const auto& t : state->tasks.get()) ids.push_back(t.id);
        return ids;
    }

    std::unique_ptr<Defaults> seeder;
};

inline AgentTask sessionTask(std::string id) {
    AgentTask t;
    t.id = std::move(id);
    t.name = "session";
    t.color = "#123456";
    t.source = AgentSource::claudeCode;
    return t;
}

}  // namespace lf::test
