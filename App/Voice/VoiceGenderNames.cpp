/*
 * Guesses whether a system voice is female or male, first from markers in its identifier and then
 * by looking up the first word of its name in two fixed name sets. The answer is none when neither
 * step decides.
 */
#include "App/Voice/VoiceGenderNames.h"

#include <vector>

#include "Platform/Foundation/Text.h"

namespace lf::VoiceGenderNames {

const std::set<std::string>& female() {
    static const std::set<std::string> names{
        "ava",      "allison", "samantha", "susan",   "victoria", "zoe",      "karen",    "kate",    "moira",
        "serena",   "tessa",   "fiona",    "veena",   "isha",     "catherine", "nicky",   "joelle",  "noelle",
        "kathy",    "vicki",   "agnes",    "shelley", "sandy",    "flo",      "grandma",  "martha",  "stephanie",
        "siobhan",  "matilda", "lee-ann",  "princess", "kyoko",   "sara",     "helena",   "amelie",  "audrey",
        "aurelie",  "marie",   "virginie", "chantal", "juliette", "julie",    "celine",   "charlotte", "louise"};
    return names;
}

const std::set<std::string>& male() {
    static const std::set<std::string> names{
        "alex",  "aaron", "arthur", "daniel", "evan",  "fred",   "gordon", "lee",   "malcolm", "nathan",  "oliver",
        "reed",  "rishi", "ralph",  "tom",    "jamie", "junior", "rocko",  "eddy",  "albert",  "bruce",   "grandpa",
        "james", "noah",  "thomas", "nicolas", "jacques", "henri", "felix", "antoine", "sebastien"};
    return names;
}

// The identifier outranks the name. The male test needs a separator before the word, because a
// bare search for "male" would also hit "female". For the name, leading spaces and brackets are
// skipped and the first word is folded to plain lower case: "Amélie (Premium)" gives "Amélie",
// then "amelie", which is in the female set. A hyphen does not end the word, so "Lee-Ann" is not
// cut down to the male "lee".
std::optional<std::string> gender(const std::string& name, const std::string& identifier) {
    const std::string id = Text::lowercased(identifier);
    if (id.find("female") != std::string::npos) return "female";
    if (id.find("_male") != std::string::npos || id.find(".male") != std::string::npos ||
        id.find("-male") != std::string::npos)
        return "male";
    std::string first;
    for (char c : name) {
        if (c == ' ' || c == '(') {
            if (!first.empty()) break;
            continue;
        }
        first.push_back(c);
    }
    if (first.empty()) first = name;
    const std::string folded = Text::lowercased(Text::foldingDiacritics(first));
    if (female().count(folded)) return "female";
    if (male().count(folded)) return "male";
    return std::nullopt;
}

}  // namespace lf::VoiceGenderNames
