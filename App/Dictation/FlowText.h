#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

// Heard form to written form.
struct FlowReplacement {
    UUID id;
    std::string from;
    std::string to;
    bool operator==(const FlowReplacement&) const = default;
};

// Spoken trigger to the text it expands to.
struct FlowSnippet {
    UUID id;
    std::string trigger;
    std::string text;
    bool operator==(const FlowSnippet&) const = default;
};

// All three keys required.
void to_json(nlohmann::json& j, const FlowReplacement& r);
void from_json(const nlohmann::json& j, FlowReplacement& r);
void to_json(nlohmann::json& j, const FlowSnippet& s);
void from_json(const nlohmann::json& j, FlowSnippet& s);

// The pure text functions of dictation: snippets, replacements and dictionary applied to a recognised text, and
// the counting and date functions of the statistics.
namespace FlowText {

struct Prepared {
    std::string text;                          // with snippet marks in it
    std::map<std::string, std::string> marks;  // mark -> snippet text
    bool operator==(const Prepared&) const = default;
};

// "⟦i⟧" for the snippet at 1-based position i.
std::string mark(std::size_t position);

Prepared prepare(const std::string& text, const std::vector<std::string>& words,
                 const std::vector<FlowReplacement>& replacements, const std::vector<FlowSnippet>& snippets);
bool keepsMarks(const std::string& text, const std::map<std::string, std::string>& marks);
// Every mark replaced by its snippet's text.
std::string expandMarks(std::string text, const std::map<std::string, std::string>& marks);

// The maximal runs of letters and numbers, in order.
std::vector<std::string> tokens(const std::string& text);
bool isPlainWord(const std::string& word);
int wordCount(const std::string& text);
std::string dayKey(Date date, const Calendar& calendar);
std::string shortCount(long long n, const Locale& locale);
int wordsPerMinute(int words, double seconds);
int streak(const std::set<std::string>& days, Date today, const Calendar& calendar);

}  // namespace FlowText

}  // namespace lf
