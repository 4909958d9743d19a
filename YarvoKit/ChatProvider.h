#pragma once
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "YarvoKit/Color.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

// The chat back end. Encoded and decoded as its raw value.
enum class ChatProvider { anthropic, google, openai, ollama, lmstudio, deepseek, qwen, moonshot };

template <>
struct RawCases<ChatProvider> {
    static constexpr std::array<std::pair<ChatProvider, std::string_view>, 8> table{{
        {ChatProvider::anthropic, "anthropic"},
        {ChatProvider::google, "google"},
        {ChatProvider::openai, "openai"},
        {ChatProvider::ollama, "ollama"},
        {ChatProvider::lmstudio, "lmstudio"},
        {ChatProvider::deepseek, "deepseek"},
        {ChatProvider::qwen, "qwen"},
        {ChatProvider::moonshot, "moonshot"},
    }};
};

// True for the providers that talk to a server on this machine (Ollama, LM Studio).
bool isLocal(ChatProvider p);

// The catalogue pill of the provider ("ai_" and the raw value).
std::string_view pillId(ChatProvider p);
// "ai_anthropic" ... "ai_moonshot" give their provider; any other text (a bare raw value too) gives nothing.
std::optional<ChatProvider> chatProviderFromPillId(std::string_view pillId);

// Keychain item of the provider's key; the local providers have none.
std::optional<std::string_view> keychainItem(ChatProvider p);
// The model used until the user picks one.
std::string_view defaultModel(ChatProvider p);
// Short name shown by the model picker.
std::string_view displayName(ChatProvider p);
// The provider's dot colour as "#RRGGBB".
std::string_view colorHex(ChatProvider p);
Color color(ChatProvider p);

}  // namespace lf
