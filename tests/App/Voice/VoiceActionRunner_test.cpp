/*
 * Drives a voice action runner through whole commands and spoken dialogues, using recording
 * doubles for the music, pill and information services. The doubles share one call log, so a test
 * can compare both the reply text and the order in which services were reached. A rig wires them
 * to the runner and to a manual main loop, which it drains after starting a command so that
 * asynchronous work looks like a plain function call. Dialogues span several calls on the same
 * rig: a command leaves a pending question on the runner, and the next answer is read against it.
 */
#include "App/Voice/VoiceActionRunner.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;

namespace {

// Used both as the runner's command locale and for looking up expected replies, so the two sides
// read the same language.
const std::string kEnUS = "en-US";

// Records every seam call in order.
struct Calls {
    std::vector<std::string> list;
    void add(std::string c) { list.push_back(std::move(c)); }
};

// The flags are the player state a test sets up beforehand. Commands are written to the log, while
// the two running checks are not, so expected call lists contain commands alone.
class RecordingMusic final : public MusicControlling {
  public:
    explicit RecordingMusic(Calls& c) : calls(c) {}
    Calls& calls;
    // found is the result of both playSearch and playPlaylist, so one flag stands for "nothing
    // matched" in either.
    bool music = false, spotify = false, found = true;
    bool launches = false;  // whether starting a player makes it run
    bool isMusicRunning() override { return music; }
    bool isSpotifyRunning() override { return spotify; }
    void play() override { calls.add("play"); }
    void pause() override { calls.add("pause"); }
    void nextTrack() override { calls.add("next"); }
    void previousTrack() override { calls.add("previous"); }
    void volumeUp() override { calls.add("volumeUp"); }
    void volumeDown() override { calls.add("volumeDown"); }
    void setVolume(int v) override { calls.add("setVolume " + std::to_string(v)); }
    Task<bool> playSearch(std::string q) override {
        calls.add("playSearch " + q);
        co_return found;
    }
    Task<bool> playPlaylist(std::string n) override {
        // The brackets make surrounding spaces visible in the log, which lets a test prove whether
        // the name was trimmed.
        calls.add("playPlaylist [" + n + "]");
        co_return found;
    }
    Task<void> launchAndPlay() override {
        calls.add("launchAndPlay");
        // Starting a player can turn the running flag on but never off. With launches false the
        // player stays stopped, which is how a failed start is simulated.
        music = music || launches;
        co_return;
    }
    Task<void> launchSpotify() override {
        calls.add("launchSpotify");
        spotify = spotify || launches;
        co_return;
    }
    void openSearch(std::string q) override { calls.add("openSearch " + q); }
};

// Stands in for the central pill state, which may ignore a request. toggleIntegration and
// setMainPill return nothing, so a refusal shows only when the state is read back afterwards.
class RecordingPills final : public PillControlling {
  public:
    explicit RecordingPills(Calls& c) : calls(c) {}
    Calls& calls;
    std::set<std::string> active;
    // Ids that can be neither switched on nor made the main pill. Switching one off still works if
    // it is already active.
    std::set<std::string> refused;
    std::string main = "integration_claude";
    std::set<std::string> activeIds() override { return active; }
    int activeCount() override { return static_cast<int>(active.size()); }
    void toggleIntegration(const std::string& id) override {
        calls.add("toggle " + id);
        // erase returns the number of ids removed, so an active id goes off here and the limit
        // below is not consulted.
        if (active.erase(id)) return;
        // The size is tested before the insert: with three active a fourth gets in, with four
        // active a fifth is silently ignored.
        if (!refused.contains(id) && active.size() <= 3) active.insert(id);
    }
    void setMainPill(const std::string& id) override {
        // Logged before the refusal check, so a refused request still appears among the calls.
        calls.add("setMain " + id);
        if (!refused.contains(id)) main = id;
    }
    std::optional<std::string> mainPillId() override { return main; }
};

class RecordingInfo final : public VoiceInfoProviding {
  public:
    explicit RecordingInfo(Calls& c) : calls(c) {}
    Calls& calls;
    std::map<std::string, std::string> contacts;
    std::map<std::string, std::string> files;
    // Left empty unless a test sets it, which makes draftBody report that no text could be
    // written.
    std::optional<std::string> draft;
    bool web = true, key = true;
    std::optional<std::string> webReply = "Paris.";
    // One entry for each webAnswer call, holding the earlier turns that were sent along with that
    // question.
    std::vector<std::vector<VoiceWebTurn>> histories;
    Task<std::string> answer(VoiceTopic t, VoiceLocale l) override {
        // A missing locale is logged as "-", so it can't be confused with an empty one.
        calls.add("answer " + std::string(VoiceTopics::rawValue(t)) + " " + l.value_or("-"));
        // Topics other than stripe give an empty sentence, which the runner has to turn into a
        // failure.
        co_return t == VoiceTopic::stripe ? std::string("You sold 3 things.") : std::string();
    }
    VoiceActionResult openApp(const std::string& n, VoiceLocale) override {
        calls.add("openApp " + n);
        return {voice_outcome::Success{}, "Opening " + n + "."};
    }
    Task<std::optional<std::string>> resolveEmail(std::string n) override {
        calls.add("resolveEmail " + n);
        // A spelled address wins over the contact list, so a test can use one without registering
        // a contact.
        if (auto spelled = VoiceQuery_spokenEmail(n)) co_return spelled;
        auto it = contacts.find(n);
        co_return it == contacts.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The folder hint is ignored; a file is found by its exact spoken name alone.
    std::optional<std::string> findFile(const std::string& n, std::optional<MailRequest::Folder>) override {
        calls.add("findFile " + n);
        auto it = files.find(n);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    Task<std::optional<std::string>> draftBody(std::string to, std::string about) override {
        calls.add("draftBody " + to + " | " + about);
        co_return draft;
    }
    void showMailCard(const std::string& to, const std::string& s, const std::string& b,
                      const std::optional<std::string>& f) override {
        calls.add("card " + to + " | " + s + " | " + b + " | " + f.value_or("-"));
    }
    bool webSearchEnabled() override { return web; }
    bool hasWebKey() override { return key; }
    Task<std::optional<std::string>> webAnswer(std::string q, std::vector<VoiceWebTurn> h, bool) override {
        calls.add("webAnswer " + q);
        histories.push_back(h);
        co_return webReply;
    }
    static std::optional<std::string> VoiceQuery_spokenEmail(const std::string& n) {
        // An "@" anywhere is enough, and the text comes back unchanged.
        if (n.find('@') != std::string::npos) return n;
        return std::nullopt;
    }
};

// Members are built in declaration order, so calls must stay above the three doubles that keep a
// reference to it. The callback given to the runner also captures this, so a rig has to stay where
// it was built and must not be copied or moved.
struct Rig {
    ManualMainLoop loop;
    Calls calls;
    std::shared_ptr<RecordingMusic> music = std::make_shared<RecordingMusic>(calls);
    std::shared_ptr<RecordingPills> pills = std::make_shared<RecordingPills>(calls);
    std::shared_ptr<RecordingInfo> info = std::make_shared<RecordingInfo>(calls);
    VoiceActionRunner runner;
    std::vector<std::string> switched;
    Rig() {
        runner.configure(music, pills, info, [this](const std::string& c) { switched.push_back(c); });
        runner.commandLocale = kEnUS;
    }
    // Starts the coroutine made by make, then runs the loop until nothing is pending. The result
    // lands in out, a local the coroutine refers to, so the work must finish within this call. If
    // it does not, the expectation fails and a default result is returned instead of reading an
    // empty optional.
    template <class F>
    VoiceActionResult await(F make) {
        std::optional<VoiceActionResult> out;
        start([&]() -> Task<void> { out = co_await make(); }, loop);
        loop.runPending();
        EXPECT_TRUE(out.has_value());
        return out.value_or(VoiceActionResult{});
    }
    VoiceActionResult run(VoiceIntent intent, std::string raw = "") {
        // intent and raw are copied into the closure, which await keeps as its parameter until the
        // loop has been drained.
        return await([&, intent, raw] { return runner.run(intent, PillCatalog::all(), raw); });
    }
    VoiceActionResult answer(std::string text) {
        // Goes to the question left by an earlier run on the same rig; the text is copied for the
        // same reason as in run.
        return await([&, text] { return runner.handleAnswer(text, PillCatalog::all()); });
    }
};

// Expected replies come from the runner's own table, so tests using this check which key was
// chosen, not its wording.
std::string K(const char* key) { return VoiceActionRunner::localizedString(key, kEnUS); }
std::string name(const std::string& id) { return voicePillName(id, PillCatalog::all()); }
bool succeeded(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Success>(r.outcome); }
bool failed(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Failure>(r.outcome); }
bool asked(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Question>(r.outcome); }
// Puts arg in place of the first "%@". For "Add %@ now" and "X" the marker is at 4, so the result
// is "Add " + "X" + " now". Without a marker only arg is returned, and a comparison then fails
// visibly if the table text has lost its placeholder.
std::string fill(const std::string& text, const std::string& arg) {
    auto at = text.find("%@");
    return at == std::string::npos ? arg : text.substr(0, at) + arg + text.substr(at + 2);
}

}  // namespace

TEST(VoiceActionRunner, MusicIntentsReachThePlayerTheyName) {
    using I = VoiceIntent;
    using Kd = VoiceIntent::Kind;
    // The three flags describe the players before the command; calls is the complete log expected
    // after it.
    struct Row {
        bool music, spotify, found;
        VoiceIntent intent;
        std::vector<std::string> calls;
        std::string reply;
        bool ok;
    };
    // Naming a player matters: with Spotify running, a plain play goes to it, but a play aimed at
    // Apple Music launches that one instead. A search without a match opens the search page and
    // still succeeds, whereas a playlist without a match fails. Pause, next, previous and volume
    // commands never launch a player; with none running they log no call and fail.
    const std::vector<Row> rows = {
        // Nothing could be started: said so, not reported as playing.
        {false, false, true, I::musicPlay(), {"launchAndPlay"}, K("voice.no-music-app"), false},
        {false, true, true, I::musicPlay(), {"play"}, K("voice.music-playing"), true},
        {false, false, true, I::musicPlay(MusicTarget::spotify), {"launchSpotify"}, K("voice.no-music-app"), false},
        {false, true, true, I::musicPlay(MusicTarget::appleMusic), {"launchAndPlay"}, K("voice.no-music-app"), false},
        {true, false, true, I::musicPlay(MusicTarget::appleMusic), {"play"}, K("voice.music-playing"), true},
        {false, false, false, I::musicPlaySearch("daft punk"),
         {"launchAndPlay", "playSearch daft punk", "openSearch daft punk"}, fill(K("voice.music-search-opened"), "daft punk"), true},
        {true, false, true, I::musicPlayPlaylist("  chill "), {"playPlaylist [  chill ]"}, K("voice.music-playing"), true},
        {true, false, false, I::musicPlayPlaylist("chill"), {"playPlaylist [chill]"}, fill(K("voice.music-artist-err"), "chill"), false},
        {true, false, true, I::musicSetVolume(40), {"setVolume 40"}, "Volume at 40%.", true},
        {false, false, true, I::musicSetVolume(40), {}, K("voice.no-music-app"), false},
        {false, true, true, I::of(Kd::musicPause), {"pause"}, K("voice.music-paused"), true},
        {true, false, true, I::of(Kd::musicNext), {"next"}, K("voice.music-next"), true},
        {false, false, true, I::of(Kd::musicPrevious), {}, K("voice.no-music-app"), false},
        {true, false, true, I::of(Kd::musicVolumeDown), {"volumeDown"}, K("voice.music-vol-down"), true},
    };
    for (const Row& row : rows) {
        // A new rig per row keeps calls and the volume flag from leaking into the next row.
        Rig r;
        r.music->music = row.music;
        r.music->spotify = row.spotify;
        r.music->found = row.found;
        const VoiceActionResult result = r.run(row.intent);
        // Comparing the whole list also catches extra or reordered calls.
        EXPECT_EQ(r.calls.list, row.calls) << row.intent.description();
        EXPECT_EQ(result.message, row.reply) << row.intent.description();
        EXPECT_EQ(succeeded(result), row.ok) << row.intent.description();
        const bool volume = row.intent.kind == Kd::musicSetVolume || row.intent.kind == Kd::musicVolumeDown;
        // The flag must be set only when a volume command really reached a player. Setting 40 with
        // nothing running leaves it false.
        EXPECT_EQ(r.runner.volumeCommandExecuted, volume && row.ok) << row.intent.description();
    }
    // A player that starts is reported as starting.
    for (const VoiceIntent& intent : {I::musicPlay(), I::musicPlay(MusicTarget::spotify), I::musicPlay(MusicTarget::appleMusic)}) {
        Rig r;
        r.music->launches = true;
        const VoiceActionResult result = r.run(intent);
        EXPECT_EQ(result.message, K("voice.music-launch")) << intent.description();
        EXPECT_TRUE(succeeded(result)) << intent.description();
    }
    // A playlist without a name asks which one.
    Rig q;
    // A name made of blanks counts as missing, although "  chill " above is passed on with its
    // spaces.
    const VoiceActionResult which = q.run(VoiceIntent::musicPlayPlaylist(" \t"));
    EXPECT_TRUE(asked(which));
    // An assert, because the next line dereferences the optional.
    ASSERT_TRUE(q.runner.pendingQuestion);
    EXPECT_EQ(q.runner.pendingQuestion->kind.which, PendingVoiceQuestion::Kind::Case::whichPlaylist);
}

TEST(VoiceActionRunner, PillLimitsAndWhatTheCentralStateRefuses) {
    const std::string gh = "integration_github", st = "integration_stripe", vc = "integration_vercel",
                      no = "integration_notion", n8 = "integration_n8n";
    // Three active: one more comes on.
    Rig three;
    three.pills->active = {st, vc, no};
    // The fourth pill still fits, since the double sees three active ids when it is toggled.
    EXPECT_EQ(three.run(VoiceIntent::pillAdd(gh)).message, fill(K("voice.pill-added"), name(gh)));
    // Four active: which one goes?
    Rig four;
    four.pills->active = {st, vc, no, n8};
    EXPECT_TRUE(asked(four.run(VoiceIntent::pillAdd(gh))));
    ASSERT_TRUE(four.runner.pendingQuestion);
    EXPECT_EQ(four.runner.pendingQuestion->kind.toAdd, gh);
    // Nothing may be toggled while the question is open.
    EXPECT_TRUE(four.calls.list.empty());
    // Answering with an active pill swaps it for the one asked.
    const VoiceActionResult swapped = four.answer(name(vc));
    EXPECT_TRUE(succeeded(swapped)) << swapped.message;
    // The swap depends on order. With four active, toggling the new pill on before the old one
    // goes off would be ignored by the double, leaving three pills instead of these four.
    EXPECT_EQ(four.pills->active, (std::set<std::string>{st, no, n8, gh}));
    // A list while three are active: the first comes on, the others are dropped without asking.
    Rig list;
    list.pills->active = {st, vc, no};
    // Only one place is free, so the reply names the first pill alone.
    EXPECT_EQ(list.run(VoiceIntent::pillAddMultiple({gh, n8, "integration_calcom"})).message,
              fill(K("voice.pill-added"), name(gh)));
    // All already active: nothing to do.
    Rig all;
    all.pills->active = {st, vc};
    EXPECT_TRUE(failed(all.run(VoiceIntent::pillAddMultiple({st, vc}))));
    // The central state refuses: the reply says so instead of claiming the change.
    Rig refused;
    refused.pills->refused = {gh};
    const VoiceActionResult add = refused.run(VoiceIntent::pillAdd(gh));
    EXPECT_TRUE(failed(add));
    EXPECT_EQ(add.message, fill(K("voice.pill-not-added"), name(gh)));
    // The main pill keeps its starting id, so claiming success here would be false.
    const VoiceActionResult main = refused.run(VoiceIntent::pillSetMain(gh));
    EXPECT_TRUE(failed(main));
    // The refused pill must not stop the rest of the list, and the reply names only the one that
    // came on.
    EXPECT_EQ(refused.run(VoiceIntent::pillAddMultiple({gh, st})).message, fill(K("voice.pill-added"), name(st)));
    // Removing a pill that is not active.
    Rig remove;
    EXPECT_EQ(remove.run(VoiceIntent::pillRemove(gh)).message, K("voice.pill-not-active"));
    // Keep only: everything else goes, unlimited.
    Rig only;
    only.pills->active = {st, vc};
    EXPECT_TRUE(succeeded(only.run(VoiceIntent::pillOnly({gh}))));
    EXPECT_EQ(only.pills->active, (std::set<std::string>{gh}));
}

TEST(VoiceActionRunner, YesNoAndFollowUpQuestions) {
    struct Row {
        const char* text;
        bool yes, no;
    };
    // "oui non" shows that a no outweighs a yes in the same answer. "okayish" shows that words are
    // matched whole, and "Bien sûr !" that capitals and punctuation don't matter. "peut-être" is
    // neither, which is what leads to a question being repeated.
    for (const Row& row : {Row{"oui", true, false}, Row{"non merci", false, true}, Row{"oui non", false, true},
                           Row{"okay", true, false}, Row{"d'accord", true, false}, Row{"Bien sûr !", true, false},
                           Row{"peut-être", false, false}, Row{"okayish", false, false}}) {
        EXPECT_EQ(VoiceActionRunner::isYes(row.text), row.yes) << row.text;
        EXPECT_EQ(VoiceActionRunner::isNo(row.text), row.no) << row.text;
    }
    Rig r;
    // A command that can be acted on as it stands raises no question.
    EXPECT_FALSE(r.runner.askIfIncomplete("play something"));
    ASSERT_TRUE(r.runner.askIfIncomplete("enlève ajoute"));
    // With both verbs and no pill name, removing wins over adding.
    EXPECT_FALSE(r.runner.pendingQuestion->kind.add);
    // Language offer with no locale, accepted.
    Rig l;
    // With no locale the offer is worded in English, but names the language that was heard.
    l.runner.commandLocale.reset();
    EXPECT_EQ(l.runner.offerLanguageSwitch("fr"), "By the way, you're speaking French. Want me to answer in French?");
    // The confirmation is already in the new language, so the switch happens before the reply is
    // built.
    EXPECT_EQ(l.answer("yes").message, "D'accord, je te réponds en français maintenant.");
    EXPECT_EQ(l.switched, std::vector<std::string>{"fr"});
    // The callback receives the short code "fr", while the runner keeps a full locale for later
    // commands.
    EXPECT_EQ(l.runner.commandLocale, std::optional<std::string>("fr-FR"));
    // Not understood twice: asked again, then given up.
    Rig m;
    const std::string offer = m.runner.offerLanguageSwitch("fr");
    // The first unclear answer repeats the same question word for word and marks it as asked
    // again; the second one drops it.
    EXPECT_EQ(m.answer("maybe").message, offer);
    EXPECT_TRUE(m.runner.pendingQuestion->askedAgain);
    EXPECT_EQ(m.answer("maybe").message, K("voice.unknown"));
    EXPECT_FALSE(m.runner.pendingQuestion);
    // Silence cancels; a playlist answer drops its prefix and keeps its capitals.
    Rig p;
    p.music->music = true;
    p.run(VoiceIntent::musicPlayPlaylist(""));
    EXPECT_EQ(p.answer("   ").message, K("voice.question-cancelled"));
    // The cancelled question is gone, so it has to be raised again before it can be answered.
    p.run(VoiceIntent::musicPlayPlaylist(""));
    p.answer("ma playlist Road Trip");
    EXPECT_EQ(p.calls.list.back(), "playPlaylist [Road Trip]");
    // Without a pending question there is nothing to answer.
    Rig none;
    EXPECT_TRUE(failed(none.answer("oui")));
}

TEST(VoiceActionRunner, WebSearchAsksKeepsSixTurnsAndExplainsWhatIsMissing) {
    Rig r;
    // A blank query turns into a question and is not sent to the web.
    EXPECT_EQ(r.run(VoiceIntent::webSearch("  ")).message, "What should I look up?");
    for (int i = 1; i <= 7; ++i) r.run(VoiceIntent::webSearch(" q" + std::to_string(i) + " "));
    ASSERT_EQ(r.runner.webHistory.size(), 6u);
    // Seven questions were asked and six are kept, so q1 fell out and q2 is now the oldest. The
    // name also shows that the surrounding spaces were trimmed.
    EXPECT_EQ(r.runner.webHistory.front().question, "q2");
    // When q7 was sent, the history held q1 to q6.
    EXPECT_EQ(r.info->histories.back().size(), 6u);  // sent before this question was added
    r.info->webReply = "";
    // An empty reply is handled as an unreachable service, not read out as an answer.
    EXPECT_EQ(r.run(VoiceIntent::webSearch("q8")).message, "I can't reach the web right now, try again in a moment.");
    r.info->web = false;
    // The setting is checked before the query, otherwise the blank text would lead to the question
    // above.
    EXPECT_EQ(r.run(VoiceIntent::webSearch("")).message, "Web search is off. Turn it on in Settings, Voice.");
    r.info->key = false;
    r.runner.commandLocale = "fr-FR";
    // Search is still off here as well; the missing key is reported first because the sentence
    // covers both steps.
    EXPECT_EQ(r.run(VoiceIntent::webSearch("x")).message,
              "Pour chercher sur internet, ajoute ta clé API Anthropic dans Réglages, puis active la recherche web dans "
              "Voix.");
}

TEST(VoiceActionRunner, MailDialogues) {
    // Everything given but the attachment: one question, then the card.
    {
        Rig r;
        MailRequest req;
        req.recipient = "bob@example.com";
        req.subject = "Hi";
        req.body = "See you.";
        // The address contains "@", so it resolves without a contact, and the attachment is the
        // one thing left to ask.
        EXPECT_EQ(r.run(VoiceIntent::mailRequest(req)).message, "Any attachment? Drop it on the notch, or say no.");
        // A French no is understood even though the command locale is English.
        EXPECT_EQ(r.answer("non").message, "Here's your email. Check it and click Send.");
        EXPECT_EQ(r.calls.list.back(), "card bob@example.com | Hi | See you. | -");
    }
    // An unknown contact, an address given, a file found by name, an instruction drafted (French).
    {
        Rig r;
        r.runner.commandLocale = "fr-FR";
        r.info->files = {{"facture", "/home/u/Downloads/facture.pdf"}};
        MailRequest req;
        req.recipient = "Paul";
        req.file = "facture";
        EXPECT_EQ(r.run(VoiceIntent::mailRequest(req)).message,
                  "Je ne trouve pas Paul dans tes contacts. Dis-moi son adresse mail.");
        // The file named in the request was found, so the dialogue skips the attachment and goes
        // on to the subject.
        EXPECT_EQ(r.answer("paul@example.com").message, "Quel est l'objet ?");
        // "sans objet" is taken as a wish for no subject; the card below shows it empty.
        EXPECT_EQ(r.answer("sans objet").message, "Qu'est-ce que je lui dis ? Je l'écris pour toi.");
        const VoiceActionResult done = r.answer("dis-lui que je serai en retard");
        // The reply uses the file name alone, while the card gets the full path.
        EXPECT_EQ(done.message, "Voilà ton mail avec facture.pdf. Relis-le et clique sur Envoyer.");
        // No model here: the plain body was written from the wish.
        EXPECT_NE(r.calls.list.back().find("card paul@example.com |  | "), std::string::npos) << r.calls.list.back();
        EXPECT_NE(r.calls.list.back().find("/home/u/Downloads/facture.pdf"), std::string::npos);
    }
    // A missing file: asked, asked once more, then the mail goes on without it.
    {
        Rig r;
        MailRequest req;
        req.recipient = "a@b.co";
        req.file = "rapport";
        req.subject = "s";
        req.body = "b";
        EXPECT_TRUE(asked(r.run(VoiceIntent::mailRequest(req))));
        // The answer names another file, which is missing too, so the question is asked one last
        // time.
        EXPECT_TRUE(asked(r.answer("le fichier budget")));
        EXPECT_TRUE(r.runner.pendingQuestion->askedAgain);
        // Subject and body were given at the start, so giving up on the file leads straight to the
        // card.
        EXPECT_EQ(r.answer("le fichier devis").message, "Here's your email. Check it and click Send.");
    }
    // Cancel phrases, a dropped file, and silence.
    {
        Rig r;
        MailRequest req;
        req.recipient = "a@b.co";
        r.run(VoiceIntent::mailRequest(req));
        // Cancel phrases match whatever their capitals.
        EXPECT_EQ(r.answer("Never Mind").message, "Okay, I cancelled the email.");
        EXPECT_TRUE(failed(r.answer("x")));  // nothing pending any more
        r.run(VoiceIntent::mailRequest(req));
        const VoiceActionResult afterDrop =
            r.await([&] { return r.runner.attachDroppedFile("/tmp/photo.png"); });
        EXPECT_EQ(afterDrop.message, "What's the subject?");
        r.answer("hello");
        // The body was the last missing part, so this answer brings up the card with the dropped
        // file still attached.
        EXPECT_EQ(r.answer("word for word see you").message, "Here's your email with photo.png. Check it and click Send.");
        r.run(VoiceIntent::mailRequest(req));
        // Silence cancels a mail with the same sentence as a spoken cancel phrase.
        EXPECT_EQ(r.answer("").message, "Okay, I cancelled the email.");
    }
}

TEST(VoiceActionRunner, QueriesAppsAndUnknownIntents) {
    Rig r;
    EXPECT_EQ(r.run(VoiceIntent::query(VoiceTopic::stripe)).message, "You sold 3 things.");
    EXPECT_EQ(r.calls.list.back(), "answer stripe en-US");
    // The double has no sentence for this topic, and an empty answer counts as a failure.
    EXPECT_TRUE(failed(r.run(VoiceIntent::query(VoiceTopic::github))));
    EXPECT_EQ(r.run(VoiceIntent::openApp("firefox")).message, "Opening firefox.");
    // The reply quotes what was heard when there is a transcript and falls back to the general
    // sentence when there is none.
    EXPECT_EQ(r.run(VoiceIntent::unknown(), "blorp").message, fill(K("voice.unknown-transcript"), "blorp"));
    EXPECT_EQ(r.run(VoiceIntent::unknown()).message, K("voice.unknown"));
    // The reply language follows the locale, with the app's table as the last resort.
    EXPECT_NE(VoiceActionRunner::localizedString("voice.unknown", std::string("fr_FR")),
              VoiceActionRunner::localizedString("voice.unknown", std::string("en-US")));
    // A key without any text comes back as itself, so a gap in the table stays visible.
    EXPECT_EQ(VoiceActionRunner::localizedString("voice.no-such-key", std::string("pt-BR")), "voice.no-such-key");
}
