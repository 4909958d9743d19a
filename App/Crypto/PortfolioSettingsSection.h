#pragma once
// The portfolio block of the settings: the stored exchange accounts and wallets, each removable after a
// confirmation, and two sheets that add one after checking it against the live service.
#include <functional>
#include <string>

#include "App/Crypto/PortfolioController.h"
#include "Platform/UI/View.h"

namespace lf {

struct PortfolioSettingsSection {
    PortfolioController* portfolio = nullptr;

    // The poller starts over after any change: empty accounts, not loaded, then a refresh.
    static void resetPoller(PortfolioController& p);
    ui::View body(ui::Context& ctx) const;
};

struct PortfolioWalletRow {
    PortfolioWallet wallet;
    std::function<void()> onRemove;
    // The whole address under 17 characters, else its first 8, "…" and its last 6.
    static std::string shortAddress(const std::string& address);
    ui::View body(ui::Context& ctx) const;
};

struct AddExchangeSheet {
    PortfolioController* portfolio = nullptr;
    std::function<void(ExchangeKind)> onSave;
    std::function<void()> dismiss;
    ui::View body(ui::Context& ctx) const;
};

struct AddWalletSheet {
    PortfolioController* portfolio = nullptr;
    std::function<void()> onSave;
    std::function<void()> dismiss;
    // The label a wallet gets when none was typed: the address's first 12 characters and "…".
    static std::string defaultLabel(const std::string& address);
    ui::View body(ui::Context& ctx) const;
};

// Spaces and tabs off both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text);

}  // namespace lf
