/*
 * Folds a recogniser's successive partial results into one running text that keeps words the
 * recogniser has since dropped. absorb() takes the results in the order they arrive: a restart
 * freezes the old text in committed, and otherwise earlier timed pieces missing from the new
 * result are merged back in. words() reads committed and current without changing either.
 */
#include "App/Dictation/DictationTranscript.h"

#include <algorithm>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const auto& c : Text::characters(text)) {
        if (Text::trimmed(c).empty()) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

}  // namespace

void DictationTranscript::absorb(const std::string& text, const std::vector<Piece>& newPieces) {
    if (isRestart(current, text)) {
        committed = join(committed, current);
        pieces = newPieces;
        current = text;
        return;
    }
    const bool timed = std::any_of(newPieces.begin(), newPieces.end(), [](const Piece& p) { return p.end > p.start; });
    if (!timed || pieces.empty()) {
        pieces = newPieces;
        current = text;
        return;
    }
    // Old pieces ending after this point are superseded by the new result. With a last new piece
    // starting at 3.0 the cut is 3.25, so an old piece ending at 3.4 is not put back.
    const double cut = newPieces.back().start + 0.25;
    std::vector<Piece> kept;
    for (const auto& old : pieces) {
        if (!(old.end > old.start) || old.end > cut) continue;
        const bool overlaps = std::any_of(newPieces.begin(), newPieces.end(), [&](const Piece& n) {
            return old.start < n.end + 0.25 && old.end + 0.25 > n.start;
        });
        if (!overlaps) kept.push_back(old);
    }
    std::string keptText;
    for (std::size_t i = 0; i < kept.size(); ++i) keptText += (i ? " " : "") + kept[i].text;
    const std::string keptNorm = normalized(keptText);
    // The recogniser may repeat the kept words under other times, and merging would then double
    // them. Comparing normalized text ignores case and punctuation.
    if (kept.empty() || normalized(text).find(keptNorm) != std::string::npos) {
        pieces = newPieces;
        current = text;
        return;
    }
    kept.insert(kept.end(), newPieces.begin(), newPieces.end());
    // On equal starts the stable sort leaves kept pieces before new ones.
    std::stable_sort(kept.begin(), kept.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    pieces = std::move(kept);
    current.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) current += (i ? " " : "") + pieces[i].text;
}

std::string DictationTranscript::words() const {
    return join(committed, current);
}

bool DictationTranscript::isRestart(const std::string& previous, const std::string& next) {
    const auto a = lf::words(previous);
    const auto b = lf::words(next);
    // "send the report tomorrow" followed by "and call" is a restart: 4 words against 2, and the
    // first words differ. A shortened hypothesis with the same first word is not.
    return a.size() >= 3 && !b.empty() && a.size() >= 2 * b.size() &&
           Text::lowercased(a.front()) != Text::lowercased(b.front());
}

std::string DictationTranscript::normalized(const std::string& text) {
    std::string out;
    std::string word;
    for (const auto& c : Text::characters(Text::lowercased(text))) {
        if (Text::isLetter(c) || Text::isNumber(c)) {
            word += c;
        } else if (!word.empty()) {
            out = out.empty() ? word : out + " " + word;
            word.clear();
        }
    }
    if (!word.empty()) out = out.empty() ? word : out + " " + word;
    return out;
}

}  // namespace lf
