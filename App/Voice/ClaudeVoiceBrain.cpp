/*
 * Runs a spoken request as a conversation with a language model that can call tools. respond()
 * appends the user's text to messages, sends the whole history with a fresh system prompt and the
 * tool list, and hands tool calls to run(), whose text results go back as the next message until
 * the model stops or the follow-up limit is reached. messages carries over between turns, so
 * trimHistory() and repairHistory() keep it in a form the service accepts. busy_ admits one turn
 * at a time.
 */
#include "App/Voice/ClaudeVoiceBrain.h"

#include <algorithm>
#include <filesystem>

#include "App/Voice/EntityResolver.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

using json = nlohmann::json;

// Tells the user's own words from tool results: both have the role "user", but respond() stores
// spoken text as a string and tool results as an array. Trimming and the removal of a failed
// request rely on this difference.
bool isPlainUserTurn(const json& entry) {
    if (!entry.is_object()) return false;
    auto role = entry.find("role");
    auto content = entry.find("content");
    return role != entry.end() && role->is_string() && *role == "user" && content != entry.end() &&
           content->is_string();
}

// A missing key, a value of another type and a non-object all give an empty string, so model
// output of the wrong shape cannot throw here. Callers cannot tell these cases from a field that
// is really empty.
std::string stringField(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Clears the busy flag however the turn ends, a cancelled task included.
struct BusyGuard {
    // Refers to the brain's own busy_, so the brain must outlive a running respond() coroutine.
    bool& flag;
    ~BusyGuard() { flag = false; }
};

// A Question is not a success: the action is still waiting for an answer.
bool succeeded(const VoiceActionResult& r) { return std::holds_alternative<voice_outcome::Success>(r.outcome); }

}  // namespace

ClaudeVoiceBrain::ClaudeVoiceBrain(ClaudeVoiceClient& client, ClaudeVoiceServices services)
    : client_(client), services_(std::move(services)) {}

// Any language other than "fr", or no language service, means English.
bool ClaudeVoiceBrain::french() const { return services_.voiceLanguage && services_.voiceLanguage() == "fr"; }

// The list is built on the first call and then kept for the life of the process, so the web search
// tool comes from the client passed at that time. The names, actions and fields declared here must
// match the strings compared in run() and its helpers; a tool added only here would be answered
// with "unknown tool".
const std::vector<json>& ClaudeVoiceBrain::tools(const ClaudeVoiceClient& client) {
    static const std::vector<json> list = [&] {
        json topics = json::array();
        for (VoiceTopic topic : VoiceTopics::allCases()) {
            const std::string raw(VoiceTopics::rawValue(topic));
            // Tests for a prefix: topics whose raw value starts with "weather" are left out, as
            // the system prompt sends weather questions to web_search.
            if (raw.rfind("weather", 0) != 0) topics.push_back(raw);
        }
        // Builds one tool declaration. Its input_schema is a JSON Schema object, where "required"
        // lists the fields the model must fill; the helpers still check each field they read.
        auto tool = [](const char* name, const char* description, json properties, json required) {
            return json{{"name", name},
                        {"description", description},
                        {"input_schema", {{"type", "object"}, {"properties", properties}, {"required", required}}}};
        };
        return std::vector<json>{
            tool("pills",
                 "Add, remove, set as main or list the pills shown in the notch. At most 4 pills besides the main one: "
                 "remove one first if needed.",
                 {{"action", {{"type", "string"}, {"enum", {"add", "remove", "set_main", "list"}}}},
                  {"names",
                   {{"type", "array"},
                    {"items", {{"type", "string"}}},
                    {"description", "Pill names as listed (e.g. Stripe, GitHub, Cursor). Empty for list."}}}},
                 {"action"}),
            tool("music",
                 "Control Apple Music or Spotify: play, pause, next, previous, volume, play a song/artist search or a "
                 "playlist.",
                 {{"action",
                   {{"type", "string"},
                    {"enum",
                     {"play", "pause", "next", "previous", "volume_up", "volume_down", "set_volume", "play_search",
                      "play_playlist"}}}},
                  {"query",
                   {{"type", "string"}, {"description", "Song, artist or playlist name for play_search / play_playlist."}}},
                  {"volume", {{"type", "integer"}, {"description", "0-100 for set_volume."}}}},
                 {"action"}),
            tool("service_info",
                 "Read the user's real data that Yarvo already has: Stripe sales and balance, GitHub stars/PRs/CI, "
                 "Vercel deployments, Resend emails, n8n runs, Notion pages, Cal.com bookings, agent sessions (Claude "
                 "Code, Codex\u2026), Claude or Codex plan usage, music now playing, active pills.",
                 {{"topic", {{"type", "string"}, {"enum", topics}}}}, {"topic"}),
            tool("open_app", "Open an app on the computer by name (Firefox, VS Code, Thunderbird, Slack\u2026).",
                 {{"name", {{"type", "string"}}}}, {"name"}),
            tool("prepare_email",
                 "Open the email card in the notch, filled in, for the user to check and send with a click (it is "
                 "never sent automatically). The recipient is a contact name or an email address.",
                 {{"recipient", {{"type", "string"}}},
                  {"subject", {{"type", "string"}}},
                  {"body", {{"type", "string"}, {"description", "The full email text, written for the user."}}},
                  {"attachment_file",
                   {{"type", "string"},
                    {"description",
                     "File name to attach if the user named one (searched in Downloads, Desktop, Documents, "
                     "Pictures)."}}},
                  {"wants_attachment",
                   {{"type", "boolean"},
                    {"description", "True if the user wants to attach a file without naming it: they drop it on the "
                                    "notch."}}}},
                 {"recipient", "subject", "body"}),
            client.webSearchTool(),
        };
    }();
    return list;
}

// Built anew for every request, follow-ups included, so the date, the time and the pill lists
// reflect what earlier tool calls in the same turn have changed.
std::string ClaudeVoiceBrain::systemPrompt() const {
    const bool fr = french();
    DateFormatter formatter(fr ? "EEEE d MMMM y HH:mm" : "EEEE, MMMM d, y h:mm a");
    formatter.setLocale(Locale{fr ? "fr_FR" : "en_US"});
    const double now = services_.now ? services_.now() : Date::now().timeIntervalSince1970();
    const std::string date = formatter.string(Date::fromTimeIntervalSince1970(now));

    std::vector<std::string> active;
    std::vector<std::string> ids;
    // The main pill goes first in the list of active ones, and ids the catalog does not know are
    // dropped without a trace.
    if (services_.mainPillId) ids.push_back(services_.mainPillId());
    if (services_.activePillIds)
        for (auto& id : services_.activePillIds()) ids.push_back(id);
    for (const auto& id : ids)
        if (const auto* def = PillCatalog::definition(id)) active.push_back(def->name);
    std::vector<std::string> available;
    for (const auto& pill : services_.pills ? services_.pills() : PillCatalog::all()) available.push_back(pill.name);

    // The rules here lean on the tools: the limit of four pills is the one runPills() reports when
    // the notch is full, and the promise that no email is sent matches prepareEmail(), which only
    // shows a card. Keep them in step.
    return "You are Yarvo, a voice assistant living in the island at the top of the screen of the user's Linux "
           "computer, a bit like Jarvis: quick, warm, "
           "a little playful. It is " +
           date + ".\nEverything you write is read aloud: answer in " + (fr ? "French" : "English") +
           " (the user may speak French or English), in one or two short sentences, no markdown, no lists, no "
           "emojis, no links.\nAct with the tools instead of describing: pills, music, service_info for the user's "
           "own data (Stripe sales, GitHub, Vercel, Resend, n8n, Notion, Cal.com, agent sessions like Claude Code, "
           "plan usage, music), open_app, prepare_email, and web_search for anything current (weather, news, "
           "scores, prices, facts you are not sure of). Never invent the user's data.\nEmail: gather the recipient, "
           "the subject and what to say (write the text yourself from what the user wants to say, in the language "
           "they used), asking for what is missing one short question at a time, then call prepare_email. The email "
           "is never sent by you: the user checks the card and clicks Send. If they want an attachment and haven't "
           "named the file, set wants_attachment and tell them to drop the file on the notch.\nWhen you need an "
           "answer from the user, end with one short question. Otherwise never end with a question.\nPills in the "
           "notch (at most 4 besides the main one). Active: " +
           voicetext::join(active, ", ") + ". Available: " + voicetext::join(available, ", ") + ".";
}

// Cuts the history down to at most kHistoryLimit entries, starting at a plain user turn, since a
// history starting with tool results would have lost the calls they answer. With a limit of 4 and
// 6 entries the scan starts at index 2; if index 3 is the first plain turn, entries 0 to 2 go and
// three remain. If none is found, only the last entry stays. respond() trims once per turn, so
// follow-ups may exceed the limit until the next one.
void ClaudeVoiceBrain::trimHistory() {
    const std::size_t n = messages.size();
    if (n <= kHistoryLimit) return;
    std::size_t cut = n - 1;
    for (std::size_t i = n - kHistoryLimit; i < n; ++i)
        if (isPlainUserTurn(messages[i])) {
            cut = i;
            break;
        }
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(std::min(cut, n - 1)));
}

// Drops a final assistant entry whose tool calls have no results, because the service rejects a
// later request that leaves a tool_use unanswered. Such an entry remains when the turn ends on a
// stop reason other than "tool_use", or when a paused web search hits the follow-up limit. A
// server_tool_use is kept if a search result stands in the same entry, as the service answers that
// kind itself.
void ClaudeVoiceBrain::repairHistory() {
    if (messages.empty()) return;
    const json& last = messages.back();
    if (!last.is_object() || stringField(last, "role") != "assistant") return;
    auto content = last.find("content");
    if (content == last.end() || !content->is_array()) return;
    bool toolUse = false, serverToolUse = false, searchResult = false;
    for (const auto& block : *content) {
        if (!block.is_object()) return;
        const std::string type = stringField(block, "type");
        toolUse |= type == "tool_use";
        serverToolUse |= type == "server_tool_use";
        searchResult |= type == "web_search_tool_result";
    }
    if (toolUse || (serverToolUse && !searchResult)) messages.pop_back();
}

// Gives nothing when another turn is running or when a request fails before any tool has acted.
// Otherwise the reply holds the text to speak, whether a tool acted, and a flag that is true only
// when there is neither an action nor anything to say.
Task<std::optional<ClaudeVoiceBrain::Reply>> ClaudeVoiceBrain::respond(std::string text) {
    if (busy_) co_return std::nullopt;
    busy_ = true;
    BusyGuard guard{busy_};
    messages.push_back({{"role", "user"}, {"content", text}});
    // Trimming comes after the new text is added, so the last entry is a plain user turn and the
    // cut has a valid place to start.
    trimHistory();

    int followUps = 0;
    std::string pending;
    bool acted = false;
    for (;;) {
        std::string system = systemPrompt();
        std::vector<json> history = messages;
        std::vector<json> toolList = tools(client_);
        Task<std::optional<VoiceTurnResponse>> request =
            client_.voiceTurn(std::move(system), std::move(history), std::move(toolList));
        std::optional<VoiceTurnResponse> response = co_await std::move(request);
        if (!response) {
            // If the first request fails, the user's text is taken back, so the next turn does not
            // follow an unanswered one. After a tool round or a pause the last entry is of another
            // kind and stays.
            if (!messages.empty() && isPlainUserTurn(messages.back())) messages.pop_back();
            busy_ = false;
            repairHistory();
            // A tool has already changed something, so the turn is reported as done, without text,
            // rather than as a failure.
            if (acted) co_return Reply{"", true, false};
            co_return std::nullopt;
        }
        // The service refuses a history holding an assistant entry without content, so one is never kept.
        if (!response->content.empty()) messages.push_back({{"role", "assistant"}, {"content", response->content}});
        // Later text replaces earlier text, and a response without text leaves the earlier one
        // standing, for example across a pause.
        if (auto said = claudeResponseText(response->content)) pending = *said;
        // The pointers go into response->content, not into the copy in messages, which may move
        // when entries are added. They hold until the end of this pass.
        std::vector<const json*> calls;
        for (const auto& block : response->content)
            if (stringField(block, "type") == "tool_use") calls.push_back(&block);

        // The service paused a long turn of its own, such as a web search. Sending the history
        // back with the partial assistant entry at its end lets it go on. Pauses and tool rounds
        // share one counter: a limit of 3 would allow four requests in all.
        if (response->stopReason == "pause_turn") {
            if (followUps == kMaxFollowUps) break;
            ++followUps;
            continue;
        }
        if (response->stopReason == "tool_use" && !calls.empty()) {
            json results = json::array();
            // The calls run one after another in the model's order, and all their results go into
            // a single user message, each tied to its call by id.
            for (const json* call : calls) {
                const std::string id = stringField(*call, "id");
                std::string name = stringField(*call, "name");
                auto in = call->find("input");
                json input = in != call->end() && in->is_object() ? *in : json::object();
                Task<std::pair<std::string, bool>> toolRun = run(std::move(name), std::move(input));
                auto [result, didAct] = co_await std::move(toolRun);
                acted |= didAct;
                results.push_back({{"type", "tool_result"}, {"tool_use_id", id}, {"content", result}});
            }
            messages.push_back({{"role", "user"}, {"content", results}});
            // Words spoken along with a tool call are dropped, since the answer is expected after
            // the results. The limit is tested only after the results are stored, so every call in
            // the history has its answer even when the loop ends here; the spoken text is then
            // empty.
            pending.clear();
            if (followUps == kMaxFollowUps) break;
            ++followUps;
            continue;
        }
        break;
    }
    busy_ = false;
    const std::string spoken = VoiceQuery::spokenText(pending);
    Reply reply{spoken, acted, !acted && spoken.empty()};
    repairHistory();
    co_return reply;
}

// Runs one tool and gives the text for the model and whether something was really done. The second
// value feeds the acted flag of respond(), so a tool that only reads must return false.
Task<std::pair<std::string, bool>> ClaudeVoiceBrain::run(std::string tool, json input) {
    const std::string locale = french() ? "fr-FR" : "en-US";
    // Set before every tool, so the actions it starts answer in the current voice language.
    if (services_.setCommandLocale) services_.setCommandLocale(locale);
    if (!input.is_object()) input = json::object();
    if (tool == "pills") {
        Task<std::pair<std::string, bool>> t = runPills(std::move(input), locale);
        co_return co_await std::move(t);
    }
    if (tool == "music") {
        Task<std::pair<std::string, bool>> t = runMusic(std::move(input));
        co_return co_await std::move(t);
    }
    if (tool == "service_info") {
        Task<std::pair<std::string, bool>> t = runServiceInfo(std::move(input), locale);
        co_return co_await std::move(t);
    }
    if (tool == "open_app") {
        const std::string name = stringField(input, "name");
        VoiceActionResult result = services_.openApp ? services_.openApp(name, locale)
                                                     : VoiceActionResult{voice_outcome::Failure{}, ""};
        co_return std::make_pair(result.message, succeeded(result));
    }
    if (tool == "prepare_email") {
        Task<std::pair<std::string, bool>> t = prepareEmail(std::move(input));
        co_return co_await std::move(t);
    }
    // An unknown name still gets a text, because each call in the history needs a result.
    co_return std::make_pair("unknown tool " + tool, false);
}

// Applies one action to each named pill and gathers one note per name, so one bad name does not
// stop the others. It counts as acted as soon as one pill succeeds. The snapshot and runIntent
// services are required here; the optional ones are tested before use.
Task<std::pair<std::string, bool>> ClaudeVoiceBrain::runPills(json input, std::string locale) {
    const std::string action = stringField(input, "action");
    std::vector<std::string> names;
    if (auto it = input.find("names"); it != input.end() && it->is_array())
        for (const auto& n : *it)
            if (n.is_string()) names.push_back(n.get<std::string>());
    const bool fr = locale == "fr-FR";
    if (action == "list") {
        Task<VoiceSnapshot> t = services_.snapshot(VoiceTopic::pills, fr);
        VoiceSnapshot snapshot = co_await std::move(t);
        co_return std::make_pair(VoiceAnswer::text(VoiceTopic::pills, snapshot, fr), false);
    }
    std::vector<std::string> notes;
    bool acted = false;
    const auto& pills = services_.pills ? services_.pills() : PillCatalog::all();
    for (const auto& name : names) {
        auto id = EntityResolver::resolve(name, pills);
        if (!id) {
            notes.push_back(name + ": unknown pill");
            continue;
        }
        VoiceIntent intent;
        if (action == "add")
            intent = VoiceIntent::pillAdd(*id);
        else if (action == "remove")
            intent = VoiceIntent::pillRemove(*id);
        else if (action == "set_main")
            intent = VoiceIntent::pillSetMain(*id);
        else {
            notes.push_back("unknown action " + action);
            continue;
        }
        Task<VoiceActionResult> t = services_.runIntent(intent);
        VoiceActionResult result = co_await std::move(t);
        // A question raised by the intent is passed to the model through the note below, so the
        // pending one is cleared after each pill.
        if (services_.clearPendingQuestion) services_.clearPendingQuestion();
        if (succeeded(result)) {
            acted = true;
            notes.push_back(name + ": " + result.message);
        } else if (std::holds_alternative<voice_outcome::Failure>(result.outcome)) {
            notes.push_back(name + ": " + result.message);
        } else {
            // Only a Question gets here, and it is read as a full notch. The note spells out the
            // next steps, so the model can ask the user and then call this tool twice, to remove
            // and to add.
            notes.push_back(name + ": the notch is full (4 pills). Ask which pill to remove, then remove it and add " +
                            name + ".");
        }
    }
    // An empty or missing names list gives "nothing done" for any action but "list".
    co_return std::make_pair(notes.empty() ? std::string("nothing done") : voicetext::join(notes, "\n"), acted);
}

// Maps the action to one intent and runs it. An unknown action, or a search or playlist with a
// blank query, leaves the intent empty and returns a hint to the model instead.
Task<std::pair<std::string, bool>> ClaudeVoiceBrain::runMusic(json input) {
    using K = VoiceIntent::Kind;
    const std::string action = stringField(input, "action");
    const std::string query = voicetext::trimBlanksTabs(stringField(input, "query"));
    std::optional<VoiceIntent> intent;
    if (action == "play")
        intent = VoiceIntent::musicPlay();
    else if (action == "pause")
        intent = VoiceIntent::of(K::musicPause);
    else if (action == "next")
        intent = VoiceIntent::of(K::musicNext);
    else if (action == "previous")
        intent = VoiceIntent::of(K::musicPrevious);
    else if (action == "volume_up")
        intent = VoiceIntent::of(K::musicVolumeUp);
    else if (action == "volume_down")
        intent = VoiceIntent::of(K::musicVolumeDown);
    else if (action == "set_volume") {
        // A missing volume or one that is not an integer, such as "40" or 40.5, becomes 50.
        long long volume = 50;
        if (auto it = input.find("volume"); it != input.end() && it->is_number_integer()) {
            // Non-negative JSON numbers are held unsigned, and a huge one would turn negative in a
            // signed type, so it is capped at 1000 first. The clamp then gives the range: 250
            // becomes 100 and -5 becomes 0.
            volume = it->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1000))
                                              : it->get<long long>();
        }
        intent = VoiceIntent::musicSetVolume(static_cast<int>(std::clamp<long long>(volume, 0, 100)));
    } else if (action == "play_search" && !query.empty())
        intent = VoiceIntent::musicPlaySearch(query);
    else if (action == "play_playlist" && !query.empty())
        intent = VoiceIntent::musicPlayPlaylist(query);
    if (!intent) co_return std::make_pair(std::string("missing query or unknown action"), false);
    Task<VoiceActionResult> t = services_.runIntent(*intent);
    VoiceActionResult result = co_await std::move(t);
    if (services_.clearPendingQuestion) services_.clearPendingQuestion();
    co_return std::make_pair(result.message, succeeded(result));
}

// Reads one topic and words it for the model in the voice language. Reading never counts as
// acting, and empty text becomes "no data" so that the model has something to go by.
Task<std::pair<std::string, bool>> ClaudeVoiceBrain::runServiceInfo(json input, std::string locale) {
    auto topic = VoiceTopics::fromRawValue(stringField(input, "topic"));
    if (!topic) co_return std::make_pair(std::string("unknown topic"), false);
    const bool fr = locale == "fr-FR";
    Task<VoiceSnapshot> t = services_.snapshot(*topic, fr);
    VoiceSnapshot snapshot = co_await std::move(t);
    std::string text = VoiceAnswer::text(*topic, snapshot, fr);
    co_return std::make_pair(text.empty() ? std::string("no data") : text, false);
}

// Finds the address and an optional file, then passes a filled-in draft to the mail card. Without
// a recipient or an address it stops early with a text telling the model what to ask, and no card
// is shown.
Task<std::pair<std::string, bool>> ClaudeVoiceBrain::prepareEmail(json input) {
    const std::string recipient = voicetext::trimWhite(stringField(input, "recipient"));
    const std::string subject = stringField(input, "subject");
    const std::string body = stringField(input, "body");
    if (recipient.empty()) co_return std::make_pair(std::string("no recipient: ask who it is for"), false);

    // The text is first read as an address; the contacts are asked only if that gives none.
    std::optional<std::string> address = VoiceQuery::spokenEmail(recipient);
    if (!address && services_.contactEmail) {
        Task<std::optional<std::string>> t = services_.contactEmail(recipient);
        address = co_await std::move(t);
    }
    if (!address)
        co_return std::make_pair("No email address found for " + recipient +
                                     " in the contacts. Ask the user to spell the address.",
                                 false);

    std::optional<DroppedFile> file;
    std::string notFound;
    if (auto it = input.find("attachment_file"); it != input.end() && it->is_string()) {
        const std::string named = it->get<std::string>();
        // A blank file name counts as no file, so no "not found" note is added for it.
        if (!voicetext::trimBlanksTabs(named).empty()) {
            if (auto path = services_.findFile ? services_.findFile(named) : std::nullopt)
                file = DroppedFile{Url::fromFilePath(*path).toString(), std::filesystem::path(*path).filename().string()};
            else
                notFound = " The file " + named + " was not found: the user can drop it on the notch.";
        }
    }
    // With a draft already on screen, a file dropped earlier is carried over to the new card,
    // unless a named file was found.
    if (!file && services_.mailDraftShown && services_.mailDraftShown() && services_.droppedFile)
        file = services_.droppedFile();
    if (services_.showMailCard) services_.showMailCard(VoiceMailDraft{*address, subject, body}, file);

    std::string wantsNote;
    // Only a real JSON true counts, and the hint is left out once a file is attached.
    if (auto it = input.find("wants_attachment"); it != input.end() && it->is_boolean() && it->get<bool>() && !file)
        wantsNote = " The user wants an attachment: tell them to drop the file on the notch.";
    co_return std::make_pair("Email card shown to " + *address + (file ? " with " + file->name + " attached" : "") +
                                 ". Nothing is sent until the user clicks Send." + notFound + wantsNote,
                             true);
}

}  // namespace lf
