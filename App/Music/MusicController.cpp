#include "App/Music/MusicController.h"

#include <algorithm>
#include <charconv>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Services/ScriptRunner.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

const char* const kPill = PillId::music;
const char* const kTell = "tell application id \"com.apple.Music\"";

std::string joinLines(std::initializer_list<std::pair<int, std::string>> lines) {
    std::string out;
    bool first = true;
    for (const auto& [indent, text] : lines) {
        if (!first) out += '\n';
        first = false;
        out += std::string(size_t(indent), ' ') + text;
    }
    return out;
}

// A decimal integer with an optional sign, and nothing else.
std::optional<int> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* b = text.data();
    const char* e = b + text.size();
    if (*b == '+') ++b;
    int value = 0;
    auto [p, ec] = std::from_chars(b, e, value);
    if (ec != std::errc() || p != e || b == e) return std::nullopt;
    return value;
}

}  // namespace

MusicController::MusicController(Services services)
    : s_(services), alive_(std::make_shared<MusicController*>(this)) {
    std::weak_ptr<MusicController*> weak = alive_;
    MainLoop* loop = s_.loop;
    auto later = [weak, loop](std::function<void(MusicController&)> fn) {
        loop->post([weak, fn = std::move(fn)] {
            if (auto a = weak.lock()) fn(**a);
        });
    };
    observers_.push_back(s_.apps->observeBroadcast("com.apple.Music.playerInfo", [later](const BroadcastInfo& info) {
        auto st = broadcastText(info, "Player State");
        auto name = broadcastText(info, "Name");
        auto ar = broadcastText(info, "Artist");
        auto al = broadcastText(info, "Album");
        later([=](MusicController& c) { c.handlePlayerInfo(st, name, ar, al); });
    }));
    observers_.push_back(s_.apps->observeLaunches([later](const std::string& id, bool launched) {
        if (id != bundleId) return;
        if (launched)
            later([](MusicController& c) {
                if (c.integrationActive() && c.s_.defaults->boolValue(grantKey)) c.fetchAndApply();
            });
        else
            later([](MusicController& c) { c.clearState(); });
    }));
    observers_.push_back(s_.state->activeIntegrations.sink([weak](const std::set<std::string>& set) {
        auto a = weak.lock();
        if (!a) return;
        MusicController& c = **a;
        if (!set.count(kPill)) {
            c.clearState();
        } else if (c.isMusicRunning() && c.s_.defaults->boolValue(grantKey)) {
            c.fetchAndApply();
        }
    }));
}

MusicController::~MusicController() {
    observers_.clear();
    tasks_.cancelAll();
    alive_.reset();
}

Installed<MusicController>& MusicController::installed() {
    static Installed<MusicController> slot("MusicController");
    return slot;
}

MusicController& MusicController::shared() {
    return installed().get();
}

bool MusicController::isMusicRunning() const {
    return s_.apps->isRunning(bundleId);
}

bool MusicController::integrationActive() const {
    return s_.state->activeIntegrations.get().count(kPill) > 0;
}

std::optional<std::string> MusicController::cleanArtist(const std::optional<std::string>& artist) {
    if (!artist || artist->empty()) return std::nullopt;
    return player_text::featuredArtistCut(*artist);
}

// ---- Scripts

std::string MusicController::command(const std::string& verb) {
    return std::string(kTell) + " to " + verb;
}

std::string MusicController::stateScript() {
    return joinLines({
        {4, kTell},
        {8, "set ps to player state as string"},
        {8, "if ps is \"stopped\" then return {ps, \"\", \"\", \"\"}"},
        {8, "try"},
        {12, "set tr to current track"},
        {12, "set n to name of tr"},
        {8, "on error"},
        {12, "return {ps, \"\", \"\", \"\"}"},
        {8, "end try"},
        {8, "set ar to \"\""},
        {8, "set al to \"\""},
        {8, "try"},
        {12, "set ar to artist of tr"},
        {8, "end try"},
        {8, "try"},
        {12, "set al to album of tr"},
        {8, "end try"},
        {8, "return {ps, n, ar, al}"},
        {4, "end tell"},
    });
}

std::string MusicController::searchScript(const std::string& query) {
    const std::string q = appleScriptEscaped(query);
    return joinLines({
        {4, kTell},
        {8, "try"},
        {12, "set tr to (first track of library playlist 1 whose name contains \"" + q + "\" or artist contains \"" +
                 q + "\")"},
        {12, "play tr"},
        {12, "return \"ok\""},
        {8, "on error"},
        {12, "return \"notfound\""},
        {8, "end try"},
        {4, "end tell"},
    });
}

std::string MusicController::playlistScript(const std::string& name) {
    return command("play playlist \"" + appleScriptEscaped(name) + "\"");
}

CallbackAwait<MusicController::ScriptResult> MusicController::submit(std::string source) {
    std::weak_ptr<MusicController*> weak = alive_;
    ScriptRunner* runner = s_.scripts;
    MainLoop* loop = s_.loop;
    SerialQueue* queue = &queue_;
    return awaitCallback<ScriptResult>([=](std::function<void(ScriptResult)> done) {
        queue->async([=] {
            ScriptOutcome outcome = runner->run(source);
            ScriptResult r;
            if (outcome.error || !outcome.result) {
                if (outcome.error && outcome.error->number == kScriptNotPermitted) {
                    r.kind = ScriptResult::Kind::denied;
                    loop->post([weak] {
                        auto a = weak.lock();
                        if (!a) return;
                        (*a)->s_.state->musicAutomationDenied = true;
                        (*a)->s_.defaults->setBool(grantKey, false);
                    });
                }
                done(r);
                return;
            }
            loop->post([weak] {
                auto a = weak.lock();
                if (!a) return;
                (*a)->s_.defaults->setBool(grantKey, true);
                (*a)->s_.state->musicAutomationDenied = false;
            });
            r.kind = ScriptResult::Kind::success;
            const ScriptDescriptor& d = *outcome.result;
            if (d.items.empty()) {
                r.items.push_back(d.stringValue.value_or(""));
            } else {
                for (const auto& item : d.items) r.items.push_back(item.stringValue.value_or(""));
            }
            done(r);
        });
        return CancelHandle{};
    });
}

Task<MusicController::ScriptResult> MusicController::runAppleScript(std::string source) {
    ScriptResult result = co_await submit(std::move(source));
    co_return result;
}

void MusicController::runDropped(std::string source) {
    tasks_.start(
        [this, source]() -> Task<void> {
            std::string text = source;
            co_await runAppleScript(std::move(text));
        },
        *s_.loop);
}

// ---- Reading the state

void MusicController::fetchAndApply() {
    tasks_.start(
        [this]() -> Task<void> {
            std::string text = stateScript();
            ScriptResult r = co_await runAppleScript(std::move(text));
            if (r.kind != ScriptResult::Kind::success || r.items.size() < 4) co_return;
            const bool playing = r.items[0] == "playing";
            const bool wasPlaying = s_.state->musicPlaying.get();
            trackTitle = r.items[1].empty() ? std::nullopt : std::optional(shortTitle(r.items[1]));
            artist = cleanArtist(r.items[2]);
            album = r.items[3].empty() ? std::nullopt : std::optional(r.items[3]);
            applyPlaying(playing, wasPlaying);
        },
        *s_.loop);
}

void MusicController::handlePlayerInfo(std::optional<std::string> playerState, std::optional<std::string> name,
                                       std::optional<std::string> artistText, std::optional<std::string> albumText) {
    if (!integrationActive()) return;
    const bool playing = playerState == std::optional<std::string>("Playing");
    const bool wasPlaying = s_.state->musicPlaying.get();
    std::optional<std::string> title;
    if (name) {
        std::string t = shortTitle(*name);
        if (!t.empty()) title = t;
    }
    trackTitle = title;
    artist = cleanArtist(artistText);
    album = albumText;
    applyPlaying(playing, wasPlaying);
}

void MusicController::applyPlaying(bool playing, bool wasPlaying) {
    s_.state->musicPlaying = playing;
    syncTaskName();
    if (playing && !wasPlaying) s_.center->post(IslandNotification::musicReveal);
}

void MusicController::clearState() {
    trackTitle = std::nullopt;
    artist = std::nullopt;
    album = std::nullopt;
    s_.state->musicPlaying = false;
    syncTaskName();
}

void MusicController::syncTaskName() {
    const auto& tasks = s_.state->tasks.get();
    auto it = std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& t) { return t.id == kPill; });
    if (it == tasks.end()) return;
    const size_t index = size_t(it - tasks.begin());
    std::string name;
    if (trackTitle.get() && !trackTitle.get()->empty()) {
        name = *trackTitle.get();
    } else if (const PillDefinition* def = PillCatalog::definition(kPill)) {
        name = def->name;
    } else {
        name = "Apple Music";
    }
    s_.state->tasks.mutate([&](std::vector<AgentTask>& list) {
        if (index < list.size()) list[index].name = name;
    });
}

// ---- Commands

void MusicController::transport(const std::string& verb) {
    if (!isMusicRunning()) return;
    runDropped(command(verb));
}

void MusicController::playPause() {
    transport("playpause");
}
void MusicController::play() {
    transport("play");
}
void MusicController::pause() {
    transport("pause");
}
void MusicController::nextTrack() {
    transport("next track");
}
void MusicController::previousTrack() {
    transport("back track");
}

void MusicController::setVolume(int level) {
    level = std::clamp(level, 0, 100);
    runDropped(command("set sound volume to " + std::to_string(level)));
}

void MusicController::adjustVolume(int delta) {
    runDropped(command("set sound volume to (sound volume + " + std::to_string(delta) + ")"));
}

Task<std::optional<int>> MusicController::getVolume() {
    if (!isMusicRunning()) co_return std::nullopt;
    std::string text = command("return sound volume");
    ScriptResult r = co_await runAppleScript(std::move(text));
    if (r.kind != ScriptResult::Kind::success || r.items.empty()) co_return std::nullopt;
    co_return parseInteger(r.items[0]);
}

void MusicController::getVolume(std::function<void(std::optional<int>)> done) {
    tasks_.start(
        [this, done]() -> Task<void> {
            std::optional<int> v = co_await getVolume();
            done(v);
        },
        *s_.loop);
}

Task<bool> MusicController::playSearch(std::string query) {
    std::string text = searchScript(query);
    ScriptResult r = co_await runAppleScript(std::move(text));
    co_return r.kind == ScriptResult::Kind::success && !r.items.empty() && r.items[0] == "ok";
}

Task<bool> MusicController::playPlaylist(std::string name) {
    std::string text = playlistScript(name);
    ScriptResult r = co_await runAppleScript(std::move(text));
    co_return r.kind == ScriptResult::Kind::success;
}

void MusicController::openMusic() {
    if (s_.apps->activate(bundleId, true)) return;
    s_.apps->openApplication("/System/Applications/Music.app");
}

void MusicController::openAutomationSettings() {
    s_.apps->openURL(kAutomationSettingsURL);
}

}  // namespace lf
