/*
 * Guards the text names of the enums, which are the form they take in JSON. A helper walks the
 * cases of an enum and turns each into its name and back; further tests cover exact matching and
 * the JSON coding, where an unknown name is an error. The rest checks the facts kept for each chat
 * provider, including the way from provider to pill id and back. Renaming, reordering or adding a
 * case means changing the expected lists here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YarvoKit/AgentTask.h"
#include "YarvoKit/ChatProvider.h"
#include "YarvoKit/EyeShape.h"
#include "YarvoKit/IslandConst.h"
#include "YarvoKit/Outfit.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;

namespace {
// The raw values listed by allCases(), in order; each must read back to its own case.
template <class E>
std::vector<std::string> rawValuesInOrder() {
    std::vector<std::string> out;
    for (E e : allCases<E>()) {
        out.emplace_back(rawValue(e));
        // A name that does not read back gives an empty optional, which compares unequal to the
        // case. EXPECT is needed here rather than ASSERT, which returns without a value and so
        // does not compile in a function that returns one.
        EXPECT_EQ(fromRaw<E>(rawValue(e)), e) << rawValue(e);
    }
    return out;
}

using Names = std::vector<std::string>;
}  // namespace

TEST(RawEnums, CasesListInDeclarationOrderWithTheirNamesAsRawValues) {
    // Comparing the whole list catches a dropped or moved case as well as a changed spelling.
    EXPECT_EQ(rawValuesInOrder<BotState>(), (Names{"idle", "working", "thinking", "searching", "approval", "question",
                                                   "error", "finished", "ratelimit", "sleeping", "dizzy"}));
    EXPECT_EQ(rawValuesInOrder<BotEmote>(),
              (Names{"love", "surprised", "proud", "wink", "yawn", "happy", "annoyed", "listening"}));
    EXPECT_EQ(rawValuesInOrder<IslandMode>(), (Names{"hidden", "compact", "expanded"}));
    EXPECT_EQ(
        rawValuesInOrder<IslandView>(),
        (Names{"overview",  "empty",    "approval", "question",  "error",       "finished", "confused", "upload",
               "uploading", "choose",   "mail",     "prompt",    "searching",   "result",   "note",     "settings",
               "greeting",  "wardrobe", "recap",    "listening", "voiceResult", "capture",  "update",   "whatsNew"}));
    EXPECT_EQ(rawValuesInOrder<ChatProvider>(),
              (Names{"anthropic", "google", "openai", "ollama", "lmstudio", "deepseek", "qwen", "moonshot"}));
    EXPECT_EQ(rawValuesInOrder<PillCategory>(), (Names{"workspace", "agent", "ai", "service"}));
    EXPECT_EQ(rawValuesInOrder<Outfit>(),
              (Names{"auto", "none", "partyHat", "beanie", "crown", "sunglasses", "roundGlasses", "bow", "scarf",
                     "witchHat", "pumpkin", "santaHat", "bunnyEars"}));
    EXPECT_EQ(rawValuesInOrder<EyeShape>(), (Names{"pill", "wide", "dot", "line", "flat", "happy", "closed", "spiral",
                                                   "heart", "star", "tired", "wink", "cup"}));
    // The page index is its position.
    EXPECT_EQ(static_cast<int>(IslandView::whatsNew), 23);
    // Positions count from 0, so the 24 pages end at 23 and voiceResult, the 21st name, is at 20.
    EXPECT_EQ(allCases<IslandView>()[20], IslandView::voiceResult);
}

// A text that does not match gives an empty optional: there is no trimming, no case folding and no
// default case.
TEST(RawEnums, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(fromRaw<IslandView>("voiceResult"), IslandView::voiceResult);
    EXPECT_EQ(fromRaw<IslandView>("voiceresult"), std::nullopt);
    EXPECT_EQ(fromRaw<BotState>("ratelimit"), BotState::ratelimit);
    EXPECT_EQ(fromRaw<BotState>("rateLimit"), std::nullopt);
    EXPECT_EQ(fromRaw<BotState>(" idle"), std::nullopt);
    EXPECT_EQ(fromRaw<BotState>(""), std::nullopt);
    EXPECT_EQ(fromRaw<ChatProvider>("Anthropic"), std::nullopt);
    EXPECT_EQ(fromRaw<Outfit>("automatic"), std::nullopt);  // the case is named after its raw value "auto"
    EXPECT_EQ(fromRaw<Outfit>("auto"), Outfit::automatic);
    EXPECT_EQ(fromRaw<PillCategory>("Service"), std::nullopt);
}

TEST(RawEnums, JsonCodingUsesTheRawValueAndRefusesOtherTexts) {
    // The enum's own conversion is at work here; without one the library would store the number
    // behind the case.
    nlohmann::json j = ChatProvider::lmstudio;
    EXPECT_EQ(j, "lmstudio");
    EXPECT_EQ(nlohmann::json("qwen").get<ChatProvider>(), ChatProvider::qwen);
    EXPECT_EQ(nlohmann::json(Outfit::automatic), "auto");
    EXPECT_EQ(nlohmann::json("bunnyEars").get<Outfit>(), Outfit::bunnyEars);
    // An unknown text throws instead of turning into some default case, unlike storedOutfit, which
    // falls back to automatic. A number is refused even when it is a valid position: 3 is where
    // ollama stands.
    EXPECT_THROW(nlohmann::json("LMStudio").get<ChatProvider>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<ChatProvider>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(nullptr).get<BotState>(), nlohmann::json::exception);
}

TEST(ChatProviderFacts, TableOfPillIdsKeysModelsNamesAndColours) {
    struct Row {
        ChatProvider provider;
        const char* pill;
        bool local;
        std::optional<std::string_view> keychain;
        const char* model;
        const char* name;
        const char* color;
    };
    // The flag and the optional go together in these rows: the two local providers have no
    // keychain item, and the six others have one.
    const Row rows[] = {
        {ChatProvider::anthropic, "ai_anthropic", false, "anthropic-api-key", "claude-sonnet-4-6", "Anthropic",
         "#E07950"},
        {ChatProvider::google, "ai_google", false, "google-api-key", "gemini-2.0-flash", "Google", "#4285F4"},
        {ChatProvider::openai, "ai_openai", false, "openai-api-key", "gpt-4o", "OpenAI", "#10A37F"},
        {ChatProvider::ollama, "ai_ollama", true, std::nullopt, "llama3.2", "Ollama", "#FACC15"},
        {ChatProvider::lmstudio, "ai_lmstudio", true, std::nullopt, "local-model", "LM Studio", "#A3E635"},
        {ChatProvider::deepseek, "ai_deepseek", false, "deepseek-api-key", "deepseek-chat", "DeepSeek", "#5B8FF9"},
        {ChatProvider::qwen, "ai_qwen", false, "qwen-api-key", "qwen-max", "Qwen", "#FF6A00"},
        {ChatProvider::moonshot, "ai_moonshot", false, "moonshot-api-key", "moonshot-v1-32k", "Moonshot", "#7C5CFC"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pill);
        EXPECT_EQ(pillId(r.provider), r.pill);
        // Both directions use the same row, so the id made from a provider is also the id that
        // leads back to it.
        EXPECT_EQ(chatProviderFromPillId(r.pill), r.provider);
        EXPECT_EQ(isLocal(r.provider), r.local);
        EXPECT_EQ(keychainItem(r.provider), r.keychain);
        EXPECT_EQ(defaultModel(r.provider), r.model);
        EXPECT_EQ(displayName(r.provider), r.name);
        EXPECT_EQ(colorHex(r.provider), r.color);
    }
    // Each channel is a hex pair of #E07950 divided by 255: E0 is 224 and gives about 0.878. The
    // fourth value is 1, as the text has no pair for it.
    EXPECT_EQ(color(ChatProvider::anthropic), (Color{0xE0 / 255.0, 0x79 / 255.0, 0x50 / 255.0, 1}));
}

TEST(ChatProviderFacts, OnlyTheEightPillIdsNameAProvider) {
    // Prefix, name and case must all fit: "ai_" has no name after it, "lmstudio" lacks the prefix,
    // and integration_claude is a catalogue pill without a chat provider.
    for (const char* id : {"lmstudio", "anthropic", "ai_LMStudio", "ai_", "", "ai_lmstudio ", "integration_claude"})
        EXPECT_EQ(chatProviderFromPillId(id), std::nullopt) << id;
}

TEST(RawEnums, OrderedJsonUsesTheRawValueToo) {
    // ordered_json is a type of its own, so the conversions have to work for it as well as for
    // json. It keeps the order of insertion, which puts page before state in the dumped text.
    nlohmann::ordered_json j = {{"page", IslandView::whatsNew}, {"state", BotState::dizzy}};
    EXPECT_EQ(j.dump(), R"({"page":"whatsNew","state":"dizzy"})");
    EXPECT_EQ(j["page"].get<IslandView>(), IslandView::whatsNew);
    // 23 is the position of whatsNew and is still refused, because the name is what counts.
    EXPECT_THROW(nlohmann::ordered_json(23).get<IslandView>(), nlohmann::ordered_json::exception);
}
