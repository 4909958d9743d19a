#pragma once
#include <optional>
#include <string>
#include <vector>

#include "App/Dictation/FlowLanguages.h"
#include "App/Dictation/FlowStore.h"
#include "Platform/Foundation/Task.h"

namespace lf {

// Clean-up, prompt mode and translation of a prepared dictation through the Anthropic Messages API with the user's
// own key. Every failure (no key, short text, network, status, shape, an implausible answer) gives the input back.
namespace FlowCleanup {

inline constexpr const char* apiBase = "https://api.anthropic.com";
inline constexpr const char* model = "claude-haiku-4-5";

// Whether a non-empty "anthropic-api-key" is stored.
bool hasKey();

Task<std::string> clean(std::string text, FlowStyle style, std::optional<std::string> app,
                        std::vector<std::string> words);
Task<std::string> transform(std::string text, bool prompt, std::optional<FlowLanguage> language, FlowStyle style,
                            std::optional<std::string> app, std::vector<std::string> words);

// The two system prompts, and the checks on an answer (exposed for tests).
std::string system(FlowStyle style, const std::optional<std::string>& app, const std::vector<std::string>& words);
std::string transformSystem(bool prompt, const std::optional<FlowLanguage>& language, FlowStyle style,
                            const std::optional<std::string>& app, const std::vector<std::string>& words);
bool plausibleTransform(const std::string& answer, const std::string& input, bool prompt);
// The concatenated "text" of the answer's content, without dictation tags, trimmed; none for another shape.
std::optional<std::string> answerText(const std::string& body);

}  // namespace FlowCleanup

}  // namespace lf
