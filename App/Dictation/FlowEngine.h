#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "YarvoKit/RawEnum.h"

namespace lf {

// Which recogniser a dictation uses: the on-device model or the system recogniser.
enum class FlowEngine { parakeet, apple };

template <>
struct RawCases<FlowEngine> {
    static constexpr std::array<std::pair<FlowEngine, std::string_view>, 2> table{{
        {FlowEngine::parakeet, "parakeet"},
        {FlowEngine::apple, "apple"},
    }};
};

}  // namespace lf
