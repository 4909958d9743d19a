/*
 * Sends spoken requests to the Messages service and turns the JSON replies into content blocks or
 * one string fit to be read aloud. Both public requests fetch the key, build a body for
 * kFirstModel and hand it to sendTwice, which runs callAPI once and, when no body comes back, once
 * more with the fallback model. voiceTurn returns the blocks as received, while voiceAnswer passes
 * them on through claudeResponseText and VoiceQuery::spokenText. No conversation is kept here
 * between calls, so the earlier turns come in as an argument.
 */
#include "App/Voice/ClaudeVoiceClient.h"

#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/JsonText.h"

namespace lf {

namespace {

// Deeper answers are refused before the recursive reader runs.
constexpr int kMaxDepth = 128;

std::optional<nlohmann::json> readJson(std::string_view body) {
    if (jsonNestsDeeperThan(body, kMaxDepth)) return std::nullopt;
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // tested below, instead of a throw.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

std::optional<VoiceTurnResponse> parseVoiceTurnResponse(std::string_view body) {
    auto json = readJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto content = json->find("content");
    if (content == json->end() || !content->is_array()) return std::nullopt;
    VoiceTurnResponse out;
    for (const auto& block : *content) {
        // One block that isn't an object rejects the whole answer, so [{"type":"text"}, 3] gives
        // nothing rather than a shortened reply. An empty array passes and gives zero blocks.
        if (!block.is_object()) return std::nullopt;
        out.content.push_back(block);
    }
    auto stop = json->find("stop_reason");
    out.stopReason = stop != json->end() && stop->is_string() ? stop->get<std::string>() : "end_turn";
    return out;
}

// Blocks are joined with nothing between them and trimmed only at the end, so the spaces at their
// edges survive: "It is " and "12 degrees" become "It is 12 degrees". Blocks of other types, such
// as those of a web search, are skipped.
std::optional<std::string> claudeResponseText(const std::vector<nlohmann::json>& content) {
    std::string text;
    for (const auto& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto t = block.find("text");
        // The is_string tests come before get, which throws on a value of another type.
        if (type != block.end() && type->is_string() && *type == "text" && t != block.end() && t->is_string())
            text += t->get<std::string>();
    }
    text = voicetext::trimWhite(text);
    if (text.empty()) return std::nullopt;
    return text;
}

ClaudeVoiceClient::ClaudeVoiceClient(Http& http, Environment env) : http_(http), env_(std::move(env)) {}

// A function in the environment may be left unset. Calling an empty std::function throws, so this
// and the other uses of env_ test it first and fall back to a default.
std::string ClaudeVoiceClient::fallbackModel() const {
    std::string model = env_.chatModel ? voicetext::trimWhite(env_.chatModel()) : "";
    return model.empty() ? "claude-sonnet-4-6" : model;
}

nlohmann::json ClaudeVoiceClient::webSearchTool() const {
    nlohmann::json location = {{"type", "approximate"}, {"timezone", env_.timeZoneId ? env_.timeZoneId() : "UTC"}};
    // Only a two-character region is sent as the country. "FR" goes through, while a numeric
    // region such as "419" is left out and the time zone alone locates the search.
    if (env_.regionCode)
        if (auto region = env_.regionCode(); region && region->size() == 2) location["country"] = *region;
    return {{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 3}, {"user_location", location}};
}

Task<ClaudeVoiceClient::Sent> ClaudeVoiceClient::callAPI(const nlohmann::json& body, const std::string& key) {
    HttpRequest request;
    request.method = "POST";
    request.url = kEndpoint;
    request.headers = {{"x-api-key", key},
                       {"anthropic-version", "2023-06-01"},
                       {"content-type", "application/json"},
                       {"anthropic-beta", kBeta}};
    // By default dump throws on invalid UTF-8. With the replace handler a bad byte in dictated
    // text or history becomes the replacement character and the request still goes out.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The limit is for one attempt, so a request that goes through sendTwice can take about 90
    // seconds before it fails.
    request.timeoutSeconds = 45;
    request.maxBodyBytes = 8 * 1024 * 1024;
    HttpResponse response = co_await http_.fetch(std::move(request));
    // A transport error is looked at first, because the status means something only when a
    // response arrived.
    if (response.error) co_return Sent{std::nullopt, response.error->message};
    if (response.status == 200) co_return Sent{std::move(response.body), ""};
    // The raw body is the description of last resort; a readable error object in it replaces it
    // below.
    std::string description = response.body.empty() ? "unknown error" : response.body;
    if (auto json = readJson(response.body); json && json->is_object()) {
        auto error = json->find("error");
        if (error != json->end() && error->is_object()) {
            // Naming the fallback model is right for what callers see: sendTwice drops the error
            // of the first attempt, so a description that leaves it comes from the attempt made
            // with fallbackModel().
            auto type = error->find("type");
            auto message = error->find("message");
            if (type != error->end() && type->is_string() && *type == "not_found_error")
                description = "Model not found: " + fallbackModel() + ". Pick another one in Settings.";
            else if (message != error->end() && message->is_string())
                description = message->get<std::string>();
        }
    }
    co_return Sent{std::nullopt, description};
}

// Whatever made the first attempt fail, a timeout as much as a refused model, leads to the second.
// If the user's chat model equals kFirstModel, this is a plain retry. A status 200 ends it even
// when its JSON later proves unusable, since parsing happens in the callers.
Task<ClaudeVoiceClient::Sent> ClaudeVoiceClient::sendTwice(const nlohmann::json& body, const std::string& key) {
    Sent first = co_await callAPI(body, key);
    if (first.body) co_return first;
    // The body belongs to the awaiting caller, so the model is changed in a copy.
    nlohmann::json fallback = body;
    fallback["model"] = fallbackModel();
    Sent second = co_await callAPI(fallback, key);
    co_return second;
}

// The arguments are taken by value because the coroutine outlives the call expression; they are
// then moved into the body.
Task<std::optional<VoiceTurnResponse>> ClaudeVoiceClient::voiceTurn(std::string system,
                                                                    std::vector<nlohmann::json> messages,
                                                                    std::vector<nlohmann::json> tools) {
    auto key = env_.apiKey ? env_.apiKey() : std::nullopt;
    // Without a key nothing is sent and nothing is logged.
    if (!key || key->empty()) co_return std::nullopt;
    nlohmann::json body = {{"model", kFirstModel},
                           {"max_tokens", 2048},
                           {"system", std::move(system)},
                           {"tools", std::move(tools)},
                           {"messages", std::move(messages)}};
    // This copy lives in the coroutine frame, which keeps the reference given to sendTwice valid
    // across its suspensions.
    const std::string keyText = *key;
    Sent sent = co_await sendTwice(body, keyText);
    if (!sent.body) {
        appendAppLog("[Voice] Claude turn failed: " + sent.error);
        co_return std::nullopt;
    }
    co_return parseVoiceTurnResponse(*sent.body);
}

Task<std::optional<std::string>> ClaudeVoiceClient::voiceAnswer(std::string question, std::vector<VoiceWebTurn> history,
                                                                bool french) {
    auto key = env_.apiKey ? env_.apiKey() : std::nullopt;
    if (!key || key->empty()) co_return std::nullopt;
    // The date is written out in the language of the answer, as "Monday, January 1, 2024" or
    // "lundi 1 janvier 2024", and goes into the prompt so that the model can judge what counts as
    // recent.
    DateFormatter formatter(french ? "EEEE d MMMM y" : "EEEE, MMMM d, y");
    formatter.setLocale(Locale{french ? "fr_FR" : "en_US"});
    const std::string date =
        formatter.string(Date::fromTimeIntervalSince1970(env_.now ? env_.now() : Date::now().timeIntervalSince1970()));
    const std::string system =
        french ? "Tu es Yarvo, un assistant vocal en haut de l'écran de l'ordinateur Linux de l'utilisateur. Nous "
                     "sommes le " +
                     date +
                     ". Ta réponse est lue à voix haute : 2 à 4 phrases courtes, en français, sans markdown, sans "
                     "liste, sans lien, sans citer tes sources. Cherche sur le web dès que la réponse peut avoir "
                     "changé (actualité, résultats, prix, horaires, météo, personnes). Donne directement les faits "
                     "utiles. S'il y a clairement plus à raconter, termine par une seule courte question pour "
                     "proposer la suite."
               : "You are Yarvo, a voice assistant at the top of the screen of the user's Linux computer. Today is " +
                     date +
                     ". Your answer is read aloud: 2 to 4 short sentences in English, no markdown, no lists, no "
                     "links, never cite sources. Search the web whenever the answer may have changed (news, scores, "
                     "prices, opening hours, weather, people). Give the useful facts straight away. When there is "
                     "clearly more worth telling, end with one short question offering to go on.";
    nlohmann::json messages = nlohmann::json::array();
    // Each past turn becomes a user message followed by an assistant one, which keeps the roles
    // alternating up to the new question. Two past turns make five messages.
    for (const auto& turn : history) {
        messages.push_back({{"role", "user"}, {"content", turn.question}});
        messages.push_back({{"role", "assistant"}, {"content", turn.answer}});
    }
    messages.push_back({{"role", "user"}, {"content", std::move(question)}});
    nlohmann::json body = {{"model", kFirstModel},
                           {"max_tokens", 700},
                           {"system", system},
                           {"tools", nlohmann::json::array({webSearchTool()})},
                           {"messages", std::move(messages)}};
    const std::string keyText = *key;
    Sent sent = co_await sendTwice(body, keyText);
    if (!sent.body) {
        appendAppLog("[Voice] web answer failed");
        co_return std::nullopt;
    }
    auto response = parseVoiceTurnResponse(*sent.body);
    if (!response) co_return std::nullopt;
    auto text = claudeResponseText(response->content);
    if (!text) co_return std::nullopt;
    // Making the text speakable can leave nothing of it, hence a second test for emptiness after
    // the one in claudeResponseText.
    std::string spoken = VoiceQuery::spokenText(*text);
    if (spoken.empty()) co_return std::nullopt;
    co_return spoken;
}

}  // namespace lf
