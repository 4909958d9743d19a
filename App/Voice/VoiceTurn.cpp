/*
 * Takes one spoken transcript through to a reply, and then either listens again or closes the
 * conversation. runVoiceCommand tries its routes in a fixed order: cancel and end phrases, an
 * unrecognised language, Claude, a pending question, several actions at once, one parsed intent,
 * and last the on-device brain. Spoken results pass through speakAndContinueConversation to
 * finishVoiceTurn, which decides between listening and closing. Callbacks that reach back into
 * this object do so through a weak Alive block, so they do nothing once it is destroyed. The
 * island's voiceResultWork slot is shared by the delayed continuation and the dismissal.
 */
#include "App/Voice/VoiceTurn.h"

#include <algorithm>
#include <cmath>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceBrain.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceSettings.h"
#include "App/Voice/VoiceText.h"
#include "App/Voice/VoiceTranscriptHistory.h"
#include "App/Voice/WakePhrase.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

namespace {
using K = VoiceIntent::Kind;
using Case = PendingVoiceQuestion::Kind::Case;

bool isFailure(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Failure>(r.outcome); }
bool isSuccess(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Success>(r.outcome); }
bool isQuestionOutcome(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Question>(r.outcome); }
bool isRemoval(const VoiceIntent& i) { return i.kind == K::pillRemove || i.kind == K::pillRemoveMultiple; }
// Lists the kinds that may become conversationContext.lastIntent, against which a later relative
// phrase is resolved. A success of another kind leaves the earlier lastIntent in place.
bool isRememberable(const VoiceIntent& i) {
    switch (i.kind) {
        case K::musicPlay:
        case K::pillAdd:
        case K::pillAddMultiple:
        case K::pillRemove:
        case K::pillRemoveMultiple:
        case K::pillSetMain:
        case K::pillReplace:
        case K::musicPause:
        case K::musicVolumeUp:
        case K::musicVolumeDown:
            return true;
        default:
            return false;
    }
}
// Cuts off the fraction and does not round, so 12.9 is logged as 12.
std::string ms(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }
std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// A "file://" URL, as a drop gives it, to a path.
std::string toPath(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    // Anything without the scheme is taken as a plain path and returned as it is, so a percent
    // sign in it is not decoded.
    if (url.rfind(scheme, 0) != 0) return url;
    std::string path = url.substr(scheme.size());
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits are checked first, because std::stoi would throw on text that is not hex. In
        // "a%20b" the digits 20 give 32, a space, and the index then moves on to "b". A percent
        // sign without two hex digits after it is copied as it stands.
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}
}  // namespace

VoiceTurn::VoiceTurn(VoiceTurnServices services)
    : s_(std::move(services)), alive_(std::make_shared<Alive>(Alive{this})) {}

VoiceTurn::~VoiceTurn() {
    // Cleared before the tasks are cancelled. A coroutine may hold its own shared reference to the
    // block, so locking the weak pointer can still succeed and the null pointer is what tells it
    // the object is gone.
    alive_->turn = nullptr;
    for (auto& t : tasks_) t.cancel();
}

// Without defaults, or with any stored value other than "fr", replies are in English.
bool VoiceTurn::french() const { return s_.defaults && s_.defaults->stringValue("voiceLanguage", "en") == "fr"; }
std::string VoiceTurn::replyLocale() const { return french() ? "fr-FR" : "en-US"; }
const std::vector<PillDefinition>& VoiceTurn::pills() const { return s_.pills ? s_.pills() : PillCatalog::all(); }
double VoiceTurn::nowMs() const { return s_.loop->clock().monotonic() * 1000.0; }
void VoiceTurn::emote(int e) {
    if (s_.center) s_.center->post(IslandNotification::triggerEmote, static_cast<BotEmote>(e));
}

// Decides whether the microphone should open again after a reply. A Success whose text ends in a
// question mark counts as well, so an assistant's free text can keep a conversation going. The
// full-width and Arabic marks are accepted too.
bool VoiceTurn::isQuestion(const std::optional<VoiceActionResult>& result) {
    if (!result) return false;
    if (isQuestionOutcome(*result)) return true;
    const std::string text = voicetext::trimWhite(result->message);
    for (std::string_view mark : {"?", "\uFF1F", "\u061F"})
        if (text.ends_with(mark)) return true;
    return false;
}

// The sort is stable, so the spoken order survives within each group: add A, remove B, add C,
// remove D runs as B, D, A, C.
std::vector<VoiceIntent> VoiceTurn::removalsFirst(std::vector<VoiceIntent> intents) {
    std::stable_sort(intents.begin(), intents.end(),
                     [](const VoiceIntent& a, const VoiceIntent& b) { return isRemoval(a) && !isRemoval(b); });
    return intents;
}

// askedQuestion calls this when listening starts, not when the question is asked, so it reads the
// question pending at that moment.
double VoiceTurn::waitForAnswer() const {
    const auto& q = s_.runner->pendingQuestion;
    const bool attachment = q && q->kind.which == Case::mailStep &&
                            q->kind.field == PendingVoiceQuestion::MailField::attachment;
    return attachment ? kAttachmentWait : kQuestionWait;
}

void VoiceTurn::handleVoiceCommand(const std::string& transcript) {
    // Finished handles are dropped here so that the list does not grow with every command. Running
    // ones stay so that the destructor can cancel them.
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.isDone(); });
    tasks_.push_back(start(runVoiceCommand(transcript), *s_.loop));
}

// The transcript is taken by value because the coroutine outlives the reference that
// handleVoiceCommand was given. Each route that produces a final answer returns, and the others
// fall through to the next.
Task<void> VoiceTurn::runVoiceCommand(std::string transcript) {
    VoiceActionRunner& runner = *s_.runner;
    AppState& state = *s_.state;
    const double startMs = nowMs();
    // Set before any route runs, since resultHandling later picks its localized text with it.
    runner.commandLocale = replyLocale();
    const std::string normalised = WakePhrase::normalise(transcript);

    // A cancel phrase ends the turn in silence, in a conversation or not (a mail being dictated hears it as its
    // own cancel); an end phrase does so only in a conversation.
    const auto& cancels = VoiceEngine::cancelPhrases();
    // The whole normalised transcript has to equal a phrase, so a cancel word inside a longer
    // sentence does not end the turn.
    const bool cancel = std::find(cancels.begin(), cancels.end(), normalised) != cancels.end();
    const bool mailQuestion = runner.pendingQuestion && runner.pendingQuestion->kind.which == Case::mailStep;
    if ((cancel && !mailQuestion) ||
        (s_.island->isInConversation() && TurnEndPolicy::isConversationEndPhrase(normalised))) {
        // Without this the next transcript would be taken as the answer to the cancelled question.
        if (cancel) runner.pendingQuestion.reset();
        s_.history->record(transcript, "end", TranscriptOrigin::end);
        closeVoiceTurn();
        co_return;
    }
    // What a recogniser of another language made of the user's words is not what they said: nothing is done with
    // it, and the user hears why.
    if (auto unheard = s_.unheardLanguage ? s_.unheardLanguage() : std::nullopt) {
        VoiceActionResult result;
        result.message = *unheard == "fr"
                             ? "La reconnaissance du fran\u00E7ais n\u2019est pas encore disponible sur cet ordinateur. "
                               "T\u00E9l\u00E9chargez le mod\u00E8le sur l\u2019appareil dans les r\u00E9glages de "
                               "reconnaissance du hub."
                             : "Speech in your language cannot be recognised on this computer yet. Download the "
                               "on-device model in the hub's recognition settings.";
        result.outcome = voice_outcome::Failure{};
        appendAppLog("[Voice] no recogniser for " + *unheard + ", command not run");
        s_.history->record(transcript, "\u2014", TranscriptOrigin::ignored);
        if (s_.setUserLine) s_.setUserLine(transcript);
        if (s_.appendResponse) s_.appendResponse(result.message);
        state.voiceResult = result;
        // The misheard words cannot answer the question, so it is dropped. The message is a
        // Failure that ends in a full stop, so finishVoiceTurn does not treat it as a question
        // either.
        runner.pendingQuestion.reset();
        speakAndContinueConversation(result);
        co_return;
    }
    state.voiceSubState = BotVoiceSubState::thinking;

    // A pending question goes before Claude, because its answer has to reach the runner that
    // asked. When handleWithClaude returns false, the same transcript continues through the parser
    // routes below.
    if (!runner.pendingQuestion && s_.claudeActive && s_.claudeActive()) {
        const bool answered = co_await handleWithClaude(transcript);
        if (answered) co_return;
        appendAppLog("[Voice] Claude unreachable, phrase parser used");
    }

    // Filters noise picked up while the microphone is open between turns. A single word that
    // parses to nothing closes the conversation, while a known command or the bare name of a pill
    // goes on. With web history present the filter is off, because a one-word follow-up may
    // continue the search.
    if (s_.island->isInConversation() && !runner.pendingQuestion && runner.webHistory.empty()) {
        if (voicetext::splitSpaces(normalised).size() < 2) {
            const VoiceIntent parsed = IntentParser::parse(normalised, pills());
            bool pillName = false;
            for (const auto& p : pills())
                if (IntentParser::normalise(p.name) == normalised) pillName = true;
            if (parsed.kind == K::unknown && !pillName) {
                appendAppLog("[Voice] ignoring short spurious transcript");
                s_.history->record(transcript, "\u2014", TranscriptOrigin::ignored);
                closeVoiceTurn();
                co_return;
            }
        }
    }

    if (runner.pendingQuestion) {
        // The full transcript goes to the runner unparsed, so words that would otherwise be a
        // command are read as the answer.
        VoiceActionResult result = co_await runner.handleAnswer(transcript, pills());
        s_.history->record(transcript, result.message, TranscriptOrigin::answer);
        if (isFailure(result)) emote(static_cast<int>(BotEmote::surprised));
        if (s_.setUserLine) s_.setUserLine(transcript);
        if (s_.appendResponse) s_.appendResponse(result.message);
        state.voiceResult = result;
        speakAndContinueConversation(result);
        co_return;
    }

    // A list of fewer than two falls through to the single-intent route, which can also use the
    // conversation context.
    if (auto many = IntentParser::parseMultiAction(transcript, pills()); many && many->size() >= 2) {
        std::vector<VoiceIntent> intents = removalsFirst(*many);
        std::string note;
        for (const auto& i : intents) note += (note.empty() ? "" : " + ") + i.description();
        s_.history->record(transcript, note, TranscriptOrigin::multi);
        std::vector<std::string> messages;
        std::optional<VoiceIntent> lastSucceeded;
        bool allSucceeded = true;
        for (const auto& intent : intents) {
            // Each action is awaited before the next one starts, and a failure does not stop those
            // after it.
            VoiceActionResult r = co_await runner.run(intent, pills(), transcript);
            messages.push_back(r.message);
            if (isSuccess(r))
                lastSucceeded = intent;
            else
                allSucceeded = false;
        }
        // "Last" follows the order after removalsFirst, not the spoken order. With "add A, remove
        // B" both succeeding, the add is remembered.
        if (lastSucceeded && isRememberable(*lastSucceeded)) conversationContext.lastIntent = lastSucceeded;
        VoiceActionResult result;
        // isQuestion looks only at the end of this joined text, so a question mark in an earlier
        // message does not reopen the microphone.
        result.message = voicetext::join(messages, " \u00B7 ");
        if (allSucceeded) {
            result.outcome = voice_outcome::Success{};
        } else {
            emote(static_cast<int>(BotEmote::surprised));
            result.outcome = voice_outcome::Failure{};
        }
        if (s_.setUserLine) s_.setUserLine(transcript);
        if (s_.appendResponse) s_.appendResponse(result.message);
        state.voiceResult = result;
        speakAndContinueConversation(result);
        co_return;
    }

    VoiceIntent intent = VoiceIntent::unknown();
    TranscriptOrigin origin = TranscriptOrigin::parser;
    // A follow-up only makes sense with something to refer to. If it resolves, origin becomes
    // context, and that value also tells the code below to skip the parser.
    if (conversationContext.lastIntent) {
        if (auto followUp = conversationContext.resolveRelative(transcript, pills())) {
            intent = *followUp;
            origin = TranscriptOrigin::context;
        }
    }
    if (origin != TranscriptOrigin::context) intent = IntentParser::parse(transcript, pills());

    VoiceInfoProviding& info = runner.info();
    const bool web = info.webSearchEnabled() && info.hasWebKey();
    // Unknown text becomes a web search if it looks like a question. In a conversation that
    // already has web history any unknown text does, so a follow-up need not be phrased as one.
    if (intent.kind == K::unknown && web &&
        (VoiceQuery::looksLikeQuestion(transcript) || (s_.island->isInConversation() && !runner.webHistory.empty())))
        intent = VoiceIntent::webSearch(transcript);
    if (intent.kind == K::webSearch && !intent.text.empty() && web && s_.defaults &&
        VoiceSettings::speakEnabled(*s_.defaults)) {
        // The short phrase fills the wait for the search. The callback is emptied first so that
        // the end of the phrase does not finish the turn before the result arrives.
        if (s_.setOnDidFinish) s_.setOnDidFinish({});
        if (s_.stopPlayback) s_.stopPlayback();
        if (s_.enqueue) s_.enqueue(french() ? "Je regarde." : "Let me check.", replyLocale());
    }

    // Counted from the start of the turn, so it also includes a Claude attempt that fell through.
    const double parseMs = nowMs() - startMs;
    if (s_.setUserLine) s_.setUserLine(transcript);
    const double actionStart = nowMs();
    // Unknown intents are run as well. Their result is what onDeviceFallback hands on when the
    // brain has no answer.
    VoiceActionResult result = co_await runner.run(intent, pills(), transcript);
    const double actionMs = nowMs() - actionStart;
    s_.history->record(transcript, intent, origin);

    if (intent.kind == K::unknown) {
        // The runner may recognise an unfinished command and ask for the rest, which replaces the
        // result. Otherwise the on-device brain is tried, but only while Claude is not active.
        if (auto asked = runner.askIfIncomplete(transcript)) {
            result = *asked;
        } else if (!(s_.claudeActive && s_.claudeActive())) {
            co_await onDeviceFallback(transcript, parseMs, actionMs, result);
            co_return;
        }
    }
    appendAppLog("[Voice] turn: parse=" + ms(parseMs) + "ms action=" + ms(actionMs) + "ms (parser)");
    co_await resultHandling(intent, result);
}

// Turns the result of one intent into speech, a question or a close. An unknown intent is treated
// apart: its failure means that nothing was understood, not that an action went wrong.
Task<void> VoiceTurn::resultHandling(VoiceIntent intent, VoiceActionResult result) {
    AppState& state = *s_.state;
    // This is a reference to the island's own flag, not a copy, so it follows changes made
    // elsewhere.
    bool& inConversation = s_.island->isInConversation();
    if (intent.kind != K::unknown) {
        if (isFailure(result)) {
            emote(static_cast<int>(BotEmote::surprised));
            if (inConversation) ++consecutiveFailures;
        } else if (isSuccess(result)) {
            if (isRememberable(intent)) conversationContext.lastIntent = intent;
            // Success resets the count, while a Question outcome leaves it as it was.
            consecutiveFailures = 0;
        }
    } else {
        if (isSuccess(result)) {
            consecutiveFailures = 0;
        } else if (isFailure(result)) {
            // Inside a conversation unintelligible words close it without a reply. Outside one the
            // user called on purpose and is asked to repeat.
            if (inConversation) {
                appendAppLog("[Voice] answer had no command in it, ignored");
                closeVoiceTurn();
                co_return;
            }
            const std::string text = VoiceActionRunner::localizedString("voice.ask-repeat", s_.runner->commandLocale);
            if (s_.appendResponse) s_.appendResponse(text);
            // Wrapped as Success so that the request to repeat is not handled as a failure.
            // Whether listening follows depends on the text ending in a question mark.
            VoiceActionResult asked{voice_outcome::Success{}, text};
            state.voiceResult = asked;
            speakAndContinueConversation(asked);
            co_return;
        }
    }
    // Failures are counted only in a conversation. The first brings the count to 1 and is spoken;
    // a second in a row brings it to 2, and the conversation closes without speaking that message.
    if (inConversation && consecutiveFailures >= 2) {
        consecutiveFailures = 0;
        closeVoiceTurn();
        co_return;
    }
    if (s_.appendResponse) s_.appendResponse(result.message);
    state.voiceResult = result;
    if (isQuestionOutcome(result)) {
        // The question's own text is spoken while the result message is shown. This path goes
        // straight to listening and skips finishVoiceTurn, so no language offer can come between
        // question and answer.
        askedQuestion(std::get<voice_outcome::Question>(result.outcome).text);
        co_return;
    }
    speakAndContinueConversation(result);
}

void VoiceTurn::askedQuestion(const std::string& text) {
    std::weak_ptr<Alive> weak = alive_;
    auto listen = [weak] {
        auto alive = weak.lock();
        if (!alive || !alive->turn) return;
        VoiceTurn& t = *alive->turn;
        if (t.s_.startListeningDirectly) t.s_.startListeningDirectly(t.waitForAnswer());
    };
    if (s_.defaults && VoiceSettings::speakEnabled(*s_.defaults)) {
        if (s_.stopPlayback) s_.stopPlayback();
        if (s_.enqueue) s_.enqueue(text, replyLocale());
        // The callback only posts to the loop, so listening starts from there and not inside the
        // speech callback.
        if (s_.setOnDidFinish) s_.setOnDidFinish([listen, loop = s_.loop] { loop->post(listen); });
        return;
    }
    // The slot may hold a dismissal or a continuation from an earlier result, which would
    // otherwise fire while the user is answering.
    auto& work = s_.island->voiceResultWork();
    if (work) work->cancel();
    work.reset();
    s_.loop->postAfter(0.4, listen);
}

// Returns false before anything is recorded, shown as a reply or spoken, so the caller can process
// the same transcript again.
Task<bool> VoiceTurn::handleWithClaude(std::string transcript) {
    if (s_.setUserLine) s_.setUserLine(transcript);
    if (s_.setOnDidFinish) s_.setOnDidFinish({});
    const double t0 = nowMs();
    std::optional<VoiceTurnServices::ClaudeReply> reply;
    if (s_.claudeRespond) reply = co_await s_.claudeRespond(transcript);
    // A missing claudeRespond leaves reply empty and ends here too.
    if (!reply || reply->fallBack) co_return false;
    appendAppLog("[Voice] Claude turn " + ms(nowMs() - t0) + " ms" + (reply->acted ? ", acted" : ""));
    // A reply may carry no words, so a short confirmation keeps the history and the speech from
    // being empty.
    const std::string text = reply->text.empty() ? (french() ? "C'est fait." : "Done.") : reply->text;
    s_.history->record(transcript, text, TranscriptOrigin::brain);
    consecutiveFailures = 0;
    if (reply->acted) emote(static_cast<int>(BotEmote::happy));
    if (s_.appendResponse) s_.appendResponse(text);
    VoiceActionResult result{voice_outcome::Success{}, text};
    s_.state->voiceResult = result;
    speakAndContinueConversation(result);
    co_return true;
}

Task<void> VoiceTurn::onDeviceFallback(std::string transcript, double parseMs, double actionMs,
                                       VoiceActionResult runResult) {
    const double brainStart = nowMs();
    // Read before the request, so the log shows the state in which the turn found the session.
    const bool warm = s_.brain && s_.brain->hasSession();
    if (s_.setOnDidFinish) s_.setOnDidFinish({});
    std::optional<BrainResult> answer;
    if (s_.brain) {
        std::weak_ptr<Alive> weak = alive_;
        const std::string locale = replyLocale();
        // Sentences are shown, and usually spoken, as they arrive. With acted set they are only
        // shown, and the messages from the runner are spoken later. The weak reference covers
        // chunks that arrive after this object is gone.
        std::function<void(std::string, bool)> onSentence = [weak, locale](std::string chunk, bool acted) {
            auto alive = weak.lock();
            if (!alive || !alive->turn) return;
            VoiceTurn& t = *alive->turn;
            if (!acted && t.s_.enqueue) t.s_.enqueue(chunk, locale);
            if (t.s_.appendResponse) t.s_.appendResponse(chunk);
        };
        answer = co_await s_.brain->resolveWithStreaming(transcript, std::move(onSentence));
    }
    const std::string line = "[Voice] turn: parse=" + ms(parseMs) + "ms action=" + ms(actionMs) +
                             "ms brain=" + ms(nowMs() - brainStart) + "ms (" + (warm ? "warm" : "cold") + ")";
    appendAppLog(line);
    if (answer && !answer->intents.empty()) {
        std::vector<std::string> messages;
        bool failed = false;
        std::optional<VoiceActionResult> heldQuestion;
        // removalsFirst returns a sorted copy, which lives for the whole loop and so across its
        // suspensions.
        for (const auto& intent : removalsFirst(answer->intents)) {
            VoiceActionResult r = co_await s_.runner->run(intent, pills(), transcript);
            messages.push_back(r.message);
            // The caller has already recorded this transcript with its unknown intent, so two
            // successful actions here bring it to three entries.
            if (isSuccess(r)) s_.history->record(transcript, intent, TranscriptOrigin::brain);
            if (isFailure(r)) failed = true;
            // If several actions ask something, the last question wins. Below it also outranks
            // failures and replaces the joined messages.
            if (isQuestionOutcome(r)) heldQuestion = r;
        }
        // Removes the streamed sentences from the line, because resultHandling may append the
        // final message and both would otherwise show.
        if (s_.clearResponseLine) s_.clearResponseLine();
        VoiceActionResult result = heldQuestion ? *heldQuestion
                                                : VoiceActionResult{failed ? decltype(result.outcome)(voice_outcome::Failure{})
                                                                           : decltype(result.outcome)(voice_outcome::Success{}),
                                                                    voicetext::join(messages, " \u00B7 ")};
        appendAppLog(line + " \u2014 no result");
        co_await resultHandling(VoiceIntent::unknown(), result);
        co_return;
    }
    if (answer && !answer->text.empty()) {
        consecutiveFailures = 0;
        s_.state->voiceResult = VoiceActionResult{voice_outcome::Success{}, answer->text};
        // The text has already gone out sentence by sentence, so it must not be queued again. What
        // remains is to wait for the speech to end.
        enterConversationAfterStreamedSpeech();
        co_return;
    }
    appendAppLog(line + " \u2014 no result");
    // With neither intents nor text from the brain, the result of the earlier run decides what the
    // user hears.
    co_await resultHandling(VoiceIntent::unknown(), runResult);
}

void VoiceTurn::enterConversationAfterStreamedSpeech() {
    const bool expect = isQuestion(s_.state->voiceResult.get());
    // With speech off, or already over, a finish callback may never come, so the turn is finished
    // at once.
    if (!(s_.isSpeaking && s_.isSpeaking())) {
        finishVoiceTurn(expect);
        return;
    }
    std::weak_ptr<Alive> weak = alive_;
    if (s_.setOnDidFinish)
        s_.setOnDidFinish([weak, expect, loop = s_.loop] {
            loop->post([weak, expect] {
                if (auto alive = weak.lock(); alive && alive->turn) alive->turn->finishVoiceTurn(expect);
            });
        });
}

// The last step of most routes: speak the result, then call finishVoiceTurn. Whether an answer is
// expected is worked out now and carried by value, because the result may be gone when the
// callback runs.
void VoiceTurn::speakAndContinueConversation(const VoiceActionResult& result) {
    const bool expect = isQuestion(result);
    std::weak_ptr<Alive> weak = alive_;
    auto finish = [weak, expect] {
        if (auto alive = weak.lock(); alive && alive->turn) alive->turn->finishVoiceTurn(expect);
    };
    if (s_.defaults && VoiceSettings::speakEnabled(*s_.defaults)) {
        s_.state->voiceSubState = BotVoiceSubState::speaking;
        if (s_.stopPlayback) s_.stopPlayback();
        if (s_.enqueue) s_.enqueue(result.message, replyLocale());
        if (s_.setOnDidFinish) s_.setOnDidFinish([finish, loop = s_.loop] { loop->post(finish); });
        return;
    }
    // With speech off a timer stands in for the end of the speech. It uses the shared slot, so a
    // later dismissal or question can cancel it.
    auto& work = s_.island->voiceResultWork();
    if (work) work->cancel();
    work = s_.loop->postAfter(kSpeechOffContinuation, finish);
}

// Runs once the reply has been delivered. An expected answer reopens the microphone if the engine
// is enabled. Otherwise the turn closes, unless the language offer below applies.
void VoiceTurn::finishVoiceTurn(bool expectAnswer) {
    const bool enabled = s_.engineEnabled && s_.engineEnabled();
    const bool claude = s_.claudeActive && s_.claudeActive();
    if (expectAnswer) {
        if (!enabled) {
            closeVoiceTurn();
            return;
        }
        s_.island->isInConversation() = true;
        // The session is prepared while the user is still answering, and only when Claude will not
        // take the next transcript.
        if (!claude && s_.brain) s_.brain->prepareSession();
        if (s_.state->soundEnabled.get() && s_.playSound) s_.playSound("tick");
        s_.state->voiceSubState = BotVoiceSubState::listening;
        const auto& q = s_.runner->pendingQuestion;
        const bool attachment = q && q->kind.which == Case::mailStep &&
                                q->kind.field == PendingVoiceQuestion::MailField::attachment;
        if (s_.setEngineInConversation) s_.setEngineInConversation(true);
        if (s_.startListeningDirectly) s_.startListeningDirectly(attachment ? kAttachmentWait : kFollowUpWait);
        return;
    }
    const std::optional<std::string> code = s_.recognitionLanguage ? s_.recognitionLanguage() : std::nullopt;
    const std::string current = s_.defaults ? s_.defaults->stringValue("voiceLanguage", "en") : "en";
    // With "en" stored and "fr" reported the offer is made. Another code such as "de", or the
    // language already in use, closes the turn as usual.
    const bool offer = !claude && s_.defaults && !s_.defaults->boolValue("voiceLanguageOfferDone") && code &&
                       (*code == "fr" || *code == "en") && *code != current && enabled;
    if (!offer) {
        closeVoiceTurn();
        return;
    }
    // Stored before the question is asked, so the offer is made once, whatever the answer or even
    // without one.
    s_.defaults->setBool("voiceLanguageOfferDone", true);
    const std::string text = s_.runner->offerLanguageSwitch(*code);
    if (s_.appendResponse) s_.appendResponse(text);
    if (!VoiceSettings::speakEnabled(*s_.defaults)) {
        if (s_.startListeningDirectly) s_.startListeningDirectly(kQuestionWait);
        return;
    }
    if (s_.stopPlayback) s_.stopPlayback();
    if (s_.enqueue) s_.enqueue(text, replyLocale());
    // The function is copied, so the callback needs nothing from this object and has no Alive
    // check.
    auto listen = s_.startListeningDirectly;
    if (s_.setOnDidFinish)
        s_.setOnDidFinish([listen, loop = s_.loop] {
            loop->post([listen] {
                if (listen) listen(kQuestionWait);
            });
        });
}

// Ends the conversation but not its memory. The display goes after a short delay, while the
// context, web history and assistant sessions stay until a separate timer runs out.
void VoiceTurn::closeVoiceTurn() {
    s_.island->isInConversation() = false;
    consecutiveFailures = 0;
    if (s_.endConversation) s_.endConversation();
    if (s_.hideCaptions) s_.hideCaptions(2);
    scheduleVoiceDismiss(kDismissDelay);
    auto& expiry = s_.island->voiceContextExpiry();
    // Each close restarts the period, so the memory is kept for kForgetAfter from the latest
    // close.
    if (expiry) expiry->cancel();
    std::weak_ptr<Alive> weak = alive_;
    VoiceActionRunner* runner = s_.runner;
    VoiceBrain* brain = s_.brain;
    auto clearClaude = s_.clearClaudeMemory;
    // Only the conversation context is guarded by the weak check. runner and brain are raw
    // pointers and have to outlive this timer.
    expiry = s_.loop->postAfter(kForgetAfter, [weak, runner, brain, clearClaude] {
        if (auto alive = weak.lock(); alive && alive->turn) alive->turn->conversationContext = ConversationContext{};
        runner->webHistory.clear();
        if (clearClaude) clearClaude();
        if (brain) brain->discardSession();
    });
}

void VoiceTurn::scheduleVoiceDismiss(double delay) {
    auto& work = s_.island->voiceResultWork();
    // Replaces whatever waits in the slot, so at most one dismissal or continuation held there is
    // pending.
    if (work) work->cancel();
    if (s_.hideCaptions) s_.hideCaptions(delay);
    std::weak_ptr<Alive> weak = alive_;
    work = s_.loop->postAfter(delay, [weak] {
        auto alive = weak.lock();
        if (!alive || !alive->turn) return;
        VoiceTurn& t = *alive->turn;
        AppState& state = *t.s_.state;
        if (state.voiceActive.get()) t.emote(static_cast<int>(BotEmote::wink));
        state.voiceSubState = BotVoiceSubState::none;
        state.voiceResult = std::nullopt;
        state.voiceActive = false;
        // A mail draft outlives the voice display, so the mail view opens in its place. Without a
        // draft the default view returns only if the machine is still away from home.
        if (state.voiceMailDraft.get()) {
            t.s_.island->bringMachineHome();
            t.s_.island->expand(IslandView::mail);
        } else if (!t.s_.island->machineIsHome()) {
            state.view = t.s_.island->defaultView();
            t.s_.island->machineVoiceFinished();
        }
    });
}

void VoiceTurn::islandReaction() {
    s_.state->fileDragOver = false;
    if (s_.center) {
        s_.center->post(IslandNotification::botGulp);
        s_.center->post(IslandNotification::botMorphTo, 0.0);
    }
    emote(static_cast<int>(BotEmote::happy));
    if (s_.state->soundEnabled.get() && s_.playSound) s_.playSound("approve");
}

void VoiceTurn::attachVoiceMailFile(const std::string& url) {
    if (s_.endCommand) s_.endCommand(false);
    islandReaction();
    std::weak_ptr<Alive> weak = alive_;
    // Converted before the task starts, because the coroutine cannot rely on the url reference
    // once this call returns.
    const std::string path = toPath(url);
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.isDone(); });
    tasks_.push_back(start(
        [weak, path]() -> Task<void> {
            auto alive = weak.lock();
            if (!alive || !alive->turn) co_return;
            VoiceActionResult result = co_await alive->turn->s_.runner->attachDroppedFile(path);
            // The local alive keeps the block itself in existence during the wait, but the turn
            // may have been destroyed meanwhile, so the pointer is tested again before use.
            if (!alive->turn) co_return;
            VoiceTurn& t = *alive->turn;
            if (t.s_.appendResponse) t.s_.appendResponse(result.message);
            t.s_.state->voiceResult = result;
            t.speakAndContinueConversation(result);
        },
        *s_.loop));
}

void VoiceTurn::attachToVoiceMailCard(const std::string& url) {
    if (s_.endCommand) s_.endCommand(false);
    // The file goes to a mail card already on screen, so a running voice turn is closed instead of
    // being given an answer.
    if (s_.island->isInConversation() || s_.state->voiceActive.get()) closeVoiceTurn();
    s_.state->fileDragOver = false;
    const std::string name = lastPathComponent(toPath(url));
    s_.state->droppedFile = DroppedFile{url, name};
    if (s_.center) {
        s_.center->post(IslandNotification::botGulp);
        s_.center->post(IslandNotification::botMorphTo, 0.0);
    }
    emote(static_cast<int>(BotEmote::happy));
    if (s_.state->soundEnabled.get() && s_.playSound) s_.playSound("approve");
    s_.island->bringMachineHome();
    s_.island->expand(IslandView::mail);
    const std::string text =
        french() ? name + " est en pièce jointe. Tu n'as plus qu'à cliquer sur Envoyer." : name + " is attached. Just click Send.";
    if (s_.defaults && VoiceSettings::speakEnabled(*s_.defaults)) {
        // The turn is already over, so the callback is emptied and the end of this sentence
        // neither finishes a turn nor starts listening.
        if (s_.setOnDidFinish) s_.setOnDidFinish({});
        if (s_.stopPlayback) s_.stopPlayback();
        if (s_.enqueue) s_.enqueue(text, replyLocale());
    }
}

}  // namespace lf
