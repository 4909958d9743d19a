#pragma once
// The focused element through the desktop's accessibility bus (AT-SPI): GTK, Qt, Firefox and Chromium windows
// describe themselves there. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Services/SyntheticInput.h"

namespace lf {

class AtspiFocusedElement final : public FocusedElement {
  public:
    struct Options {
        // The session bus that names the accessibility bus; none: the process's own.
        std::optional<std::string> sessionBusAddress;
        // The longest a whole query may take; a bus that does not answer within it is "unknown".
        int timeoutMs = 300;
    };
    explicit AtspiFocusedElement(Options options);
    ~AtspiFocusedElement() override;
    AtspiFocusedElement(const AtspiFocusedElement&) = delete;
    AtspiFocusedElement& operator=(const AtspiFocusedElement&) = delete;

    // The focused element of the active window: its role in the dictation's names and whether it takes text.
    // Status unknown only when the accessibility bus cannot be reached or does not answer in time; noValue when it
    // answers but no window is active or nothing in it has the focus.
    FocusedElementInfo query() override;
    // Asks the session bus for the accessibility bus's address in the background. The bus is started on demand
    // (at-spi-bus-launcher), which takes longer than a query may; asked for ahead, the query finds it running.
    void prepare() override;

    // An AT-SPI role name ("entry", "push button", "terminal") in the names the dictation uses; none for a role it
    // has no name for.
    static std::optional<std::string> roleName(const std::string& atspiRole);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
