/*
 * Keeps one constant row of facts per chat provider and answers queries about a provider from that
 * row. The accessors go through facts(), which uses the enum's value as the row index, so a new
 * provider needs its row at the same position as its enumerator. The returned views point at
 * static data and never expire.
 */
#include "YarvoKit/ChatProvider.h"

#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {
struct ProviderFacts {
    std::string_view pillId;
    bool local;
    std::string_view keychainItem;  // empty: none
    std::string_view defaultModel;
    std::string_view displayName;
    std::string_view color;
};

// In declaration order of ChatProvider.
constexpr std::array<ProviderFacts, 8> kFacts{{
    {PillId::anthropic, false, "anthropic-api-key", "claude-sonnet-4-6", "Anthropic", "#E07950"},
    {PillId::google, false, "google-api-key", "gemini-2.0-flash", "Google", "#4285F4"},
    {PillId::openai, false, "openai-api-key", "gpt-4o", "OpenAI", "#10A37F"},
    {PillId::ollama, true, "", "llama3.2", "Ollama", "#FACC15"},
    {PillId::lmstudio, true, "", "local-model", "LM Studio", "#A3E635"},
    {"ai_deepseek", false, "deepseek-api-key", "deepseek-chat", "DeepSeek", "#5B8FF9"},
    {"ai_qwen", false, "qwen-api-key", "qwen-max", "Qwen", "#FF6A00"},
    {"ai_moonshot", false, "moonshot-api-key", "moonshot-v1-32k", "Moonshot", "#7C5CFC"},
}};

// The index is not checked. ollama is the fourth enumerator, value 3, so it reads the fourth row.
const ProviderFacts& facts(ChatProvider p) {
    return kFacts[static_cast<std::size_t>(p)];
}
}  // namespace

bool isLocal(ChatProvider p) {
    return facts(p).local;
}

std::string_view pillId(ChatProvider p) {
    return facts(p).pillId;
}

std::optional<ChatProvider> chatProviderFromPillId(std::string_view id) {
    // Ids must match in full, including case; the first matching row wins.
    for (auto p : allCases<ChatProvider>())
        if (facts(p).pillId == id) return p;
    return std::nullopt;
}

std::optional<std::string_view> keychainItem(ChatProvider p) {
    // Turns the table's empty marker into nullopt, so a caller never receives an empty item name.
    if (facts(p).keychainItem.empty()) return std::nullopt;
    return facts(p).keychainItem;
}

std::string_view defaultModel(ChatProvider p) {
    return facts(p).defaultModel;
}

std::string_view displayName(ChatProvider p) {
    return facts(p).displayName;
}

std::string_view colorHex(ChatProvider p) {
    return facts(p).color;
}

Color color(ChatProvider p) {
    return Color::hex(facts(p).color);
}

}  // namespace lf
