/*
 * Estimates how tall the island must be for a set of questions, from character counts instead of
 * real text measurement. Each question is sized alone and the tallest decides, kept within 160 to
 * 560.
 */
#include "App/Hooks/QuestionLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace lf {

namespace {
// Code points of UTF-8 text; a stand-in for grapheme clusters until the shared text helpers exist.
double characters(std::string_view text) {
    return static_cast<double>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

double lines(std::string_view text, double widthPerChar) {
    return std::max(1.0, std::ceil(characters(text) * widthPerChar / 500.0));
}
}  // namespace

double estimatedIslandHeight(const AskQuestion& question) {
    double tallest = 160;
    for (const auto& item : question.questions) {
        double h = 17 * lines(item.question, 7) + 84;
        if (!item.header.empty()) h += 14;
        const bool described = std::any_of(item.options.begin(), item.options.end(),
                                           [](const AskQuestionOption& o) { return !o.description.empty(); });
        // Without descriptions the options take a fixed height; with them, each option adds its
        // own. A two-line question with a header and two plain options gives 34 + 84 + 14 + 40 =
        // 172.
        if (!described) {
            h += item.options.size() == 2 ? 40 : 74;
        } else {
            for (const auto& option : item.options)
                h += option.description.empty() ? 34 : 34 + 14 * lines(option.description, 6.4);
            h += 40;
        }
        if (item.multiSelect) h += 34;
        tallest = std::max(tallest, h);
    }
    return std::clamp(tallest, 160.0, 560.0);
}

}  // namespace lf
