/*
 * Sends a transcript to a language model and returns its reply together with the intents its tools
 * recorded. resolveWithStreaming clears the session's collector, prompts the model, and passes
 * finished sentences to the caller as text streams in, while tool calls append to that same
 * collector. The session is kept between turns until discardSession drops it. draftMail works
 * apart from this, with a session of its own that has no tools. Both wait at most kTimeLimit for
 * the model, and LocalServerModel supplies sessions backed by a local model server.
 */
#include "App/Voice/VoiceBrain.h"

#include <algorithm>

#include "App/Voice/EntityResolver.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/AppLog.h"

namespace lf {

namespace {

// Adapts a local server conversation to the session interface. The one conversation lives as long
// as the session, so successive prompts all go to it.
class LocalServerSession final : public OnDeviceSession {
  public:
    LocalServerSession(Http& http, LocalModelServer server, std::string instructions, std::vector<BrainTool> tools)
        : conversation_(http, std::move(server), std::move(instructions), localTools(std::move(tools))) {}
    void prewarm() override { conversation_.prewarm(); }
    Task<std::optional<std::string>> streamResponse(std::string prompt,
                                                    std::function<Task<void>(std::string)> onSnapshot) override {
        return conversation_.send(std::move(prompt), std::move(onSnapshot));
    }
    Task<std::optional<std::string>> respond(std::string prompt) override {
        // Passes no snapshot callback, since this caller wants only the finished text.
        return conversation_.send(std::move(prompt), nullptr);
    }

  private:
    static std::vector<LocalModelTool> localTools(std::vector<BrainTool> tools) {
        std::vector<LocalModelTool> out;
        for (auto& t : tools)
            out.push_back({std::move(t.name), std::move(t.description), std::move(t.arguments), std::move(t.call)});
        return out;
    }
    LocalModelConversation conversation_;
};

}  // namespace

// An unset server_ callback and one that returns nothing both count as no server.
OnDeviceModel::Status LocalServerModel::status() {
    const bool connected = server_ && server_().has_value();
    // Starts empty, which differs from both true and false, so the first call logs and later calls
    // log only a change. Being static, it is shared by all instances.
    static std::optional<bool> logged;
    if (logged != connected) {
        logged = connected;
        appendAppLog(connected ? "[Voice] commands the parser leaves are answered by the local model server"
                               : "[Voice] no local model server connected: commands the parser leaves go unanswered");
    }
    return connected ? Status::available : Status::noLocalServer;
}

std::unique_ptr<OnDeviceSession> LocalServerModel::makeSession(std::string instructions, std::vector<BrainTool> tools) {
    // Asks for the server again instead of relying on an earlier status(), because it may have
    // gone since; the caller must handle null.
    auto server = server_ ? server_() : std::nullopt;
    if (!server) return nullptr;
    return std::make_unique<LocalServerSession>(http_, std::move(*server), std::move(instructions), std::move(tools));
}

// The two belong together: the session's tools append to this very collector, so replacing one
// without the other would lose the intents.
struct VoiceBrain::Session {
    std::shared_ptr<std::vector<VoiceIntent>> collector;
    std::shared_ptr<OnDeviceSession> session;
};

VoiceBrain::VoiceBrain(VoiceBrainServices services) : s_(std::move(services)) {
    // This is a reading taken at construction. The methods below ask the model for its status
    // again before they use it.
    status_ = s_.model ? s_.model->status() : OnDeviceModel::Status::notMacOS26;
}
VoiceBrain::~VoiceBrain() = default;

namespace {
// Without a callback this is empty, which the comparisons with "fr" treat as English.
std::string lang(const VoiceBrainServices& s) { return s.voiceLanguage ? s.voiceLanguage() : std::string(); }
// An argument the model left out reads the same as an empty one, so the tools need a single check.
std::string arg(const std::map<std::string, std::string>& args, const char* name) {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
}
// Trimming serves only the test: a text of spaces becomes empty, while " Hi " is returned with its
// spaces.
std::optional<std::string> nonBlank(const std::string& text) {
    if (voicetext::trimBlanksTabs(text).empty()) return std::nullopt;
    return text;
}
// A static list, so that a reference to it stays valid after the call returns.
const std::vector<PillDefinition>& noPills() {
    static const std::vector<PillDefinition> none;
    return none;
}
}  // namespace

// The text is fixed when a session is made, so a change of language reaches the model only after
// discardSession and a new session.
std::string VoiceBrain::instructions() const {
    if (lang(s_) == "fr")
        return "Tu es Yarvo, un assistant en haut de l'écran de l'ordinateur Linux de l'utilisateur. L'utilisateur "
               "peut parler anglais ou français : réponds toujours en français.\n"
               "Réponds avec 1 à 2 phrases maximum. Sois direct et concis.\n"
               "Ne pose une question que si tu as vraiment besoin d'une précision pour agir : une seule, courte, qui "
               "finit par « ? ». Sinon, ne finis jamais par une question.\n"
               "Utilise les outils pour les pilules et la musique.\n"
               "Pour toute question sur Stripe, GitHub, Vercel, Resend, n8n, Notion, Cal.com, les agents (Claude "
               "Code, Codex…), le plan Claude ou Codex, la musique ou la météo, appelle d'abord l'outil service et "
               "réponds avec ses données, sans rien inventer.\n"
               "Pour un mail, appelle l'outil mail : Yarvo demande ce qui manque, puis ouvre le mail dans le notch et "
               "c'est l'utilisateur qui clique sur Envoyer. Si on te demande de l'écrire, rédige toi-même le texte.\n"
               "Pour les noms de pilules, utilise le nom exact fourni par l'utilisateur.";
    return "You are Yarvo, an assistant living at the top of the screen of the user's Linux computer. The user may "
           "speak French or English: always answer in English.\n"
           "Answer in one or two short sentences. Be direct.\n"
           "Only ask a question when you truly need a detail to act: one short question ending with \"?\". "
           "Otherwise never end with a question.\n"
           "Use the tools for pills and music.\n"
           "For any question about Stripe, GitHub, Vercel, Resend, n8n, Notion, Cal.com, agents (Claude Code, "
           "Codex…), the Claude or Codex plan, music or the weather, call the service tool first and answer from its "
           "data, never invent.\n"
           "For an email, call the mail tool: Yarvo asks for what is missing, then opens the email in the notch and "
           "the user clicks Send. When asked to write it, write the text yourself.\n"
           "For pill names, use the exact name the user said.";
}

// Builds the tools for one session. The pill, music and mail tools carry nothing out: they append
// intents to the collector, which resolveWithStreaming returns with the reply. The string each
// tool returns goes back to the model, including the text for an unknown name or topic.
std::vector<BrainTool> VoiceBrain::makeTools(std::shared_ptr<std::vector<VoiceIntent>> collector) {
    // The tools capture this copy and not the object itself, so they do not depend on its
    // lifetime.
    VoiceBrainServices s = s_;
    auto pills = [s]() -> const std::vector<PillDefinition>& { return s.pills ? s.pills() : noPills(); };
    std::vector<BrainTool> tools;
    tools.push_back({"pill",
                     "Add, remove, set as main, or list pills in the notch. Use the pill name the user said.",
                     {{"action", "Action: add | remove | setMain | list"},
                      {"pillName", "Pill name as the user said it, e.g. GitHub, Cursor, n8n. Empty for list."}},
                     [s, pills, collector](std::map<std::string, std::string> a) -> Task<std::string> {
                         const std::string action = arg(a, "action");
                         if (action == "list") {
                             std::vector<std::string> ids = s.activePillIds ? s.activePillIds() : std::vector<std::string>{};
                             if (s.mainPillId) ids.push_back(s.mainPillId());
                             std::vector<std::string> names;
                             // Turns ids into the names a user would recognise; an id without a
                             // pill definition is left out of the list.
                             for (const auto& id : ids)
                                 for (const auto& p : pills())
                                     if (p.id == id) {
                                         names.push_back(p.name);
                                         break;
                                     }
                             // Sorted so the reply does not depend on the order in which the ids
                             // arrive.
                             std::sort(names.begin(), names.end());
                             co_return "Active pills: " + (names.empty() ? std::string("none") : voicetext::join(names, ", "));
                         }
                         const std::string name = arg(a, "pillName");
                         // Resolved before the action is looked at, so a name that matches no pill
                         // records no intent and the model is told why.
                         auto id = EntityResolver::resolve(name, pills(), std::nullopt);
                         if (!id) co_return "unknown pill: " + name;
                         if (action == "add") collector->push_back(VoiceIntent::pillAdd(*id));
                         if (action == "remove") collector->push_back(VoiceIntent::pillRemove(*id));
                         if (action == "setMain") collector->push_back(VoiceIntent::pillSetMain(*id));
                         co_return action + " " + *id;
                     }});
    tools.push_back({"music", "Control music playback: play, pause, next, previous, volumeUp, volumeDown, search, playlist",
                     {{"action", "Action: play | pause | next | prev | volumeUp | volumeDown | search | playlist"},
                      {"query", "Track or playlist name for search/playlist. Empty for other actions."}},
                     [collector](std::map<std::string, std::string> a) -> Task<std::string> {
                         const std::string action = arg(a, "action");
                         const std::string query = arg(a, "query");
                         using K = VoiceIntent::Kind;
                         // Search and playlist need a query to act on, so with an empty one they
                         // record nothing.
                         if (action == "play") collector->push_back(VoiceIntent::musicPlay());
                         else if (action == "pause") collector->push_back(VoiceIntent::of(K::musicPause));
                         else if (action == "next") collector->push_back(VoiceIntent::of(K::musicNext));
                         else if (action == "prev") collector->push_back(VoiceIntent::of(K::musicPrevious));
                         else if (action == "volumeUp") collector->push_back(VoiceIntent::of(K::musicVolumeUp));
                         else if (action == "volumeDown") collector->push_back(VoiceIntent::of(K::musicVolumeDown));
                         else if (action == "search" && !query.empty()) collector->push_back(VoiceIntent::musicPlaySearch(query));
                         else if (action == "playlist" && !query.empty()) collector->push_back(VoiceIntent::musicPlayPlaylist(query));
                         co_return "music " + action;
                     }});
    tools.push_back({"status", "Report Yarvo status: active pills, current agent sessions, music now playing",
                     {{"query", "What to report: pills | sessions | music | all"}},
                     [s, pills](std::map<std::string, std::string>) -> Task<std::string> {
                         const std::string mainId = s.mainPillId ? s.mainPillId() : std::string();
                         // Starts as the id, so a main pill without a definition is still reported
                         // by something.
                         std::string mainName = mainId;
                         for (const auto& p : pills())
                             if (p.id == mainId) {
                                 mainName = p.name;
                                 break;
                             }
                         std::vector<std::string> others;
                         for (const auto& id : s.activePillIds ? s.activePillIds() : std::vector<std::string>{})
                             for (const auto& p : pills())
                                 if (p.id == id) {
                                     others.push_back(p.name);
                                     break;
                                 }
                         std::sort(others.begin(), others.end());
                         // Added after the sort to keep the main pill in front: with GitHub as
                         // main and Cursor and Notion active, the list reads "GitHub, Cursor,
                         // Notion".
                         others.insert(others.begin(), mainName);
                         std::vector<std::string> lines{"Main pill: " + mainName + ". Active: " + voicetext::join(others, ", ")};
                         auto sessions = s.busySessions ? s.busySessions() : std::vector<std::string>{};
                         lines.push_back(sessions.empty() ? "No active sessions" : "Sessions: " + voicetext::join(sessions, ", "));
                         if (s.nowPlayingTitle)
                             if (auto title = s.nowPlayingTitle()) lines.push_back("Now playing: " + *title);
                         // Gives one line of text such as "Main pill: GitHub. Active: GitHub,
                         // Cursor. No active sessions"; the music part appears only when there is
                         // a title.
                         co_return voicetext::join(lines, ". ");
                     }});
    tools.push_back({"service",
                     "Real data from Yarvo: Stripe sales and balance, GitHub stars/PRs/CI, Vercel deployments, Resend "
                     "emails, n8n runs, Notion pages, Cal.com bookings, agent sessions (Claude Code…), Claude/Codex plan "
                     "usage, music now playing, active pills, weather today or tomorrow.",
                     {{"topic", "One of: stripe, github, vercel, resend, n8n, notion, calcom, agents, claudePlan, "
                                "codexPlan, music, pills, weatherToday, weatherTomorrow"}},
                     [s](std::map<std::string, std::string> a) -> Task<std::string> {
                         const std::string raw = arg(a, "topic");
                         // The model may send a topic outside the list it was given, so the text
                         // is parsed and a failure is reported back to it.
                         auto topic = VoiceTopics::fromRawValue(raw);
                         if (!topic) co_return "unknown topic: " + raw;
                         // Read at each call, so the data follows the current language even in a
                         // session whose instructions were written earlier.
                         const std::string locale = lang(s) == "fr" ? "fr-FR" : "en-US";
                         if (!s.answer) co_return std::string();
                         co_return co_await s.answer(*topic, locale);
                     }});
    tools.push_back({"mail",
                     "Prepare an email (Yarvo asks for anything missing; the user clicks Send). Recipient is a contact "
                     "name or an email address; file is an optional file name to attach (searched in Downloads, "
                     "Desktop, Documents, Pictures).",
                     {{"recipient", "Contact name or email address"},
                      {"file", "File name to attach, or empty"},
                      {"subject", "Subject line, or empty"},
                      {"body", "Full email body written for the user, or empty"}},
                     [collector](std::map<std::string, std::string> a) -> Task<std::string> {
                         MailRequest request;
                         const std::string recipient = arg(a, "recipient");
                         // Uses the address when the words can be read as a spoken one; otherwise
                         // the recipient stays as given, for instance a contact name.
                         request.recipient = VoiceQuery::spokenEmail(recipient).value_or(recipient);
                         // The tool description lets the model send empty text for what it lacks,
                         // and nonBlank turns that into an absent field, so a missing part can be
                         // told from a given one.
                         request.file = nonBlank(arg(a, "file"));
                         request.subject = nonBlank(arg(a, "subject"));
                         request.body = nonBlank(arg(a, "body"));
                         collector->push_back(VoiceIntent::mailRequest(request));
                         co_return "mail prepared for " + request.recipient;
                     }});
    return tools;
}

// Returns null when there is no model, when it is not available, or when it refuses a session.
// Callers keep that null and try again on a later turn.
std::unique_ptr<VoiceBrain::Session> VoiceBrain::makeSession() {
    if (!s_.model || s_.model->status() != OnDeviceModel::Status::available) return nullptr;
    // Made before the session because the tools have to capture it.
    auto collector = std::make_shared<std::vector<VoiceIntent>>();
    std::shared_ptr<OnDeviceSession> session = s_.model->makeSession(instructions(), makeTools(collector));
    if (!session) return nullptr;
    // Prewarmed here so that a session prepared ahead of time can get ready before the first
    // prompt.
    session->prewarm();
    auto out = std::make_unique<Session>();
    out->collector = std::move(collector);
    out->session = std::move(session);
    return out;
}

void VoiceBrain::prepareSession() {
    // An existing session is kept along with its conversation, so calling this repeatedly does no
    // harm.
    if (!session_) session_ = makeSession();
}

// Drops only the brain's own hold. A turn in progress has its own shared pointers to the session
// and collector and can finish with them.
void VoiceBrain::discardSession() { session_.reset(); }

std::optional<std::string> VoiceBrain::nextChunk(const std::u32string& latest, std::size_t& spoken, bool atEnd) {
    // Covers a snapshot with nothing new and one shorter than what was spoken; it also keeps the
    // subtraction below from wrapping around.
    if (latest.size() <= spoken) return std::nullopt;
    std::size_t end = std::u32string::npos;
    if (atEnd) {
        // The last call takes whatever remains, even without closing punctuation, or the tail of
        // the reply would never be spoken.
        end = latest.size();
    } else {
        // Searches backwards for the last sentence end, so several sentences that arrive in one
        // snapshot leave as one chunk.
        for (std::size_t i = latest.size(); i > spoken; --i) {
            const char32_t c = latest[i - 1];
            if (c == U'.' || c == U'!' || c == U'?' || c == U'\n') {
                end = i;
                break;
            }
        }
        if (end == std::u32string::npos) return std::nullopt;
    }
    std::string chunk = voicetext::trimBlanksTabs(voicetext::utf8(latest.substr(spoken, end - spoken)));
    // Advanced even if the chunk turns out blank, so the same stretch is not examined again.
    spoken = end;
    if (chunk.empty()) return std::nullopt;
    return chunk;
}

// Runs one turn. Sentences go to onSentence as they complete, with a flag saying whether an intent
// has been recorded so far, and the result holds all intents and the full text. It returns nothing
// when a turn is already running, no session can be had, the time limit passes, or the model gives
// no text.
Task<std::optional<BrainResult>> VoiceBrain::resolveWithStreaming(std::string transcript,
                                                                  std::function<void(std::string, bool)> onSentence) {
    // One turn at a time: a second turn while one resolves would empty and read the first one's intents.
    if (busy_) co_return std::nullopt;
    if (!session_) session_ = makeSession();
    // A kept session can outlast the server it was made for, so the status is checked even when
    // session_ is set.
    if (!session_ || !s_.model || s_.model->status() != OnDeviceModel::Status::available) co_return std::nullopt;
    busy_ = true;
    // Clears the flag however the coroutine ends, exceptions included; a missed reset would block
    // all later turns. It refers to a member, so the brain must outlive the turn.
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{busy_};

    // Local copies, because discardSession may reset session_ while this coroutine is suspended.
    std::shared_ptr<std::vector<VoiceIntent>> collector = session_->collector;
    std::shared_ptr<OnDeviceSession> session = session_->session;
    // The vector is emptied in place because the tools hold this same one; without this, intents
    // of the previous turn would be returned again.
    collector->clear();
    std::vector<std::string> names;
    for (const auto& p : s_.pills ? s_.pills() : noPills()) names.push_back(p.name);
    std::string prompt = "User said: \"" + transcript + "\"\nAvailable pill names: " + voicetext::join(names, ", ") +
                         "\nUse a tool if this is a command. Otherwise answer naturally in the user's language.";

    Signal<std::optional<std::string>> done;
    // Held by shared pointer, as the child task may still use it after this function has returned
    // at the time limit.
    auto spoken = std::make_shared<std::size_t>(0);
    // Wrapped so that the timeout branch can swap the callback inside while the child holds the
    // same wrapper.
    auto deliver = std::make_shared<std::function<void(std::string, bool)>>(std::move(onSentence));
    TaskHandle child = start(
        [session, prompt, done, collector, spoken, deliver]() -> Task<void> {
            std::function<Task<void>(std::string)> onSnapshot = [collector, spoken,
                                                                  deliver](std::string snapshot) -> Task<void> {
                // Works on code points, so a cut never falls inside a multi-byte character. The
                // flag is read at this moment, so one turn can deliver early sentences with false
                // and later ones with true.
                if (auto chunk = nextChunk(voicetext::codePoints(snapshot), *spoken, false))
                    (*deliver)(*chunk, !collector->empty());
                co_return;
            };
            std::optional<std::string> text = co_await session->streamResponse(prompt, std::move(onSnapshot));
            // Speaks what the snapshots left over. If all of the text was already delivered,
            // nextChunk finds nothing new and stays silent.
            if (text)
                if (auto chunk = nextChunk(voicetext::codePoints(*text), *spoken, true))
                    (*deliver)(*chunk, !collector->empty());
            // Comes after the last delivery, so a caller that gets the result has already received
            // every sentence. It is also reached without text, which spares the waiter the full
            // time limit.
            done.fulfill(text);
        },
        *s_.loop);
    // Two layers: the outer one is empty when the time limit passed, the inner one when the model
    // finished without text.
    std::optional<std::optional<std::string>> outcome = co_await done.wait(kTimeLimit);
    if (!outcome) {
        *deliver = [](std::string, bool) {};  // nothing more is said once the limit passed
        child.cancel();
        co_return std::nullopt;
    }
    // Intents gathered in a turn that ends without text are not returned either.
    if (!*outcome) co_return std::nullopt;
    // Copied, not moved, since the session's tools keep using this collector on the next turn.
    co_return BrainResult{*collector, **outcome};
}

// Asks the model for the body of an email. It leaves session_, the collector and busy_ alone, so
// the draft adds nothing to the voice conversation and can run beside a turn.
Task<std::optional<std::string>> VoiceBrain::draftMail(std::string to, std::string about) {
    if (!s_.model || s_.model->status() != OnDeviceModel::Status::available) co_return std::nullopt;
    // The language follows the words to be written, not the voice language setting.
    const bool french = VoiceQuery::looksFrench(about);
    // An address makes a poor greeting, so it is kept out of the prompt: "Mum" gives "Email to
    // Mum.", while text containing @ gives just "Email.".
    const std::string name = to.find('@') != std::string::npos ? std::string() : to;
    const std::string instructions =
        french ? "Tu écris des mails courts et naturels à la place de l'utilisateur : une salutation, 1 à 3 phrases qui "
                 "disent ce qu'il veut dire, sans rien inventer, sans objet ni signature. Réponds uniquement avec le "
                 "texte du mail."
               : "You write short, natural emails for the user: a greeting, 1 to 3 sentences saying what they want to "
                 "say, inventing nothing, no subject line or signature. Reply with the email text only.";
    std::string prompt = french ? "Mail" + (name.empty() ? "" : " à " + name) + ". Ce que je veux dire : " + about
                                : "Email" + (name.empty() ? "" : " to " + name) + ". What I want to say: " + about;
    // The empty tool list means this session can only write text and has no way to record an
    // intent.
    std::shared_ptr<OnDeviceSession> session = s_.model->makeSession(instructions, {});
    if (!session) co_return std::nullopt;
    // Carries the reply from the child task and, as in a voice turn, lets the wait end at the time
    // limit even if the model has not answered.
    Signal<std::optional<std::string>> done;
    TaskHandle child = start(
        [session, prompt, done]() -> Task<void> {
            std::optional<std::string> reply = co_await session->respond(prompt);
            done.fulfill(reply);
        }, *s_.loop);
    auto outcome = co_await done.wait(kTimeLimit);
    if (!outcome) {
        child.cancel();
        co_return std::nullopt;
    }
    // Empty when the model gave no reply, so the caller sees the same result as for a timeout or a
    // missing model.
    co_return *outcome;
}

}  // namespace lf
