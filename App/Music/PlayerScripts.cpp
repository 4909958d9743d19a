/*
 * Cuts song titles and artist names down by plain string search. Both cutters return their input
 * when the cut would leave nothing.
 */
#include "App/Music/PlayerScripts.h"

#include <algorithm>
#include <cctype>

namespace lf::player_text {

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string shortTitle(const std::string& name) {
    if (name.empty()) return name;
    std::string t = name;
    if (size_t dash = t.find(" - "); dash != std::string::npos) t = t.substr(0, dash);
    t = trimmed(t);
    // One trailing group goes per pass: "Song (Live) [Mono]" becomes "Song (Live)", then "Song". A
    // closer without its opener, or a title that is nothing but a group, stops the loop.
    while (!t.empty() && (t.back() == ')' || t.back() == ']')) {
        const char open = t.back() == ')' ? '(' : '[';
        size_t at = t.rfind(open);
        if (at == std::string::npos) break;
        std::string before = trimmed(t.substr(0, at));
        if (before.empty()) break;
        t = before;
    }
    t = trimmed(t);
    return t.empty() ? name : t;
}

std::string featuredArtistCut(const std::string& artist) {
    if (artist.empty()) return artist;
    std::string lower = artist;
    // Lowering byte by byte keeps the length, so an offset found in lower also fits artist.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = lower.find(" feat.");
    if (at == std::string::npos) at = lower.find(" ft.");
    if (at == std::string::npos) return artist;
    std::string before = trimmed(artist.substr(0, at));
    return before.empty() ? artist : before;
}

}  // namespace lf::player_text
