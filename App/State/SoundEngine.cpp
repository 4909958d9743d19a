/*
 * Turns sound files into ready players at construction and then plays, fades or re-levels them by
 * name. preload() picks a file for each name, makePlayers() decodes it once and prepares the
 * players, and the result lands in players_, the map that play(), fadeOut() and setVolume() work
 * on. volume_ is the resting level that new, restarted and faded players are given. A fade ends in
 * a delayed task on the loop, which may run after the players or the engine are gone.
 */
#include "App/State/SoundEngine.h"

#include <unistd.h>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Host/DesktopServices.h"

namespace lf {

namespace fs = std::filesystem;

namespace {
// The error_code overload makes a missing path or a failed lookup return false instead of
// throwing. A directory named like a sound is refused too.
bool isReadableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), R_OK) == 0;
}
}  // namespace

Installed<SoundEngine>& SoundEngine::installed() {
    static Installed<SoundEngine> slot("SoundEngine");
    return slot;
}

SoundEngine& SoundEngine::shared() {
    return installed().get();
}

std::optional<fs::path> SoundEngine::customFolder() {
    return Paths::appSupportDir() / "Sounds";
}

SoundEngine::SoundEngine(Options options) : options_(std::move(options)) {
    preload();
}

void SoundEngine::setVolume(float volume) {
    volume_ = volume;
    for (auto& [name, list] : players_)
        for (auto& player : list) player->setVolume(volume_);
}

std::vector<std::shared_ptr<AudioPlayer>> SoundEngine::makePlayers(const fs::path& file) {
    std::vector<std::shared_ptr<AudioPlayer>> made;
    // Without an output no file is decoded and no sound gets players, so play() finds nothing and
    // stays silent.
    if (!options_.out) return made;
    auto clip = decodeAudioFile(file);
    if (!clip) return made;
    auto shared = std::make_shared<const AudioClip>(std::move(*clip));
    for (int i = 0; i < kPlayersPerSound; ++i) {
        if (auto player = options_.out->makePlayer(shared)) {
            player->setVolume(volume_);
            made.push_back(std::move(player));
        }
    }
    return made;
}

void SoundEngine::preload() {
    std::map<std::string, std::vector<std::shared_ptr<AudioPlayer>>, std::less<>> players;
    std::vector<std::string> customized;
    for (std::string_view sv : soundNames) {
        const std::string name(sv);
        std::vector<std::shared_ptr<AudioPlayer>> made;
        if (options_.customFolder) {
            for (std::string_view ext : customExtensions) {
                const fs::path candidate = *options_.customFolder / (name + "." + std::string(ext));
                if (!isReadableFile(candidate)) continue;
                // The first readable file decides; if it cannot be played the built-in sound stands in.
                made = makePlayers(candidate);
                if (!made.empty()) customized.push_back(name);
                break;
            }
        }
        if (made.empty()) {
            const fs::path builtIn = options_.builtInFolder / (name + ".wav");
            if (isReadableFile(builtIn)) made = makePlayers(builtIn);
        }
        if (!made.empty()) players.emplace(name, std::move(made));
    }
    // The new sets replace the old ones only once the whole pass is complete, so an exception
    // while decoding leaves the former sets in place. A name without a playable file has no entry
    // at all.
    players_ = std::move(players);
    customized_ = std::move(customized);
}

void SoundEngine::play(std::string_view name) {
    if (!enabled) return;
    if (options_.soundEnabled && !options_.soundEnabled()) return;
    auto it = players_.find(name);
    if (it == players_.end() || it->second.empty()) return;
    std::shared_ptr<AudioPlayer> player = it->second.front();
    for (const auto& p : it->second)
        if (!p->isPlaying()) {
            player = p;
            break;
        }
    // The chosen player may be in the middle of its sound, so position and level are reset before
    // it starts.
    player->setCurrentTime(0);
    player->setVolume(volume_);
    player->play();
}

void SoundEngine::fadeOut(std::string_view name, double duration) {
    auto it = players_.find(name);
    if (it == players_.end()) return;
    for (const auto& player : it->second) {
        if (!player->isPlaying()) continue;
        player->fadeVolume(0, duration);
        if (!options_.loop) continue;
        // Weak references let the delayed task do nothing once the player or the engine is gone;
        // strong ones would keep a replaced player alive until the end of the fade.
        std::weak_ptr<AudioPlayer> weak = player;
        std::weak_ptr<SoundEngine*> engine = lifetime_;
        options_.loop->postAfter(duration, [weak, engine] {
            auto p = weak.lock();
            auto self = engine.lock();
            if (!p || !self) return;
            p->stop();
            p->setCurrentTime(0);
            p->setVolume((*self)->volume_);
        });
    }
}

void SoundEngine::revealCustomFolder() {
    if (!options_.customFolder) return;
    (void)ensureDirectory(*options_.customFolder);
    if (options_.reveal) options_.reveal(*options_.customFolder);
}

std::vector<std::shared_ptr<AudioPlayer>> SoundEngine::players(std::string_view name) const {
    auto it = players_.find(name);
    return it == players_.end() ? std::vector<std::shared_ptr<AudioPlayer>>{} : it->second;
}

}  // namespace lf
