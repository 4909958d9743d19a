#pragma once
#include <string>
#include <vector>

namespace lf {

// What one candidate of the system recogniser has heard, repaired: the recogniser sometimes starts its hypothesis
// over or drops earlier segments in its partial results.
struct DictationTranscript {
    struct Piece {
        double start = 0;
        double end = 0;
        std::string text;
        bool operator==(const Piece&) const = default;
    };

    std::string committed;  // kept from before a restart
    std::vector<Piece> pieces;
    std::string current;

    void absorb(const std::string& text, const std::vector<Piece>& newPieces);
    // committed and current joined by one blank.
    std::string words() const;

    static bool isRestart(const std::string& previous, const std::string& next);
    static std::string normalized(const std::string& text);

    bool operator==(const DictationTranscript&) const = default;
};

}  // namespace lf
