/*
 * Resolves a spoken name in stages that grow looser: the alias table, the exact name, one word of
 * a name, then edit distance. The first stage that settles the matter ends the search, and a tie
 * between pills gives nothing instead of a guess. The spoken text and the pill names both go
 * through IntentParser::normalise, so case, accents and punctuation play no part. The category
 * filter runs before the stages, so a pill outside it can neither match nor cause a tie.
 */
#include "App/Voice/EntityResolver.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceText.h"

namespace lf::EntityResolver {

namespace {

// Keys are looked up with normalised text, so a new row must be lower case, without accents, and
// with spaces in place of hyphens and apostrophes.
const std::unordered_map<std::string, std::string>& aliases() {
    static const std::unordered_map<std::string, std::string> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"claude", "integration_claude"},
            {"claude code", "integration_claude"},
            {"vs code", "integration_claude"},
            {"vscode", "integration_claude"},
            {"v s code", "integration_claude"},
            {"visual studio code", "integration_claude"},
            {"visual studio", "integration_claude"},
            {"ves code", "integration_claude"},
            {"vee s code", "integration_claude"},
            {"vi s code", "integration_claude"},
            {"vsco", "integration_claude"},
            {"gemini", "agent_gemini"},
            {"copilot", "agent_copilot"},
            {"muse", "agent_muse"},
            {"hermes", "agent_hermes"},
            {"amp", "agent_amp"},
            {"opencode", "agent_opencode"},
            {"antigravity", "agent_antigravity"},
            {"codex", "agent_codex"},
            {"claude desktop", "agent_claude-desktop"},
            {"google", "ai_google"},
            {"openai", "ai_openai"},
            {"open ai", "ai_openai"},
            {"ollama", "ai_ollama"},
            {"lmstudio", "ai_lmstudio"},
            {"anthropic", "ai_anthropic"},
            {"github", "integration_github"},
            {"gt", "integration_github"},
            {"g t", "integration_github"},
            {"git hub", "integration_github"},
            {"jit hub", "integration_github"},
            {"guitare hub", "integration_github"},
            {"guitar hub", "integration_github"},
            {"gitub", "integration_github"},
            {"guit hub", "integration_github"},
            {"vercel", "integration_vercel"},
            {"notion", "integration_notion"},
            {"stripe", "integration_stripe"},
            {"resend", "integration_resend"},
            {"n8n", "integration_n8n"},
            {"calcom", "integration_calcom"},
            {"cal", "integration_calcom"},
            {"spotify", "integration_spotify"},
            {"apple music", "integration_music"},
            {"music", "integration_music"},
            {"musique", "integration_music"},
        };
        std::unordered_map<std::string, std::string> m;
        // emplace keeps the first row when a key occurs twice.
        for (const auto& [spoken, id] : rows) m.emplace(spoken, id);
        return m;
    }();
    return table;
}

// Pill names are a few dozen fixed texts asked for on every resolution; each thread keeps their normal forms.
const std::string& normalisedName(const std::string& name) {
    // The returned reference lives in this cache and dies when a later call clears it, so resolve
    // copies each name into its own vector.
    thread_local std::unordered_map<std::string, std::string> cache;
    if (cache.size() > 512) cache.clear();
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, IntentParser::normalise(name)).first;
    return it->second;
}

}  // namespace

// Works on code points, so an accented letter counts as one edit and not as its UTF-8 bytes. A
// single row is reused: before row[j] is overwritten, it still holds the value for the previous
// letter of x. "notoin" against "notion" gives 2, since a swap of neighbours costs two
// substitutions.
int levenshtein(std::string_view a, std::string_view b) {
    const auto x = voicetext::codePoints(a);
    const auto y = voicetext::codePoints(b);
    std::vector<int> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const int above = row[j];
            row[j] = x[i - 1] == y[j - 1] ? diagonal : 1 + std::min({diagonal, above, row[j - 1]});
            diagonal = above;
        }
    }
    return row[y.size()];
}

std::optional<std::string> resolve(std::string_view spoken, const std::vector<PillDefinition>& pills,
                                   std::optional<PillCategory> category) {
    const std::string norm = IntentParser::normalise(spoken);
    std::vector<const PillDefinition*> candidates;
    for (const auto& pill : pills)
        if (!category || pill.category == *category) candidates.push_back(&pill);
    // An empty text must stop here, because a very short pill name would lie within the edit
    // allowance of it.
    if (candidates.empty() || norm.empty()) return std::nullopt;

    // An alias whose pill is not among the candidates decides nothing, and the search goes on with
    // the names.
    if (auto alias = aliases().find(norm); alias != aliases().end())
        for (const auto* c : candidates)
            if (c->id == alias->second) return c->id;

    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const auto* c : candidates) names.push_back(normalisedName(c->name));

    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (names[i] == norm) return candidates[i]->id;

    const PillDefinition* byWord = nullptr;
    int wordHits = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The names are cut at spaces, so a spoken text of several words cannot hit here and goes
        // on to the edit distance.
        if (voicetext::contains(voicetext::splitSpaces(names[i]), norm)) {
            ++wordHits;
            if (!byWord) byWord = candidates[i];
        }
    }
    if (wordHits == 1) return byWord->id;
    // Two names sharing the word are a tie, and a spelling comparison would only pick one by its
    // length.
    if (wordHits > 1) return std::nullopt;

    const int normLength = static_cast<int>(voicetext::codePoints(norm).size());
    // Short words get one edit, since two would turn a word of four letters into many others.
    const int allowance = normLength > 4 ? 2 : 1;
    std::size_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    std::vector<int> distances;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Names whose lengths differ by more than the allowance are farther than it whatever their letters, so a
        // long spoken text skips the quadratic count; only distances within the allowance decide the outcome.
        const int gap = std::abs(normLength - static_cast<int>(voicetext::codePoints(names[i]).size()));
        distances.push_back(gap > allowance ? gap : levenshtein(norm, names[i]));
        if (distances.back() < bestDistance) {
            bestDistance = distances.back();
            best = i;
        }
    }
    // The runner-up starts at the maximum, so a single candidate has no rival.
    int runnerUp = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (i != best) runnerUp = std::min(runnerUp, distances[i]);
    // A rival within the allowance blocks the match even when it is farther away: with an
    // allowance of 2, distances 1 and 2 give nothing, while 2 and 3 give the first pill.
    if (bestDistance <= allowance && (candidates.size() == 1 || runnerUp > allowance)) return candidates[best]->id;
    return std::nullopt;
}

}  // namespace lf::EntityResolver
