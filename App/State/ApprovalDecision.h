#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "YarvoKit/RawEnum.h"

namespace lf {

// What the approval card's buttons answer a held permission request with. The raw values are the words the relay
// protocol and the recap use.
enum class ApprovalDecision { allow, always, deny, ask, planAuto, planDefault, planChange };

template <>
struct RawCases<ApprovalDecision> {
    static constexpr std::array<std::pair<ApprovalDecision, std::string_view>, 7> table{{
        {ApprovalDecision::allow, "allow"},
        {ApprovalDecision::always, "always"},
        {ApprovalDecision::deny, "deny"},
        {ApprovalDecision::ask, "ask"},
        {ApprovalDecision::planAuto, "plan_auto"},
        {ApprovalDecision::planDefault, "plan_default"},
        {ApprovalDecision::planChange, "plan_change"},
    }};
};

// A decision word from outside the app; anything unknown denies, the safe answer.
constexpr ApprovalDecision approvalDecision(std::string_view word) {
    return fromRaw<ApprovalDecision>(word).value_or(ApprovalDecision::deny);
}

// How the recap counts a decision: a plan accepted either way is an allow, a plan sent back a deny.
constexpr ApprovalDecision recordedDecision(ApprovalDecision d) {
    switch (d) {
        case ApprovalDecision::planAuto:
        case ApprovalDecision::planDefault:
            return ApprovalDecision::allow;
        case ApprovalDecision::planChange:
            return ApprovalDecision::deny;
        default:
            return d;
    }
}

}  // namespace lf
