#pragma once
// Scripted stand-ins for the keystroke sender and the focus probe that the dictation's paste uses.
#include <vector>

#include "Platform/Services/SyntheticInput.h"

namespace lf::test {

class FakeSyntheticInput final : public SyntheticInput {
  public:
    bool isTrusted = true;
    std::vector<PasteKeys> pastes;  // each paste sent
    bool trusted() override { return isTrusted; }
    std::uint16_t vKeyCode() override { return 55; }
    bool sendPaste(PasteKeys keys) override {
        pastes.push_back(keys);
        return true;
    }
    bool held = false;  // a modifier key is down
    bool modifiersHeld() override { return held; }
};

class FakeFocusedElement final : public FocusedElement {
  public:
    FocusedElementInfo info;
    FocusedElementInfo query() override { return info; }
};

}  // namespace lf::test
