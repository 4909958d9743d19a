/*
 * Builds the portfolio part of the settings window: a row for each configured exchange and stored
 * wallet, and two sheets that add new ones. A sheet first tries its input through the
 * PortfolioController, stores it only if that worked, then calls onSave and dismiss in that order.
 * The section keeps UI state copies of the wallet list and of the configured flags, so each change
 * to the stored settings has to update the matching copy too. After a change resetPoller empties
 * the published accounts and asks for a new fetch. The callbacks hold a plain pointer to the
 * controller, which must outlive them.
 */
#include "App/Crypto/PortfolioSettingsSection.h"

#include <map>

#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

const char* kGrey = "#8E939C";
const char* kDim = "#6B7079";
const char* kRed = "#F4505E";
const char* kPrimary = "#F1F2F4";  // the settings window's text

// Shared by exchange and wallet rows. The remove button only raises the confirm flag; onRemove is
// handed to the alert's destructive button, so nothing is deleted on the first click.
View rowLayout(const std::string& title, const std::string& secondary, State<bool> confirm,
               std::function<void()> onRemove, const std::string& tag) {
    View row = HStack(6, VAlign::center,
                      {
                          Image::systemName("checkmark.circle.fill").foregroundColor(Color::hex("#22C55E")).font(Font::system(10)),
                          ui::Text::verbatim(title).font(Font::system(11)).lineLimit(1),
                          ui::Text::verbatim(secondary).font(Font::system(10)).foregroundColor(Color::hex(kGrey)).lineLimit(1),
                          Spacer(),
                          Button([confirm] { confirm.set(true); },
                                 ui::Text::verbatim(L("portfolio.remove")).font(Font::system(11)).foregroundColor(Color::hex(kRed)))
                              .buttonStyle(ButtonStyle::borderless)
                              .testTag(tag + ".remove"),
                      })
                   .testTag(tag);
    // The title fills the %@ of the question, so the user sees which entry is about to go.
    return alertModifier(row, L("portfolio.remove-confirm %@", title), confirm.binding(),
                         {AlertButton{L("portfolio.remove"), AlertButton::Role::destructive, onRemove},
                          AlertButton{L("Cancel"), AlertButton::Role::cancel, [] {}}},
                         "", std::nullopt);
}

// Adapts an exchange to rowLayout. Its confirm flag comes from the row's own context, so each row
// has a separate question.
struct ExchangeRow {
    ExchangeKind exchange;
    std::function<void()> onRemove;
    View body(Context& ctx) const {
        return rowLayout(exchange_kind::displayName(exchange), L("portfolio.read-only"), ctx.state(false), onRemove,
                         "portfolio.settings.exchange." + exchange_kind::rawValue(exchange));
    }
};

// The fixed width of 80 lines up the fields of a sheet whatever the length of their labels.
View fieldLabel(const std::string& text) {
    return ui::Text::verbatim(text).font(Font::system(12)).foregroundColor(Color::hex(kGrey)).frame(80, std::nullopt,
                                                                                                Alignment::leading());
}

// With secret set, the text goes into a SecureField instead of a plain TextField; binding, font
// and tag stay the same either way.
View fieldRow(const std::string& label, Binding<std::string> text, bool secret, const std::string& tag) {
    TextFieldOptions o;
    View field = (secret ? SecureField("", text, o) : TextField("", text, o)).font(Font::system(12).monospaced());
    return HStack(8, VAlign::center, {fieldLabel(label), field.testTag(tag)});
}

// titleKey is a localization key and is translated here, unlike the label of fieldRow, which is
// shown as passed. While testing is true a spinner and the testing text replace the title.
View confirmButton(const std::string& titleKey, bool testing, bool disabled, std::function<void()> action,
                   const std::string& tag) {
    View label = testing ? HStack(6, VAlign::center,
                                  {ProgressView().scaleEffect(0.75).frame(14, 14),
                                   ui::Text::verbatim(L("portfolio.testing"))})
                         : View(ui::Text::verbatim(L(titleKey)));
    // The button is also the default keyboard action, so the disabled flag has to cover both
    // unfinished input and a running test.
    return Button(std::move(action), label)
        .buttonStyle(ButtonStyle::borderedProminent)
        .keyboardShortcut(KeyboardShortcut::defaultAction())
        .disabled(disabled)
        .testTag(tag);
}

// Both sheets share this frame: 360 wide, with the height left to the content.
View sheetFrame(std::vector<View> rows) {
    return VStack(0, HAlign::leading, std::move(rows))
        .foregroundColor(Color::hex(kPrimary))
        .padding(20)
        .frame(360, std::nullopt);
}

// Without an error this yields an empty view, so callers can place it in their row list
// unconditionally. The text is shown as given and may wrap over several lines.
View errorText(const std::optional<std::string>& error, const std::string& tag) {
    if (!error) return EmptyView();
    return ui::Text::verbatim(*error)
        .font(Font::system(11))
        .foregroundColor(Color::hex(kRed))
        .fixedSize(false, true)
        .padding(Edges::top, 4)
        .testTag(tag);
}

}  // namespace

// Strips both ends only: " ab c\t" becomes "ab c". Line breaks stay, as do blanks inside the text.
std::string trimSpacesAndTabs(const std::string& text) {
    // b and e enclose the part to keep, end exclusive. Text made only of blanks moves b up to e
    // and gives an empty string.
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

std::string PortfolioWalletRow::shortAddress(const std::string& address) {
    // lf::Text holds the string helpers and ui::Text is the view; both names are visible here, so
    // each use is qualified.
    size_t n = lf::Text::characterCount(address);
    // Shortening gives 8 + 1 + 6 = 15 characters. An address of 16 is shown whole, one of 17 loses
    // its middle 3 to the ellipsis, and one of 42 loses 28.
    if (n < 17) return address;
    return lf::Text::prefix(address, 8) + "\u2026" + lf::Text::suffix(address, 6);
}

View PortfolioWalletRow::body(Context& ctx) const {
    // The label wins; the shortened address stands in only when the label is empty. The test tag
    // below carries the full address either way.
    std::string title = wallet.label.empty() ? shortAddress(wallet.address) : wallet.label;
    return rowLayout(title, wallet_kind::name(wallet.kind), ctx.state(false), onRemove,
                     "portfolio.settings.wallet." + wallet.address);
}

// Used when the label field is left blank. As the result is never empty, such a wallet is listed
// under this text and not under shortAddress.
std::string AddWalletSheet::defaultLabel(const std::string& address) { return lf::Text::prefix(address, 12) + "\u2026"; }

// Run after each change of the sources made in this section. Accounts are emptied and loaded is
// cleared before the refresh, so the figures of a removed source do not stay published while the
// new fetch is under way.
void PortfolioSettingsSection::resetPoller(PortfolioController& p) {
    p.accounts.set({});
    p.loaded = false;
    p.refresh();
}

View PortfolioSettingsSection::body(Context& ctx) const {
    PortfolioController* p = portfolio;
    // portfolio is used at once and must not be null.
    PortfolioSettings settings = p->settings();
    auto showAddExchange = ctx.state(false);
    auto showAddWallet = ctx.state(false);
    // A copy for the UI: writing to the settings does not change it, so the callbacks below read
    // the stored list again and set it.
    auto wallets = ctx.state(settings.wallets());
    std::map<std::string, bool> initial;
    // Each exchange gets an entry, also when it is not configured; the at() in the row loop relies
    // on that, since it throws on a missing key.
    for (auto k : kAllExchanges) initial[exchange_kind::rawValue(k)] = settings.isConfigured(k);
    auto configured = ctx.state(initial);
    // The items the keyring kept at the last removal: a credential still stored is not shown as gone.
    auto removeError = ctx.state(std::optional<std::string>());

    std::vector<View> rows = {HStack(6, VAlign::center,
                                     {Circle().fill(Color::hex("#FFD700")).frame(8, 8),
                                      ui::Text::verbatim(L("Portfolio")).font(Font::system(12, Weight::semibold))})};
    for (auto k : kAllExchanges) {
        if (!configured->at(exchange_kind::rawValue(k))) continue;
        rows.push_back(View(ExchangeRow{k, [p, k, configured, removeError] {
                                            // Takes a fresh settings object from the controller
                                            // instead of capturing the local one, which refers to
                                            // nothing beyond this build of the view.
                                            const auto refused = p->settings().remove(k);
                                            std::optional<std::string> error;
                                            if (!refused.empty()) error = KeychainStore::failureText(refused);
                                            // Set on success too, where it is empty, so that the
                                            // message of an earlier failed removal disappears.
                                            removeError.set(error);
                                            // A removal the keyring refused leaves the row.
                                            const bool still = p->settings().isConfigured(k);
                                            // The flag follows what the store says after the
                                            // removal and not the user's request.
                                            configured.mutate([&](auto& m) { m[exchange_kind::rawValue(k)] = still; });
                                            resetPoller(*p);
                                        }})
                           .id(exchange_kind::rawValue(k)));
    }
    for (const auto& w : *wallets) {
        // Copied because w refers to an element of the list, while the removal callback runs later
        // and replaces that list itself.
        std::string address = w.address;
        rows.push_back(View(PortfolioWalletRow{w, [p, address, wallets] {
                                                   p->settings().removeWallet(address);
                                                   // Read back from the settings, so the rows show what
                                                   // was stored.
                                                   wallets.set(p->settings().wallets());
                                                   resetPoller(*p);
                                               }})
                           .id(w.address));
    }
    rows.push_back(HStack(8, VAlign::center,
                          {Button([showAddExchange] { showAddExchange.set(true); },
                                  ui::Text::verbatim(L("portfolio.add-exchange")))
                               .buttonStyle(ButtonStyle::bordered)
                               .testTag("portfolio.settings.add-exchange"),
                           Button([showAddWallet] { showAddWallet.set(true); }, ui::Text::verbatim(L("portfolio.add-wallet")))
                               .buttonStyle(ButtonStyle::bordered)
                               .testTag("portfolio.settings.add-wallet")}));
    // The double dereference goes through the state first and then the optional, which this test
    // has shown to be filled.
    if (*removeError)
        rows.push_back(ui::Text::verbatim(**removeError)
                           .font(Font::system(10))
                           .foregroundColor(Color::hex(kRed))
                           .fixedSize(false, true)
                           .testTag("portfolio.settings.error"));
    rows.push_back(ui::Text::verbatim(L("portfolio.hint"))
                       .font(Font::system(10))
                       .foregroundColor(Color::hex(kGrey))
                       .fixedSize(false, true));

    View section =
        VStack(5, HAlign::leading, std::move(rows)).foregroundColor(Color::hex(kPrimary)).testTag("portfolio.settings");
    // The sheet gets two separate callbacks: one takes over the new exchange, the other lowers the
    // flag that shows the sheet. Cancelling uses only the second.
    section = sheetModifier(section, showAddExchange.binding(), [p, configured, showAddExchange] {
        return View(AddExchangeSheet{p,
                                     [p, configured](ExchangeKind k) {
                                         // The sheet calls this only after save reported no
                                         // refused item, so the flag can be set without asking the
                                         // store again.
                                         configured.mutate([&](auto& m) { m[exchange_kind::rawValue(k)] = true; });
                                         resetPoller(*p);
                                     },
                                     [showAddExchange] { showAddExchange.set(false); }});
    });
    section = sheetModifier(section, showAddWallet.binding(), [p, wallets, showAddWallet] {
        return View(AddWalletSheet{p,
                                   [p, wallets] {
                                       // addWallet may have replaced an entry with the same
                                       // address, so the whole list is read again instead of
                                       // appending the new wallet.
                                       wallets.set(p->settings().wallets());
                                       resetPoller(*p);
                                   },
                                   [showAddWallet] { showAddWallet.set(false); }});
    });
    return section;
}

// Credentials pass through three steps: typed into local state, tried by validate as a trimmed
// copy, then saved from that same copy. An error at the second or third step stays in the sheet
// with the fields kept, so the user can correct them and try again.
View AddExchangeSheet::body(Context& ctx) const {
    auto selected = ctx.state(ExchangeKind::binance);
    auto apiKey = ctx.state(std::string());
    auto apiSecret = ctx.state(std::string());
    auto passphrase = ctx.state(std::string());
    auto testing = ctx.state(false);
    auto error = ctx.state(std::optional<std::string>());

    // Read once for this build of the view; the callbacks read the state themselves when they run.
    const ExchangeKind kind = *selected;
    const bool coinbase = kind == ExchangeKind::coinbase;
    std::vector<PickerOption<ExchangeKind>> options;
    for (auto k : kAllExchanges) options.push_back({k, exchange_kind::displayName(k)});
    // The setter does more than store the choice: credentials belong to one exchange, so changing
    // it clears all three fields and the error.
    Binding<ExchangeKind> pick([selected] { return *selected; },
                               [selected, apiKey, apiSecret, passphrase, error](ExchangeKind k) {
                                   // Choosing the current exchange again must not wipe what was
                                   // typed.
                                   if (k == *selected) return;
                                   selected.set(k);
                                   error.set(std::nullopt);
                                   apiKey.set("");
                                   apiSecret.set("");
                                   passphrase.set("");
                               });

    PortfolioController* p = portfolio;
    // Copied into locals so that the callbacks own them and do not depend on this sheet object,
    // which may be gone when validate answers.
    auto onSaveFn = onSave;
    auto dismissFn = dismiss;
    auto testAndSave = [p, selected, apiKey, apiSecret, passphrase, testing, error, onSaveFn, dismissFn] {
        // Set before the request starts: it disables the button, so a second click cannot start
        // another test meanwhile.
        testing.set(true);
        error.set(std::nullopt);
        // The exchange is fixed here along with the candidate. A change in the picker during the
        // test therefore cannot store one exchange's keys under another.
        ExchangeKind k = *selected;
        // Blanks picked up when pasting are cut off before the test. For exchanges other than okx
        // the passphrase field is hidden and save ignores its value.
        ExchangeCredentials candidate{trimSpacesAndTabs(*apiKey), trimSpacesAndTabs(*apiSecret),
                                      trimSpacesAndTabs(*passphrase)};
        p->validate(k, candidate, [p, k, candidate, testing, error, onSaveFn, dismissFn](std::optional<std::string> m) {
            // Comes first, so the button is usable again on each of the ways out below.
            testing.set(false);
            if (m) {
                error.set(m);
                return;
            }
            // What was checked is what is stored, even if the fields changed while the check ran.
            if (auto failed = p->settings().save(k, candidate.key, candidate.secret, candidate.passphrase);
                !failed.empty()) {
                error.set(KeychainStore::failureText(failed));
                return;
            }
            // Reached only once everything is stored. onSave runs before dismiss, so the section
            // marks the exchange and starts its refresh while the sheet is still up. Either
            // callback may be empty.
            if (onSaveFn) onSaveFn(k);
            if (dismissFn) dismissFn();
        });
    };
    // The passphrase counts only for okx; requiring it elsewhere would block the button over a
    // field the user cannot see.
    const bool disabled = *testing || apiKey->empty() || apiSecret->empty() ||
                          (kind == ExchangeKind::okx && passphrase->empty());

    std::vector<View> rows = {
        ui::Text::verbatim(L("portfolio.add-exchange")).font(Font::system(13, Weight::semibold)).padding(Edges::bottom, 16),
        HStack(std::nullopt, VAlign::center,
               {fieldLabel(L("portfolio.exchange")), Picker(EmptyView(), pick, options).testTag("portfolio.sheet.exchange")})
            .padding(Edges::bottom, 10),
        ui::Text::verbatim(L("portfolio.instructions." + exchange_kind::rawValue(kind)))
            .font(Font::system(11))
            .foregroundColor(Color::hex(kDim))
            .fixedSize(false, true)
            .padding(Edges::bottom, 12),
        fieldRow(coinbase ? "Key name" : "API Key", apiKey.binding(), false, "portfolio.sheet.key").padding(Edges::bottom, 8),
        fieldRow(coinbase ? "Private key" : "API Secret", apiSecret.binding(), true, "portfolio.sheet.secret")
            .padding(Edges::bottom, 8),
    };
    // Inserted between the secret and the error text, for the one exchange whose isConfigured
    // check also asks for a passphrase.
    if (kind == ExchangeKind::okx)
        rows.push_back(fieldRow("Passphrase", passphrase.binding(), true, "portfolio.sheet.passphrase").padding(Edges::bottom, 8));
    rows.push_back(errorText(*error, "portfolio.sheet.error"));
    rows.push_back(Spacer().frame(std::nullopt, 16));
    rows.push_back(HStack(8, VAlign::center,
                          {Button([dismissFn] { if (dismissFn) dismissFn(); }, ui::Text::verbatim(L("Cancel")))
                               .keyboardShortcut(KeyboardShortcut::cancelAction()),
                           Spacer(),
                           confirmButton("portfolio.test-save", *testing, disabled, testAndSave, "portfolio.sheet.save")}));
    return sheetFrame(std::move(rows)).testTag("portfolio.sheet");
}

// Works like the exchange sheet, with one test fetch of the wallet in place of the credential
// check. The wallet is put together before the fetch, and that same value is stored afterwards,
// whatever happens to the fields meanwhile.
View AddWalletSheet::body(Context& ctx) const {
    auto selected = ctx.state(WalletKind::bitcoin);
    auto address = ctx.state(std::string());
    auto label = ctx.state(std::string());
    auto testing = ctx.state(false);
    auto error = ctx.state(std::optional<std::string>());

    std::vector<PickerOption<WalletKind>> options;
    for (auto k : kAllWalletKinds) options.push_back({k, wallet_kind::name(k)});
    // An address is written in the format of its network, so a change of network clears it along
    // with the error. The label is the user's own text and is kept.
    Binding<WalletKind> pick([selected] { return *selected; }, [selected, address, error](WalletKind k) {
        if (k == *selected) return;
        selected.set(k);
        error.set(std::nullopt);
        address.set("");
    });

    PortfolioController* p = portfolio;
    auto onSaveFn = onSave;
    auto dismissFn = dismiss;
    auto verifyAndSave = [p, selected, address, label, testing, error, onSaveFn, dismissFn] {
        std::string a = trimSpacesAndTabs(*address);
        std::string l = trimSpacesAndTabs(*label);
        // Done after trimming, so a label made only of blanks also gets the default taken from the
        // address.
        if (l.empty()) l = defaultLabel(a);
        PortfolioWallet wallet{*selected, a, l};
        testing.set(true);
        error.set(std::nullopt);
        p->testWallet(wallet, [p, wallet, testing, error, onSaveFn, dismissFn](std::optional<std::string> m) {
            testing.set(false);
            // A failed fetch stores nothing and leaves the sheet open with the message.
            if (m) {
                error.set(m);
                return;
            }
            // Has to come before onSave, which reads the wallet list back from the settings and
            // would otherwise miss the new entry.
            p->settings().addWallet(wallet);
            if (onSaveFn) onSaveFn();
            if (dismissFn) dismissFn();
        });
    };
    // Checks the trimmed address, the same form that is tested and stored, so blanks around a
    // pasted address do not hold up the button. It is evaluated on each build of the view, against
    // the network chosen at that time.
    const bool disabled = *testing || !AddressValidator::isPlausible(trimSpacesAndTabs(*address), *selected);

    std::vector<View> rows = {
        ui::Text::verbatim(L("portfolio.add-wallet")).font(Font::system(13, Weight::semibold)).padding(Edges::bottom, 16),
        HStack(std::nullopt, VAlign::center,
               {fieldLabel(L("portfolio.network")), Picker(EmptyView(), pick, options).testTag("portfolio.sheet.network")})
            .padding(Edges::bottom, 12),
        HStack(8, VAlign::center,
               {fieldLabel(L("Address")),
                TextField(wallet_kind::placeholder(*selected), address.binding())
                    .font(Font::system(11).monospaced())
                    .testTag("portfolio.sheet.address")})
            .padding(Edges::bottom, 8),
        HStack(8, VAlign::center,
               {fieldLabel(L("portfolio.wallet-label")),
                TextField(L("My wallet"), label.binding()).font(Font::system(12)).testTag("portfolio.sheet.label")})
            .padding(Edges::bottom, 10),
        ui::Text::verbatim(L("portfolio.wallet-hint"))
            .font(Font::system(11))
            .foregroundColor(Color::hex(kDim))
            .fixedSize(false, true),
        errorText(*error, "portfolio.sheet.error"),
        Spacer().frame(std::nullopt, 16),
        HStack(8, VAlign::center,
               {Button([dismissFn] { if (dismissFn) dismissFn(); }, ui::Text::verbatim(L("Cancel")))
                    .keyboardShortcut(KeyboardShortcut::cancelAction()),
                Spacer(),
                confirmButton("portfolio.verify-save", *testing, disabled, verifyAndSave, "portfolio.sheet.save")}),
    };
    return sheetFrame(std::move(rows)).testTag("portfolio.sheet");
}

}  // namespace lf
