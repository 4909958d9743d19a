#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Voice/VoiceIntent.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

// The rule-based reader of one French or English command: word tables, word-sequence matching and pill-name
// resolution, no model. Pure functions over constant tables, callable from any thread.
namespace IntentParser {

// The one normal form of voice text: lower case, apostrophes and hyphens as spaces, diacritics folded, only
// letters, digits and single spaces.
std::string normalise(std::string_view text);

// What a recogniser should expect to hear: the tables' command phrases, and each pill verb followed by each pill
// name ("add GitHub").
std::vector<std::string> recognitionPhrases(const std::vector<std::string>& pillNames);

// Never fails: unknown when no rule matched. Every pill id comes from `pills`.
VoiceIntent parse(std::string_view text, const std::vector<PillDefinition>& pills);

// Two or more intents in spoken order, or nothing.
std::optional<std::vector<VoiceIntent>> parseMultiAction(std::string_view text,
                                                         const std::vector<PillDefinition>& pills);
std::vector<std::string> splitOnActionVerbs(std::string_view text);
std::vector<std::string> splitByConjunction(std::string_view text);
// (old id, new id)
std::optional<std::pair<std::string, std::string>> extractInsteadOf(const std::vector<std::string>& words,
                                                                    const std::vector<PillDefinition>& pills);
std::optional<std::pair<std::string, std::string>> extractReplace(const std::vector<std::string>& words,
                                                                  const std::vector<PillDefinition>& pills);
std::optional<std::vector<std::string>> extractOnly(const std::vector<std::string>& words,
                                                    const std::vector<PillDefinition>& pills);

}  // namespace IntentParser

}  // namespace lf
