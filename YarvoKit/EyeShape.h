/*
 * Pairs each drawn eye shape with a fixed lowercase word, so code built on RawCases can go between
 * the enum and its text.
 */
#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "YarvoKit/RawEnum.h"

namespace lf {

// The mascot's drawn eye shapes; a pill can override its mascot's eyes with one.
enum class EyeShape { pill, wide, dot, line, flat, happy, closed, spiral, heart, star, tired, wink, cup };

template <>
struct RawCases<EyeShape> {
    // The size is written by hand: a new shape needs its own row and a higher count, as an
    // enumerator without a row still compiles.
    static constexpr std::array<std::pair<EyeShape, std::string_view>, 13> table{{
        {EyeShape::pill, "pill"},
        {EyeShape::wide, "wide"},
        {EyeShape::dot, "dot"},
        {EyeShape::line, "line"},
        {EyeShape::flat, "flat"},
        {EyeShape::happy, "happy"},
        {EyeShape::closed, "closed"},
        {EyeShape::spiral, "spiral"},
        {EyeShape::heart, "heart"},
        {EyeShape::star, "star"},
        {EyeShape::tired, "tired"},
        {EyeShape::wink, "wink"},
        {EyeShape::cup, "cup"},
    }};
};

}  // namespace lf
