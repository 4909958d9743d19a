#pragma once
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Services/HotKeyRegistrar.h"

namespace lf::test {

// Stands in for the desktop's key grabs: refuses the combinations "another application" holds and lets a test press
// a combination as the desktop would report it.
class FakeHotKeyRegistrar final : public HotKeyRegistrar {
  public:
    using Combo = std::pair<std::uint16_t, std::uint32_t>;
    std::set<Combo> heldElsewhere;
    int refusalStatus = HotKeyStatus::eventHotKeyExistsErr;
    std::vector<Combo> grabs, ungrabs;

    int press(std::uint16_t keyCode, std::uint32_t modifiers) { return deliverPress(keyCode, modifiers); }
    bool grabbed(Combo combo) const {
        int n = 0;
        for (auto& g : grabs) n += g == combo;
        for (auto& u : ungrabs) n -= u == combo;
        return n > 0;
    }

  protected:
    int grab(std::uint16_t keyCode, std::uint32_t modifiers) override {
        if (heldElsewhere.count({keyCode, modifiers})) return refusalStatus;
        grabs.emplace_back(keyCode, modifiers);
        return HotKeyStatus::noErr;
    }
    void ungrab(std::uint16_t keyCode, std::uint32_t modifiers) override { ungrabs.emplace_back(keyCode, modifiers); }
};

}  // namespace lf::test
