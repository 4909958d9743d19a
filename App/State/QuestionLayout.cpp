/*
 * Estimates a question card's height from character counts and fixed allowances, without measuring
 * text. Each question is summed on its own and the tallest one decides.
 */
#include "App/State/QuestionLayout.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace {
// User-perceived characters: an accent written as a combining mark or a family emoji counts once.
double characters(std::string_view text) {
    return static_cast<double>(Text::characterCount(text));
}

// At 7 points a character, 71 characters (497) fit one line of 500 and 72 (504) take two. Empty
// text still counts as one line.
double lines(std::string_view text, double widthPerChar) {
    return std::max(1.0, std::ceil(characters(text) * widthPerChar / 500.0));
}
}  // namespace

double estimatedIslandHeight(const AskQuestion& question) {
    double tallest = 160;
    for (const auto& item : question.questions) {
        // For example, 100 characters take two lines, giving 34 + 84 = 118; two options without
        // descriptions add 40, and the resulting 158 is raised to 160.
        double h = 17 * lines(item.question, 7) + 84;
        if (!item.header.empty()) h += 14;
        const bool described = std::any_of(item.options.begin(), item.options.end(),
                                           [](const AskQuestionOption& o) { return !o.description.empty(); });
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
