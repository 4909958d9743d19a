/*
 * Connects the voice assistant to the running app. Its brains, lookups and data sources are
 * function statics, built on first use and shared from then on, and they mostly read settings and
 * app state through closures at the moment of each call. A spoken command enters through
 * AppVoiceTurn, which passes it to a VoiceTurn built on demand. That turn reaches the brains, the
 * action runner, the speaker and the captions through its services, and reaches the island back
 * through AppVoiceTurn. The forwarded calls do nothing until an island is set, and the accessors
 * the turn uses rely on one being there.
 */
#include "App/Shell/AppVoiceTurn.h"

#include "App/Island/IslandWindowController.h"
#include "App/Music/MusicController.h"
#include "App/Music/SpotifyController.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/KeychainStore.h"
#include "App/State/SoundEngine.h"
#include "App/Voice/ClaudeVoiceBrain.h"
#include "App/Voice/ClaudeVoiceClient.h"
#include "App/Voice/LiveVoiceControls.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceBrain.h"
#include "App/Voice/VoiceCaption.h"
#include "App/Voice/VoiceDataSources.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceAudio.h"
#include "App/Voice/VoiceLookups.h"
#include "App/Voice/VoiceSpeaker.h"
#include "App/Voice/VoiceTranscriptHistory.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

// A key stored as an empty string counts as no key. The turn's claudeActive only asks whether
// there is a value, so an empty one would otherwise make Claude look available.
std::optional<std::string> anthropicKey() {
    auto key = KeychainStore::shared().get("anthropic-api-key");
    if (key && key->empty()) return std::nullopt;
    return key;
}

// One client serves both the web answers of liveInfo and the conversation of claudeBrain. Key,
// model, time zone and region are closures, so a key or model changed in the settings needs no new
// client.
ClaudeVoiceClient& claudeClient() {
    static ClaudeVoiceClient client(Http::shared(), ClaudeVoiceClient::Environment{
                                                        [] { return anthropicKey(); },
                                                        [] { return AppState::shared().claudeModel.get(); },
                                                        [] { return TimeZone::current().identifier(); },
                                                        []() -> std::optional<std::string> {
                                                            // The region is the two characters after the first
                                                            // underscore: "fr_FR" has it at index 2, so
                                                            // substr(3, 2) gives "FR". An identifier without an
                                                            // underscore, such as "fr", names no region and
                                                            // gives none.
                                                            const std::string id = Locale::current().identifier;
                                                            const auto under = id.find('_');
                                                            if (under == std::string::npos) return std::nullopt;
                                                            return id.substr(under + 1, 2);
                                                        },
                                                        [] { return Clock::shared().now(); }});
    return client;
}

WeatherSource& weatherSource() {
    static WeatherSource weather(Http::shared(), Clock::shared());
    return weather;
}

// The address book the user chose in Settings → Voice, else the desktop's own; read again at each lookup.
std::optional<std::filesystem::path> contactsPath() {
    // An unset preference is passed on as it is; VCardContacts::location makes the choice between
    // it and the desktop's own book.
    return VCardContacts::location(Defaults::shared().stringValue("voiceContactsPath"), Paths::home());
}

ContactsSource& contacts() {
    // The book receives the function contactsPath, not its result, which is what lets a path
    // changed in the settings take effect without rebuilding this static.
    static VCardContacts book(contactsPath);
    return book;
}

// Looks for the name in the folders that FileLookup derives from the wanted folder and the home
// directory. No HOME, like no match, gives nullopt, so callers can't tell the two apart.
std::optional<std::string> findUserFile(const std::string& name, std::optional<MailRequest::Folder> folder) {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    auto found = FileLookup::find(name, FileLookup::folders(folder, home));
    if (!found) return std::nullopt;
    return found->string();
}

// Resolves the spoken name against the installed application entries, then opens the match by its
// desktop file. Success means that an entry was found and the request made; the outcome of the
// launch itself isn't looked at. A failure repeats the name as spoken, a success uses the entry's
// own name.
VoiceActionResult openApplication(const std::string& name, VoiceLocale locale) {
    const bool fr = LiveVoiceInfo::isFrench(locale);
    auto entry = AppLookup::find(name, AppLookup::entries(AppLookup::folders()));
    if (!entry) return {voice_outcome::Failure{}, (fr ? "Je ne trouve pas l'app " : "I can't find the app ") + name + "."};
    Workspace::shared().openApplication(entry->desktopFile);
    return {voice_outcome::Success{}, (fr ? "J'ouvre " : "Opening ") + entry->name + "."};
}

// Draft and file are stored before the notification goes out, because the post carries neither:
// whoever shows the card has to read them from AppState. A nullopt file also clears one left from
// an earlier drop.
void putMailOnCard(VoiceMailDraft draft, std::optional<DroppedFile> file) {
    AppState& state = AppState::shared();
    state.voiceMailDraft = std::move(draft);
    state.droppedFile = std::move(file);
    appendAppLog("[Voice] mail card opened");
    NotificationCenter::shared().post(IslandNotification::voiceShowMailCard);
}

std::optional<DroppedFile> droppedFileFor(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const std::filesystem::path p(*path);
    // The card takes a file URL and a display name: the path "/tmp/plan.pdf" gives the file URL of
    // that path and the name "plan.pdf".
    return DroppedFile{Url::fromFilePath(p).toString(), p.filename().string()};
}

// The one source of live answers, shared by both brains and the action runner. It and
// appVoiceBrain refer to each other, which works only because each does so inside closures that
// run later. Calling appVoiceBrain directly in this initialiser could re-enter a static still
// under construction.
std::shared_ptr<LiveVoiceInfo> liveInfo() {
    static std::shared_ptr<LiveVoiceInfo> info = [] {
        LiveVoiceEnvironment e;
        e.state = &AppState::shared();
        e.defaults = &Defaults::shared();
        e.http = &Http::shared();
        e.clock = &Clock::shared();
        e.weather = &weatherSource();
        e.secret = [](const std::string& item) { return KeychainStore::shared().get(item); };
        e.appleMusicTrack = []() -> std::optional<VoiceSnapshot::NowPlaying> {
            // find() is used because the controller may not be installed yet, which counts as no
            // track. A title is enough here, so a paused track is still reported.
            MusicController* music = MusicController::installed().find();
            if (!music || !music->trackTitle.get()) return std::nullopt;
            return VoiceSnapshot::NowPlaying{*music->trackTitle.get(), music->artist.get()};
        };
        e.spotifyTrack = []() -> std::optional<VoiceSnapshot::NowPlaying> {
            SpotifyController* spotify = SpotifyController::installed().find();
            // Unlike the Apple Music reading above, this one requires playback: a paused Spotify
            // track gives nullopt.
            if (!spotify || !spotify->isPlaying.get() || !spotify->track.get()) return std::nullopt;
            return VoiceSnapshot::NowPlaying{spotify->track.get()->title, spotify->track.get()->artist};
        };
        e.openApp = openApplication;
        e.contactEmail = [](std::string name) { return ContactLookup::email(std::move(name), contacts()); };
        e.findFile = findUserFile;
        e.draftBody = [](std::string to, std::string about) {
            // The local brain writes the mail's text, while web questions just below go to the
            // Claude client.
            return appVoiceBrain().draftMail(std::move(to), std::move(about));
        };
        e.webAnswer = [](std::string q, std::vector<VoiceWebTurn> history, bool french) {
            return claudeClient().voiceAnswer(std::move(q), std::move(history), french);
        };
        e.showMailCard = [](VoiceMailDraft draft, std::optional<std::string> file) {
            putMailOnCard(std::move(draft), droppedFileFor(file));
        };
        return std::make_shared<LiveVoiceInfo>(std::move(e));
    }();
    return info;
}

// The Claude side of the conversation. It acts through the same runner, live information and mail
// card as the local brain's commands, so both paths see the same pending question and the same
// draft. Its messages persist between turns until clearClaudeMemory empties them.
ClaudeVoiceBrain& claudeBrain() {
    static ClaudeVoiceBrain brain(claudeClient(), [] {
        ClaudeVoiceServices s;
        s.voiceLanguage = [] { return Defaults::shared().stringValue("voiceLanguage"); };
        s.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
        s.mainPillId = [] { return AppState::shared().mainPillId.get(); };
        s.activePillIds = [] {
            // The set is copied into a local first so that begin and end belong to the same
            // container; two separate get() calls could yield iterators of different copies.
            const auto ids = AppState::shared().activeIntegrations.get();
            return std::vector<std::string>(ids.begin(), ids.end());
        };
        s.now = [] { return Clock::shared().now(); };
        s.runIntent = [](VoiceIntent intent) {
            return VoiceActionRunner::shared().run(std::move(intent), PillCatalog::all(), "");
        };
        s.clearPendingQuestion = [] { VoiceActionRunner::shared().pendingQuestion.reset(); };
        s.setCommandLocale = [](std::string locale) { VoiceActionRunner::shared().commandLocale = std::move(locale); };
        s.snapshot = [](VoiceTopic topic, bool french) { return liveInfo()->snapshot(topic, french); };
        s.openApp = [](std::string name, std::string locale) { return openApplication(name, locale); };
        s.contactEmail = [](std::string name) { return ContactLookup::email(std::move(name), contacts()); };
        // Claude's file request carries no folder, so nullopt leaves the choice of folders to
        // FileLookup.
        s.findFile = [](std::string name) { return findUserFile(name, std::nullopt); };
        s.mailDraftShown = [] { return AppState::shared().voiceMailDraft.get().has_value(); };
        s.droppedFile = [] { return AppState::shared().droppedFile.get(); };
        s.showMailCard = putMailOnCard;
        return s;
    }());
    return brain;
}

}  // namespace

VoiceBrain& appVoiceBrain() {
    // Declared before the brain, which keeps a pointer to it: statics are destroyed in reverse
    // order, so the model outlives its user. The connected model is looked up through the closure
    // and may change while the app runs.
    static LocalServerModel model(Http::shared(), [] { return connectedLocalModel(AppState::shared()); });
    static VoiceBrain brain([] {
        VoiceBrainServices s;
        s.loop = &MainLoop::shared();
        s.model = &model;
        s.voiceLanguage = [] { return Defaults::shared().stringValue("voiceLanguage"); };
        s.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
        s.mainPillId = [] { return AppState::shared().mainPillId.get(); };
        s.activePillIds = [] {
            const auto ids = AppState::shared().activeIntegrations.get();
            return std::vector<std::string>(ids.begin(), ids.end());
        };
        s.busySessions = [] {
            std::vector<std::string> out;
            for (const auto& t : AppState::shared().tasks.get())
                if (t.state != BotState::idle) out.push_back(t.name + " (" + std::string(rawValue(t.state)) + ")");
            return out;
        };
        s.nowPlayingTitle = []() -> std::optional<std::string> {
            MusicController* music = MusicController::installed().find();
            // Both are needed: the app's playing flag, and a controller to read the title from.
            // With music playing but no title known, the result is still nullopt.
            if (!AppState::shared().musicPlaying.get() || !music) return std::nullopt;
            return music->trackTitle.get();
        };
        s.answer = [](VoiceTopic topic, std::string locale) { return liveInfo()->answer(topic, locale); };
        return s;
    }());
    return brain;
}

namespace {

// For runs of the built app under test: each line added to the file named by LEDGEFINCH_VOICE_TRANSCRIPTS is
// heard as one command started with the talk key, one line a second.
void startScriptedTranscripts() {
    const char* file = std::getenv("LEDGEFINCH_VOICE_TRANSCRIPTS");
    // An unset or empty variable leaves the feed off, which is the normal case for a user's run.
    if (!file || !*file) return;
    appendAppLog(std::string("[Voice] commands are read from the file ") + file);
    struct Feed {
        std::filesystem::path path;
        std::size_t done = 0;
        std::function<void()> poll;
    };
    // Static because the timers below use it long after this function has returned. done counts
    // the lines already heard, so a file that is only appended to is never replayed.
    static Feed feed;
    feed.path = file;
    feed.poll = [] {
        // The whole file is read again at each poll, and a missing one reads as empty, so it may
        // be created after the app has started.
        const std::string text = readFile(feed.path).value_or("");
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Only lines ended by a newline count: "a\nbc" yields "a", while "bc" waits until its
        // newline is written. A line caught half-written is therefore not heard as a command.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        // At most one line is taken per poll, so three lines added together are heard over three
        // polls and each command gets its own turn.
        if (feed.done < lines.size()) {
            const std::string line = lines[feed.done++];
            // The wake goes first and the text follows 0.3 seconds later, in the order of a real
            // command: listening has to begin before it can finish. The line is captured by value
            // because the local is gone by then.
            NotificationCenter::shared().post(IslandNotification::voiceWoke, std::string("direct"));
            MainLoop::shared().postAfter(0.3, [line] {
                NotificationCenter::shared().post(IslandNotification::voiceFinished, line);
            });
        }
        MainLoop::shared().postAfter(1.0, feed.poll);
    };
    MainLoop::shared().postAfter(1.0, feed.poll);
}

}  // namespace

void configureLiveVoiceActions() {
    // The static initialiser runs once per process. Without it, a second call to this function
    // would start a second chain of polls on the same file; the players and the runner's
    // configuration below are set anew at each call.
    static bool once = [] {
        startScriptedTranscripts();
        return true;
    }();
    (void)once;
    LiveMusicPlayers p;
    p.loop = &MainLoop::shared();
    // The controllers are looked up at each use instead of being captured, so this may run before
    // they are installed. Until then the commands do nothing and the queries answer false or 0.
    auto music = [] { return MusicController::installed().find(); };
    auto spotify = [] { return SpotifyController::installed().find(); };
    p.musicRunning = [music] { return music() && music()->isMusicRunning(); };
    p.musicPlay = [music] { if (auto* m = music()) m->play(); };
    p.musicPause = [music] { if (auto* m = music()) m->pause(); };
    p.musicNext = [music] { if (auto* m = music()) m->nextTrack(); };
    p.musicPrevious = [music] { if (auto* m = music()) m->previousTrack(); };
    p.musicAdjustVolume = [music](int d) { if (auto* m = music()) m->adjustVolume(d); };
    p.musicSetVolume = [music](int v) { if (auto* m = music()) m->setVolume(v); };
    // The query is taken by value, so the coroutine's frame owns it across suspensions; a
    // reference could outlive the caller's string. With no controller the search reports false, as
    // if nothing had been found.
    p.musicPlaySearch = [music](std::string q) -> Task<bool> {
        MusicController* m = music();
        if (!m) co_return false;
        co_return co_await m->playSearch(std::move(q));
    };
    p.musicPlayPlaylist = [music](std::string n) -> Task<bool> {
        MusicController* m = music();
        if (!m) co_return false;
        co_return co_await m->playPlaylist(std::move(n));
    };
    p.spotifyRunning = [spotify] { return spotify() && spotify()->isRunning(); };
    p.spotifyPlay = [spotify] { if (auto* s = spotify()) s->play(); };
    p.spotifyPause = [spotify] { if (auto* s = spotify()) s->pause(); };
    p.spotifyNext = [spotify] { if (auto* s = spotify()) s->nextTrack(); };
    p.spotifyPrevious = [spotify] { if (auto* s = spotify()) s->previousTrack(); };
    p.spotifyVolume = [spotify] { return spotify() ? spotify()->volume.get() : 0; };
    p.spotifySetVolume = [spotify](int v) { if (auto* s = spotify()) s->setVolume(v); };
    p.musicIsPlaying = [music] { return music() && music()->isPlaying.get(); };
    p.spotifyIsPlaying = [spotify] { return spotify() && spotify()->isPlaying.get(); };
    p.launchMusic = [music] {
        if (auto* m = music()) m->openMusic();
    };
    // Goes through the desktop's workspace and not the controller, so Spotify can be launched
    // before any controller is installed. If the application isn't found, nothing happens.
    p.launchSpotify = [] {
        if (auto app = Workspace::shared().urlForApplication(SpotifyController::bundleId))
            Workspace::shared().openApplication(*app);
    };
    p.openURL = [](const std::string& url) { Workspace::shared().openURL(url); };
    // Hands the runner its music, its pills, the shared live information and what to do when the
    // user changes the language by voice.
    VoiceActionRunner::shared().configure(std::make_shared<LiveMusicControl>(std::move(p)),
                                          std::make_shared<LivePillControl>(AppState::shared()), liveInfo(),
                                          [](const std::string& language) {
                                              // The setting is stored before the session is
                                              // discarded, so a session begun afterwards reads the
                                              // new language. The brain's voiceLanguage closure
                                              // looks at this same key.
                                              Defaults::shared().setString("voiceLanguage", language);
                                              appVoiceBrain().discardSession();
                                          });
}

AppVoiceTurn::AppVoiceTurn() = default;
AppVoiceTurn::~AppVoiceTurn() = default;

// Builds the turn on the first call and returns the same one afterwards, which keeps the
// conversation's state between commands. The services hold a plain pointer to this object as their
// island, so it must stay at its address for as long as the turn exists.
VoiceTurn& AppVoiceTurn::turn() {
    if (turn_) return *turn_;
    VoiceTurnServices s;
    s.loop = &MainLoop::shared();
    s.state = &AppState::shared();
    s.defaults = &Defaults::shared();
    s.center = &NotificationCenter::shared();
    s.runner = &VoiceActionRunner::shared();
    s.history = &VoiceTranscriptHistory::shared();
    s.island = this;
    s.brain = &appVoiceBrain();
    s.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
    s.stopPlayback = [] { VoiceSpeaker::shared().stopPlayback(); };
    s.enqueue = [](const std::string& text, const std::string& locale) { VoiceSpeaker::shared().enqueue(text, locale); };
    // The shared speaker has a single finish callback, so setting one replaces whatever was there.
    s.setOnDidFinish = [](std::function<void()> fn) { VoiceSpeaker::shared().onDidFinish = std::move(fn); };
    s.isSpeaking = [] { return VoiceSpeaker::shared().isBusy(); };
    s.setUserLine = [](const std::string& t) { VoiceCaptionManager::shared().setUserLine(t); };
    s.appendResponse = [](const std::string& t) { VoiceCaptionManager::shared().appendResponse(t); };
    s.clearResponseLine = [] { VoiceCaptionManager::shared().state().responseLine = ""; };
    // Uses the installed manager, if there is one, because hiding captions is no reason to create
    // them; the caption closures above go through shared().
    s.hideCaptions = [](double after) {
        if (VoiceCaptionManager* c = VoiceCaptionManager::installed().find()) c->hide(after);
    };
    s.engineEnabled = [] {
        VoiceEngine* e = VoiceEngine::installed().find();
        return e && e->isEnabled.get();
    };
    s.setEngineInConversation = [](bool on) {
        VoiceEngine* e = VoiceEngine::installed().find();
        if (!e) return;
        e->isInConversation = on;
        // The voice detector is marked for a reset both on entering and on leaving a conversation,
        // so what it gathered in one mode doesn't carry over into the other. An engine without
        // audio only has its flag changed.
        if (auto audio = e->audio()) audio->pendingVADReset = true;
    };
    s.startListeningDirectly = [](double w) {
        if (VoiceEngine* e = VoiceEngine::installed().find()) e->startListeningDirectly(w);
    };
    s.endConversation = [] {
        if (VoiceEngine* e = VoiceEngine::installed().find()) e->endConversation();
    };
    s.endCommand = [](bool post) {
        if (VoiceEngine* e = VoiceEngine::installed().find()) e->endCommand(post);
    };
    s.recognitionLanguage = []() -> std::optional<std::string> {
        VoiceEngine* e = VoiceEngine::installed().find();
        // A recogniser that listens only because none speaks the user's language says nothing about it.
        if (!e || !e->locale() || e->localeIsFallback()) return std::nullopt;
        const std::string id = *e->locale();
        // Keeps the part before the first hyphen or underscore: "fr-FR" and "fr_FR" both give
        // "fr". With neither present, find_first_of returns npos and the whole identifier is kept.
        const std::string code = id.substr(0, id.find_first_of("-_"));
        if (code.empty()) return std::nullopt;
        return code;
    };
    // The counterpart of recognitionLanguage: it answers only when the recogniser is a fallback,
    // and then names the language the user speaks. For a given engine state at most one of the two
    // has a value.
    s.unheardLanguage = []() -> std::optional<std::string> {
        VoiceEngine* e = VoiceEngine::installed().find();
        if (!e || !e->locale() || !e->localeIsFallback()) return std::nullopt;
        return e->spokenLanguage();
    };
    s.claudeActive = [] { return anthropicKey().has_value(); };
    // Translates the brain's reply into the turn's own type field by field. A nullopt from the
    // brain is passed on as it is, distinct from a reply whose fallBack is set.
    s.claudeRespond = [](std::string text) -> Task<std::optional<VoiceTurnServices::ClaudeReply>> {
        std::optional<ClaudeVoiceBrain::Reply> reply = co_await claudeBrain().respond(std::move(text));
        if (!reply) co_return std::nullopt;
        co_return VoiceTurnServices::ClaudeReply{reply->text, reply->acted, reply->fallBack};
    };
    s.clearClaudeMemory = [] { claudeBrain().messages.clear(); };
    s.playSound = [](const std::string& name) { SoundEngine::shared().play(name); };
    turn_ = std::make_unique<VoiceTurn>(std::move(s));
    return *turn_;
}

// Like the forwards below, drops the call when no island is set. The check comes before turn(), so
// no turn is built either, and none runs that would reach the island through the unchecked
// accessors further down.
void AppVoiceTurn::handleVoiceCommand(const std::string& text) {
    if (island_) turn().handleVoiceCommand(text);
}
void AppVoiceTurn::closeVoiceTurn() {
    if (island_) turn().closeVoiceTurn();
}
void AppVoiceTurn::speakAndContinueConversation(const VoiceActionResult& result) {
    if (island_) turn().speakAndContinueConversation(result);
}
void AppVoiceTurn::scheduleVoiceDismiss(double delay) {
    if (island_) turn().scheduleVoiceDismiss(delay);
}
void AppVoiceTurn::attachVoiceMailFile(const std::string& url) {
    if (island_) turn().attachVoiceMailFile(url);
}
void AppVoiceTurn::attachToVoiceMailCard(const std::string& url) {
    if (island_) turn().attachToVoiceMailCard(url);
}

// This accessor and the two below return references into the island itself, so what the turn
// assigns is the island's own state, not a copy. They need island_ to be set, which the guarded
// entry points above check first.
bool& AppVoiceTurn::isInConversation() { return island_->isInConversation; }
std::optional<CancelHandle>& AppVoiceTurn::voiceResultWork() { return island_->voiceResultWork; }
std::optional<CancelHandle>& AppVoiceTurn::voiceContextExpiry() { return island_->voiceContextExpiry; }
void AppVoiceTurn::expand(IslandView page) { island_->expand(page); }
IslandView AppVoiceTurn::defaultView() { return island_->defaultView(); }
bool AppVoiceTurn::machineIsHome() { return island_->fsm.state == IslandStateMachine::State::home; }
// Brings the state machine to home without going through its events. The timers are cancelled
// first so that one set for the earlier state can't fire after the change, and the hover mark is
// cleared so the island no longer counts as opened by the pointer.
void AppVoiceTurn::bringMachineHome() {
    IslandStateMachine& fsm = island_->fsm;
    fsm.cancelTimers();
    // Home and yarvo are both left as they are; a machine in another state is set to home. The
    // timers and the hover mark are reset in either case.
    fsm.openedByHover = false;
    if (fsm.state != IslandStateMachine::State::home && fsm.state != IslandStateMachine::State::yarvo)
        fsm.state = IslandStateMachine::State::home;
}
void AppVoiceTurn::machineVoiceFinished() { island_->fsm.voiceFinished(); }

}  // namespace lf
