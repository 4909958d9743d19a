#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Locale.h"

namespace lf {

// A translation target: a locale identifier and a one-line hint of the variety to write.
struct FlowLanguage {
    std::string code;
    std::string hint;
    bool operator==(const FlowLanguage&) const = default;
};

namespace FlowLanguages {
// The fixed table of targets, in its own order.
const std::vector<FlowLanguage>& all();
// The table ordered by each code's display name in `locale` (stable for equal names).
std::vector<FlowLanguage> sorted(const Locale& locale = Locale::current());
// Exact, case-sensitive lookup; none for the empty setting and unknown codes.
std::optional<FlowLanguage> language(const std::string& code);
// The code's name in `locale`, or the code itself when the locale has none.
std::string displayName(const std::string& code, const Locale& locale);
}  // namespace FlowLanguages

}  // namespace lf
