/*
 * Draws the WhatsApp card, the open chat and the settings section, and words the link state,
 * message ages and previews they show. The views observe the controller and are rebuilt from its
 * link, inbox and filters; clicks and typed text go back through its methods, whose changes then
 * redraw the views. The card remembers the id of the open chat and shows the conversation view in
 * its own place. The settings section edits a copy held in view state: text fields wait there
 * until they are saved, while the switches take effect at once.
 */
#include "App/WhatsApp/WhatsAppViews.h"

#include <algorithm>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/FileDialogs.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

ui::Color hex(const char* h) {
    return ui::Color::hex(h);
}
const char* kGreen = "#25D366";

// Shared by opening and closing a chat, so both move alike.
Animation openSpring() {
    return Animation::spring(0.28, 0.82);
}

// Blanks inside the text and line breaks stay: " a b" plus a tab gives "a b". For all-blank text b
// meets e and the result is empty, which callers use as the test for "nothing entered".
std::string trimSpacesTabs(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// The text is shown as given, so callers pass it already localized. It wraps within the width it
// gets and takes the height it needs, which long hints and error messages rely on.
View small(const std::string& text, const char* color, double size = 10) {
    return ui::Text::verbatim(text).font(Font::system(size)).foregroundColor(hex(color)).fixedSize(false, true);
}

// Recorded audio and voice notes share the waveform; a kind without a case of its own gets the
// generic bubble.
const char* mediaSymbol(WAMedia::Kind k) {
    using K = WAMedia::Kind;
    switch (k) {
        case K::audio:
        case K::voice:
            return "waveform";
        case K::document:
            return "doc";
        case K::image:
            return "photo";
        case K::video:
            return "video";
        case K::sticker:
            return "face.smiling";
        case K::location:
            return "mappin.and.ellipse";
        case K::contact:
            return "person.crop.circle";
        default:
            return "ellipsis.bubble";
    }
}

}  // namespace

namespace WhatsAppStatus {

// Every kind has a fixed localized text except failed, which carries its own message in link.text.
// There is no default case, so a compiler that checks enum switches can point out a kind added
// later; the empty return covers a value outside the enum.
std::string label(const WhatsAppController::Link& link) {
    using K = WhatsAppController::Link::Kind;
    switch (link.kind) {
        case K::off:
            return L("whatsapp.status.off");
        case K::connecting:
            return L("whatsapp.status.connecting");
        case K::needsQR:
            return L("whatsapp.status.needs-qr");
        case K::connected:
            return L("whatsapp.status.connected");
        case K::unreachable:
            return L("whatsapp.status.unreachable");
        case K::unauthorized:
            return L("whatsapp.status.unauthorized");
        case K::failed:
            return link.text;
    }
    return {};
}

// Grey for off, amber while something is still to happen, green when connected. The default makes
// unreachable, unauthorized and failed red, and would do the same for a kind added later.
ui::Color dot(const WhatsAppController::Link& link) {
    using K = WhatsAppController::Link::Kind;
    switch (link.kind) {
        case K::off:
            return hex("#6B7079");
        case K::connecting:
        case K::needsQR:
            return hex("#F5B83D");
        case K::connected:
            return hex("#22C55E");
        default:
            return hex("#F4505E");
    }
}

}  // namespace WhatsAppStatus

// Rounds down to the largest whole unit: 59 s gives the "now" text, 3599 s gives "59m" and 90000 s
// gives "1d". A date ahead of now yields a negative span and so also reads as "now".
std::string waTimeAgo(Date date, Date now) {
    const double s = now.timeIntervalSince(date);
    if (s < 60) return L("mail.now");
    if (s < 3600) return std::to_string(static_cast<long long>(s / 60)) + "m";
    if (s < 86400) return std::to_string(static_cast<long long>(s / 3600)) + "h";
    return std::to_string(static_cast<long long>(s / 86400)) + "d";
}

// previewKey() yields a localization key, a literal text, or both. With both, they are joined by a
// middle dot: if the key reads "Photo", the caption is "Lunch" and Ana sent it to a group, the
// result is "Ana: Photo · Lunch".
std::string waPreview(const WAMessage& message, bool isGroup) {
    auto [key, value] = message.previewKey();
    std::string body = key.empty() ? value : L(key) + (value.empty() ? "" : " \u00B7 " + value);
    // The preview sits on a single line in the row, so line breaks become spaces.
    std::replace(body.begin(), body.end(), '\n', ' ');
    // Own messages are tested first, so in a group they are marked as yours and not with a sender
    // name.
    if (message.fromMe) return L("whatsapp.you") + ": " + body;
    if (isGroup && !message.senderName.empty()) return message.senderName + ": " + body;
    return body;
}

// The initials can come back as "#". A group then gets the people symbol, while a single person
// keeps the "#". Symbol and letters scale with the circle: at size 16 the font is 6.72.
View WhatsAppAvatar::body(Context&) const {
    const std::string letters = WAJID::initials(name);
    View inner = isGroup && letters == "#"
                     ? View(Image::systemName("person.2.fill")
                                .font(Font::system(size * 0.42, Weight::semibold))
                                .foregroundColor(hex(kGreen)))
                     : View(ui::Text::verbatim(letters).font(Font::system(size * 0.42, Weight::bold)).foregroundColor(hex(kGreen)));
    return ZStack({Circle().fill(hex(kGreen).opacity(0.22)), inner}).frame(size, size);
}

// Stacks up to three lines: the sender, a symbol with the localized label, and the text. The
// sender is named only in groups and only for other people's messages; a message with no label or
// no text simply leaves that line out.
View WhatsAppBubble::body(Context&) const {
    auto [key, value] = message.previewKey();
    const bool own = message.fromMe;
    std::vector<View> lines;
    if (isGroup && !own && !message.senderName.empty())
        lines.push_back(ui::Text::verbatim(message.senderName)
                            .font(Font::system(9, Weight::semibold))
                            .foregroundColor(hex(kGreen).opacity(0.8))
                            .lineLimit(1));
    if (!key.empty())
        lines.push_back(HStack(3, VAlign::center,
                               {Image::systemName(mediaSymbol(message.media.kind)), ui::Text::verbatim(L(key))})
                            .font(Font::system(10, Weight::medium))
                            .foregroundColor(hex("#9398A1")));
    if (!value.empty())
        lines.push_back(ui::Text::verbatim(value)
                            .font(Font::system(10.5))
                            .foregroundColor(hex(own ? "#E8E9EC" : "#C5C8CD"))
                            .fixedSize(false, true)
                            .textSelection());
    View bubble = VStack(1, HAlign::leading, lines)
                      .padding(Edges::horizontal, 7)
                      .padding(Edges::vertical, 3)
                      .background(own ? hex(kGreen).opacity(0.16) : ui::Color::white().opacity(0.06), RoundedRectangle(6));
    // The spacer stands before own messages and after the others', which puts own ones on the
    // right; its 40 points keep a long bubble from taking the full width.
    return own ? HStack(0, VAlign::center, {Spacer(40), bubble}) : HStack(0, VAlign::center, {bubble, Spacer(40)});
}

// The whole row is one button that opens the chat, with ignoring in its context menu. Unread chats
// differ by weight, text colour, background and a count badge, all decided by u; the hover flag is
// view state and changes only the background.
View WhatsAppRow::body(Context& ctx) const {
    auto hovered = ctx.state(false);
    const bool u = conversation.unread > 0;
    std::vector<View> items{
        WhatsAppAvatar{conversation.name, conversation.isGroup, 16},
        ui::Text::verbatim(conversation.name)
            .font(Font::system(11, u ? Weight::semibold : Weight::regular))
            .foregroundColor(hex(u ? "#E8E9EC" : "#9398A1"))
            .lineLimit(1)
            .truncationMode(TruncationMode::tail)
            .frame(FrameLimits{.maxWidth = 92, .alignment = Alignment::leading()})
            .layoutPriority(1),
        ui::Text::verbatim(waTimeAgo(conversation.lastActivity, now))
            .font(Font::system(10))
            .foregroundColor(hex("#6B7079"))
            .fixedSize(),
    };
    // The last element is taken as the newest, so this depends on the messages being kept oldest
    // first. A conversation without messages shows just name and age.
    if (!conversation.messages.empty())
        items.push_back(ui::Text::verbatim(waPreview(conversation.messages.back(), conversation.isGroup))
                            .font(Font::system(10))
                            .foregroundColor(hex(u ? "#8E939C" : "#4D5159"))
                            .lineLimit(1)
                            .truncationMode(TruncationMode::tail));
    items.push_back(Spacer(0));
    // The count is capped to keep the badge narrow: 99 reads "99" and 100 reads "99+".
    if (u)
        items.push_back(ui::Text::verbatim(conversation.unread > 99 ? "99+" : std::to_string(conversation.unread))
                            .font(Font::system(9, Weight::bold).monospacedDigit())
                            .foregroundColor(hex("#0B0C0E"))
                            .padding(Edges::horizontal, 5)
                            .padding(Edges::vertical, 1)
                            .background(hex(kGreen), Capsule())
                            .fixedSize()
                            .testTag("whatsapp.badge"));
    // A read row has no visible background until the pointer is over it; an unread one is always
    // tinted and gets darker green on hover.
    const ui::Color fill = u ? hex(kGreen).opacity(hovered.get() ? 0.14 : 0.08)
                         : ui::Color::white().opacity(hovered.get() ? 0.05 : 0);
    // The label is stretched to the full width and its content shape covers all of it, so a click
    // on the empty part of the row opens the chat too.
    View label = HStack(6, VAlign::center, items)
                     .padding(Edges::horizontal, 6)
                     .padding(Edges::vertical, 3)
                     .frame(FrameLimits{.maxWidth = std::numeric_limits<double>::infinity(),
                                        .alignment = Alignment::leading()})
                     .background(fill, RoundedRectangle(5))
                     .contentShape(RoundedRectangle(5));
    // Copied out of the view because the button's closure can run after this view value is gone;
    // capturing this instead could dangle.
    auto open = onOpen;
    return Button([open] { if (open) open(); }, label)
        .buttonStyle(ButtonStyle::plain)
        .onHover([hovered](bool h) { hovered.set(h); })
        .contextMenu({MenuItem::button(L("whatsapp.ignore-chat"), onIgnore)})
        .testTag("whatsapp.row." + conversation.id);
}

// Shows the end of one chat with a reply field. The draft and the focus flag live in view state
// and outlast rebuilds, while the messages come from the conversation passed in. The closures
// capture the controller pointer, the chat id and the state handles by value, never this view,
// since they run after body() has returned.
View WhatsAppConversationView::body(Context& ctx) const {
    ctx.observe(*wa);
    auto draft = ctx.state(std::string());
    auto focused = ctx.state(false);
    WhatsAppController* controller = wa;
    const std::string chat = conversation.id;
    std::vector<WAMessage> shown = conversation.messages;
    // Keeps the newest ten: of 14 messages the first 4 are dropped. The size test is needed
    // because end() - 10 would point before the start of a shorter list.
    if (shown.size() > 10) shown.erase(shown.begin(), shown.end() - 10);
    // Serves as the scroll target and as the sign that a new message came in; empty when the chat
    // has no messages.
    const std::string lastId = shown.empty() ? std::string() : shown.back().id;

    // Shared by the send button and the Return key. The button is disabled for a blank draft but
    // Return is not, hence the test here. Blankness is judged on the trimmed text, yet the message
    // is sent as typed, with its outer spaces.
    auto send = [controller, chat, draft, focused] {
        const std::string text = draft.get();
        if (lf::Text::trimmed(text).empty()) return;
        start(
            [controller, chat, draft, focused, text]() -> Task<void> {
                const bool ok = co_await controller->send(text, chat);
                // The draft is cleared only after a successful send, so a failed message stays in
                // the field for another try. Focus is given back in both cases, because the field
                // was disabled while sending.
                if (ok) draft.set("");
                focused.set(true);
            },
            controller->loop());
    };

    View header = HStack(6, VAlign::center,
                         {Button(onClose, Image::systemName("chevron.left")
                                              .font(Font::system(10, Weight::semibold))
                                              .foregroundColor(hex("#6B7079"))
                                              .frame(20, 20)
                                              .contentShape(Rectangle()))
                              .buttonStyle(ButtonStyle::plain)
                              .testTag("whatsapp.back"),
                          WhatsAppAvatar{conversation.name, conversation.isGroup, 16},
                          ui::Text::verbatim(conversation.name)
                              .font(Font::system(11, Weight::semibold))
                              .foregroundColor(hex("#F5F6F8"))
                              .lineLimit(1)
                              .help(WAJID::displayNumber(conversation.id)),
                          Spacer(2)})
                      .padding(Edges::trailing, 24);

    std::vector<View> bubbles;
    // Each bubble carries its message id, which is what scrollTo() below looks for.
    for (const auto& m : shown) bubbles.push_back(View(WhatsAppBubble{m, conversation.isGroup}).id(m.id));
    // Watches the last id and not the number of messages: with ten shown, an eleventh leaves the
    // count at ten but changes the id. On first appearance the list jumps to the end without
    // animation; later messages are scrolled to smoothly.
    View messages = ScrollViewReader([bubbles, lastId](ScrollViewProxy proxy) {
        return ScrollView(ScrollAxes::vertical, false,
                          VStack(3, HAlign::leading, bubbles)
                              .frame(FrameLimits{.maxWidth = std::numeric_limits<double>::infinity(),
                                                 .alignment = Alignment::leading()}))
            .onAppear([proxy, lastId] {
                if (!lastId.empty()) proxy.scrollTo(lastId, UnitPoint::bottom());
            })
            .onChange<std::string>(lastId, [proxy](const std::string&, const std::string& now) {
                if (!now.empty()) withAnimation(Animation::easeOut(0.2), [&] { proxy.scrollTo(now, UnitPoint::bottom()); });
            });
    }).frame(FrameLimits{.maxHeight = std::numeric_limits<double>::infinity()});

    // The flag belongs to the controller and not to this view, so it stays right when the view is
    // rebuilt during a send.
    const bool sending = wa->sending.get();
    const bool blank = lf::Text::trimmed(draft.get()).empty();
    TextFieldOptions fieldOptions;
    fieldOptions.style = TextFieldStyle::plain;
    // Copied for the same reason as the other captures: the exit command may come long after this
    // view value is gone.
    auto onClose_ = onClose;
    // Return sends and the exit command leaves the chat, as the back button does. Disabling the
    // field during a send keeps the draft from changing before it is cleared.
    View field = TextField(L("whatsapp.reply.placeholder"), draft.binding(), fieldOptions)
                     .font(Font::system(11))
                     .focused(focused.binding())
                     .onSubmit(send)
                     .onExitCommand([onClose_] { if (onClose_) onClose_(); })
                     .disabled(sending)
                     .testTag("whatsapp.reply");
    // The spinner takes the button's place while sending; with the field disabled as well, a
    // second send cannot be started from here.
    View action = sending ? View(ProgressView().scaleEffect(0.5).frame(14, 14))
                          : View(Button(send, Image::systemName("arrow.up.circle.fill")
                                                  .font(Font::system(14))
                                                  .foregroundColor(hex(kGreen).opacity(blank ? 0.3 : 1.0)))
                                     .buttonStyle(ButtonStyle::plain)
                                     .disabled(blank)
                                     .testTag("whatsapp.send"));
    View reply = HStack(6, VAlign::center, {field, action})
                     .padding(Edges::horizontal, 8)
                     .padding(Edges::vertical, 4)
                     .background(ui::Color::white().opacity(0.06), RoundedRectangle(7));

    std::vector<View> column{header, messages, reply};
    // At most one line is added under the reply field, and the link state goes first: a send error
    // is shown only while connected, since a broken link already explains why nothing goes out.
    const auto& link = wa->link.get();
    if (link.kind != WhatsAppController::Link::Kind::connected)
        column.push_back(ui::Text::verbatim(WhatsAppStatus::label(link)).font(Font::system(9.5)).foregroundColor(hex("#F5B83D")).lineLimit(1));
    else if (wa->sendError.get())
        column.push_back(ui::Text::verbatim(*wa->sendError.get())
                             .font(Font::system(9.5))
                             .foregroundColor(hex("#F4505E"))
                             .lineLimit(1)
                             .testTag("whatsapp.send-error"));

    return VStack(4, HAlign::leading, column)
        .padding(EdgeInsets{4, 108, 4, 12})
        .frame(FrameLimits{.maxWidth = std::numeric_limits<double>::infinity(),
                           .maxHeight = std::numeric_limits<double>::infinity(),
                           .alignment = Alignment::topLeading()})
        .onAppear([focused] { focused.set(true); })
        .onChange<std::string>(draft.get(), [controller](const std::string&, const std::string& now) {
            // Keeps the controller informed whether a reply is being written; a draft of nothing
            // but blanks does not count.
            controller->composing = !lf::Text::trimmed(now).empty();
        })
        .onDisappear([controller, chat] {
            // Has to be reset by hand: when the view goes away with text still in the field, no
            // further draft change arrives to do it. close() then pairs with the open() the card
            // called for this chat.
            controller->composing = false;
            controller->close(chat);
        })
        .testTag("whatsapp.conversation");
}

// Shows either the open chat or the list. In list form the part under the header depends on the
// link: the chats or the "empty" text when connected, otherwise the link's state and a button to
// the settings.
View WhatsAppCardView::body(Context& ctx) const {
    ctx.observe(*wa);
    // Only the id is kept, and the conversation is looked up again in each pass, so the open chat
    // shows new messages as they come in.
    auto openChat = ctx.state(std::optional<std::string>());
    const auto& link = wa->link.get();
    const auto& inbox = wa->inbox.get();
    using LK = WhatsAppController::Link::Kind;
    // If the link is off or the chat is no longer in the inbox, the list is drawn instead. The id
    // is not cleared in that case, so the chat comes back once both conditions hold again.
    if (link.kind != LK::off && openChat.get())
        if (auto it = inbox.conversations.find(*openChat.get()); it != inbox.conversations.end())
            return View(WhatsAppConversationView{it->second, [openChat] {
                                                     withAnimation(openSpring(), [&] { openChat.set(std::nullopt); });
                                                 },
                                                 wa})
                .transition(Transition::opacity());

    const auto visible = inbox.visible(wa->filters.get());
    // Summed over the visible chats only, so one that the filters leave out adds nothing to the
    // header's badge.
    int unread = 0;
    for (const auto& c : visible) unread += c.unread;
    std::vector<View> header{Circle().fill(hex(kGreen)).frame(7, 7),
                             ui::Text::verbatim("WhatsApp").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8"))};
    if (unread >= 1)
        header.push_back(ui::Text::verbatim(L("%lld unread", static_cast<long long>(unread)))
                             .font(Font::system(10, Weight::semibold).monospacedDigit())
                             .foregroundColor(hex(kGreen))
                             .padding(Edges::horizontal, 6)
                             .padding(Edges::vertical, 1)
                             .background(hex(kGreen).opacity(0.14), Capsule())
                             .testTag("whatsapp.unread"));
    header.push_back(Spacer(2));
    std::vector<View> column{HStack(6, VAlign::center, header).padding(EdgeInsets{6, 108, 0, 36})};

    if (link.kind == LK::connected) {
        if (visible.empty()) {
            column.push_back(ui::Text::verbatim(L("whatsapp.empty"))
                                 .font(Font::system(11))
                                 .foregroundColor(hex("#6B7079"))
                                 .padding(EdgeInsets{8, 116, 0, 0}));
        } else {
            std::vector<View> rows;
            WhatsAppController* controller = wa;
            // Read once for the whole list, so all ages are measured against the same moment.
            const Date now = wa->currentDate();
            for (const auto& c : visible) {
                // The closures need their own copy: c refers to an element of visible, which is
                // gone when body() returns.
                const std::string id = c.id;
                // The row is tied to its chat's id, not to its position, as the order can change
                // between passes.
                rows.push_back(View(WhatsAppRow{c,
                                                [controller, openChat, id] {
                                                    // The controller hears of the opening before the
                                                    // view switches; the conversation view calls the
                                                    // matching close() when it disappears.
                                                    controller->open(id);
                                                    withAnimation(openSpring(), [&] { openChat.set(id); });
                                                },
                                                [controller, id] { controller->ignore(id); }, now})
                                   .id(id));
            }
            column.push_back(ScrollView(ScrollAxes::vertical, false, VStack(3, HAlign::leading, rows))
                                 .padding(EdgeInsets{5, 108, 0, 12}));
        }
    } else {
        // A local copy of the pointer for the button's closure. It may be null, in which case the
        // button does nothing.
        NotificationCenter* center = notifications;
        column.push_back(
            VStack(6, HAlign::leading,
                   {HStack(5, VAlign::center,
                           {Circle().fill(WhatsAppStatus::dot(link)).frame(5, 5),
                            ui::Text::verbatim(WhatsAppStatus::label(link))
                                .font(Font::system(11))
                                .foregroundColor(hex("#6B7079"))
                                .lineLimit(1)
                                .truncationMode(TruncationMode::tail)}),
                    Button(
                        [center] {
                            if (center) center->post(IslandNotification::openFullSettings, std::string("integrations"));
                        },
                        ui::Text::verbatim(L("Settings…")).font(Font::system(11)).foregroundColor(hex("#8E939C")))
                        .buttonStyle(ButtonStyle::plain)
                        .testTag("whatsapp.settings")})
                .padding(EdgeInsets{8, 108, 0, 0}));
    }
    return VStack(0, HAlign::leading, column)
        .padding(Edges::top, 4)
        .frame(FrameLimits{.maxWidth = std::numeric_limits<double>::infinity(),
                           .maxHeight = std::numeric_limits<double>::infinity(),
                           .alignment = Alignment::topLeading()})
        .transition(Transition::opacity())
        .testTag("whatsapp.card");
}

namespace {

// The settings section's working copy. The gateway choice and the texts for address, credential
// and port are held here until save() stores them, so they can differ from what is in use. The
// other flags mirror stored settings or describe the section itself, such as an open "advanced"
// part.
struct SectionState {
    bool showAdvanced = false;
    bool enabled = false;
    WAGatewayKind gateway = WAGatewayKind::gowa;
    // Kept exactly as typed, the port included, so a half-written number can stand in its field;
    // trimming and checking happen when the values are used.
    std::string url, credential, port, gowaPath, ignoreEntry;
    bool respectFocus = true, markReadOnOpen = true, autoStart = false;
    std::optional<std::string> testResult;
    // The items the keyring refused at the last save: the fields then hold what is not in use.
    std::optional<std::string> saveError;
    bool testing = false;
    // The installer step seen in the last pass. Comparing with it shows the one moment a step
    // changes.
    WhatsAppGOWAInstaller::Step::Kind lastStep = WhatsAppGOWAInstaller::Step::Kind::idle;
};

// A missing port counts as 0 and so fails the range test like any other bad value: a stored 8080
// gives "8080", while a stored 80 or nothing at all gives the default port.
std::string portText(const Defaults& d) {
    const auto p = d.findInteger("whatsappPort").value_or(0);
    return std::to_string(p >= 1024 && p <= 65535 ? p : WhatsAppSettings::defaultPort);
}

// Strict decimal: optional sign, digits only, no spaces, no overflow.
std::optional<long long> parsePort(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Skips one sign; a text that is nothing but a sign is refused by the next line.
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Tested before multiplying: v is then at most 1,000,000,000, so the next value is at most
        // 10,000,000,009 and fits easily. "70000" passes here and is turned down by the caller's
        // range test.
        if (v > 1'000'000'000) return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -v : v;
}

}  // namespace

// Builds the section from s, a snapshot of the state taken for this pass, while the closures go
// through st and update() to reach the current state later. Switches write their setting as they
// are flipped; address, credential, gateway and port wait for save(). Everything beyond the title,
// warning and main switch appears only while the integration is enabled.
View WhatsAppSettingsSection::body(Context& ctx) const {
    ctx.observe(*wa);
    ctx.observe(*installer);
    ctx.observe(*appState);
    Defaults* d = defaults;
    KeychainStore* k = keychain;
    WhatsAppController* controller = wa;
    WhatsAppGOWAInstaller* inst = installer;
    auto st = ctx.state<std::optional<SectionState>>(std::nullopt);
    // Loads the stored values once, on the first pass. Doing it in each pass would overwrite what
    // the user is typing, since every change of the observed objects rebuilds the section.
    if (!st.get()) {
        SectionState s;
        WhatsAppSettings settings{*d, *k};
        s.enabled = d->boolValue("whatsappEnabled", false);
        s.gateway = settings.gateway();
        s.url = k->get("whatsapp-url").value_or("");
        s.credential = k->get("whatsapp-api-key").value_or("");
        s.port = portText(*d);
        s.respectFocus = settings.respectFocus();
        s.markReadOnOpen = settings.markReadOnOpen();
        s.autoStart = d->boolValue("whatsappAutoStartGOWA", false);
        s.gowaPath = d->stringValue("whatsappGOWAPath");
        // Starts from the installer's present step, so an installation that ended before the
        // section was opened is not taken for a new one; its results were just read from the
        // stored settings.
        s.lastStep = inst->step.get().kind;
        st.set(s);
    }
    // Good for this pass only. A closure that kept it would work with old values, so closures read
    // st.get() instead.
    SectionState s = *st.get();
    // Changes one part of the state by copying the whole, letting fn edit the copy and storing it.
    // It starts from the current state each time, so two updates in a row both survive.
    auto update = [st](const std::function<void(SectionState&)>& fn) {
        SectionState copy = *st.get();
        fn(copy);
        st.set(copy);
    };
    // A finished installation switches the fields to what it stored.
    const auto step = inst->step.get();
    // Only the kind is compared, so the growing megabyte count of a download does not set this
    // off. Without the comparison a finished installer would reset the fields in every pass and
    // undo later edits.
    if (step.kind != s.lastStep) {
        if (step.kind == WhatsAppGOWAInstaller::Step::Kind::done) {
            s.gateway = WAGatewayKind::gowa;
            s.url.clear();
            s.autoStart = true;
            s.gowaPath = d->stringValue("whatsappGOWAPath");
        }
        // Remembered before the state is stored: the pass that st.set() brings about then finds
        // equal kinds and does not come in here again.
        s.lastStep = step.kind;
        st.set(s);
    }

    // Stores the program's path alone and tells the controller, leaving unsaved edits in the other
    // fields untouched.
    auto savePath = [st, d, controller] {
        d->setString("whatsappGOWAPath", trimSpacesTabs(st.get()->gowaPath));
        controller->settingsChanged();
    };
    // Stores the address and credential in the keyring and the gateway, path and port in the
    // defaults, then tells the controller. The result is false when the keyring refused an item;
    // the defaults are written even then.
    auto save = [st, d, k, controller, update] {
        SectionState cur = *st.get();
        std::vector<std::string> failed;
        // Goes through both items without stopping at a refusal, so the message can name each one
        // that failed.
        for (const auto& [item, text] : {std::pair<const char*, std::string>{"whatsapp-url", cur.url},
                                         {"whatsapp-api-key", cur.credential}}) {
            const std::string value = trimSpacesTabs(text);
            // A blank field removes the item instead of storing an empty text.
            if (!(value.empty() ? k->remove(item) : k->set(item, value))) failed.push_back(item);
        }
        d->setString("whatsappGateway", rawValue(cur.gateway));
        d->setString("whatsappGOWAPath", trimSpacesTabs(cur.gowaPath));
        // A port that does not parse or lies outside 1024 to 65535 is not stored. Typing "80"
        // therefore changes nothing, and the update below puts the port text back to the stored or
        // default one.
        if (auto p = parsePort(cur.port); p && *p >= 1024 && *p <= 65535) d->setInteger("whatsappPort", *p);
        // Also clears the message of an earlier failed save once everything went through.
        update([&](SectionState& x) {
            x.port = portText(*d);
            x.saveError = failed.empty() ? std::nullopt : std::optional(KeychainStore::failureText(failed));
        });
        // Comes last and once, so that the controller sees the complete new set and not a mix of
        // old and new values.
        controller->settingsChanged();
        return failed.empty();
    };
    auto test = [st, save, update, controller] {
        // Testing the old address or credential under the new one's name would mislead.
        if (!save()) return;
        // Set before the test begins, so the button is already disabled while the test runs.
        update([](SectionState& x) { x.testing = true; });
        start(
            [st, controller]() -> Task<void> {
                const std::string result = co_await controller->testConnection();
                // The state is read again after the wait. Writing back a copy taken before it
                // would undo whatever the user typed during the test.
                SectionState x = *st.get();
                x.testResult = result;
                x.testing = false;
                st.set(x);
            },
            controller->loop());
    };
    // Accepts a full id or a phone number. Text with "@" is used as it is; otherwise only the
    // digits are kept and the personal server is added, so "+1 (555) 010-0123" becomes
    // "15550100123@" and the server's name.
    auto addIgnored = [st, controller, update] {
        const std::string entry = trimSpacesTabs(st.get()->ignoreEntry);
        if (entry.empty()) return;
        std::string id;
        if (entry.find('@') != std::string::npos) {
            id = entry;
        } else {
            for (const auto& c : lf::Text::characters(entry))
                if (lf::Text::isNumber(c)) id += c;
            id += "@" + std::string(WAServer::personal);
        }
        // An id of 15 characters or fewer is turned down, counted in characters and not in bytes.
        // The entry then stays in the field, because the clearing below is not reached.
        if (lf::Text::characterCount(id) <= 15) return;
        controller->ignore(id);
        update([](SectionState& x) { x.ignoreEntry.clear(); });
    };
    // Makes the two-way binding for a text field from a pointer to the SectionState member it
    // edits. Reading fetches the current state and writing goes through update(), so a keystroke
    // in one field leaves the others alone and stores nothing outside the view state.
    auto bind = [st, update](std::string SectionState::*field) {
        return Binding<std::string>([st, field] { return (*st.get()).*field; },
                                    [update, field](std::string v) { update([&](SectionState& x) { x.*field = v; }); });
    };

    std::vector<View> col;
    col.push_back(HStack(6, VAlign::center,
                         {Circle().fill(hex(kGreen)).frame(8, 8),
                          ui::Text::verbatim(L("whatsapp.title")).font(Font::system(12, Weight::semibold))}));
    col.push_back(small(L("whatsapp.warning"), "#F5B83D"));
    col.push_back(Toggle(ui::Text::verbatim(L("whatsapp.enable")),
                         Binding<bool>([st] { return st.get()->enabled; },
                                       [update, controller](bool on) {
                                           // The switch's own state changes first, then the
                                           // controller is told; unlike the other switches here,
                                           // this one writes no default itself.
                                           update([&](SectionState& x) { x.enabled = on; });
                                           controller->setEnabled(on);
                                       }))
                      .testTag("whatsapp.enable"));
    if (s.enabled) {
        // Warns when WhatsApp is enabled but its pill is not among the active integrations.
        if (!appState->activeIntegrations.get().count(PillId::whatsapp))
            col.push_back(small(L("whatsapp.no-slot"), "#F4505E"));
        const bool installed = WhatsAppGOWAInstaller::isInstalled(*d);
        if (s.gateway == WAGatewayKind::gowa) {
            // While an installation runs, its progress takes the place of the install and update
            // buttons, so a second one cannot be started from here.
            if (step.running()) {
                std::string label;
                switch (step.kind) {
                    case WhatsAppGOWAInstaller::Step::Kind::downloading:
                        label = L("whatsapp.install.downloading %lld", step.megabytes);
                        break;
                    case WhatsAppGOWAInstaller::Step::Kind::checking:
                        label = L("whatsapp.install.checking");
                        break;
                    case WhatsAppGOWAInstaller::Step::Kind::verifying:
                        label = L("whatsapp.install.verifying");
                        break;
                    // Only running kinds get this far and the other three have their cases, so
                    // this stands for installing.
                    default:
                        label = L("whatsapp.install.installing");
                }
                col.push_back(HStack(8, VAlign::center,
                                     {ProgressView().scaleEffect(0.5).frame(16, 16),
                                      ui::Text::verbatim(label).font(Font::system(11))}));
            } else {
                if (installed) {
                    // An installed program without a recorded version gets the "custom" wording,
                    // which names no version.
                    const auto version = d->findString("whatsappGOWAVersion");
                    col.push_back(HStack(8, VAlign::center,
                                         {Image::systemName("checkmark.circle.fill").foregroundColor(hex(kGreen)),
                                          ui::Text::verbatim(version ? L("whatsapp.install.ready %@", *version)
                                                                     : L("whatsapp.install.ready-custom"))
                                              .font(Font::system(11)),
                                          Spacer(),
                                          Button([inst] { inst->install(); },
                                                 ui::Text::verbatim(L("whatsapp.install.update")))
                                              .buttonStyle(ButtonStyle::bordered)}));
                } else {
                    col.push_back(Button([inst] { inst->install(); },
                                         HStack(5, VAlign::center,
                                                {Image::systemName("arrow.down.circle.fill"),
                                                 ui::Text::verbatim(L("whatsapp.install"))})
                                             .font(Font::system(13, Weight::semibold))
                                             .padding(EdgeInsets{3, 6, 3, 6})
                                             .padding(EdgeInsets{3, 6, 3, 6})
                                             .foregroundColor(ui::Color::white())
                                             .background(hex(kGreen), RoundedRectangle(6)))
                                      .buttonStyle(ButtonStyle::plain)
                                      .testTag("whatsapp.install"));
                    col.push_back(small(L("whatsapp.install.hint"), "#8E939C"));
                }
                // Shown below the install or update button, which stays available for another try.
                // The installer has already localized the text.
                if (step.kind == WhatsAppGOWAInstaller::Step::Kind::failed) col.push_back(small(step.text, "#F4505E"));
            }
        }
        using LK = WhatsAppController::Link::Kind;
        const auto& link = wa->link.get();
        // Hides the link line while it would say nothing useful: with GOWA chosen, no program
        // installed, no address entered and no link made, the user sees just the install button.
        // Any one of these conditions is enough to show it.
        const bool showsLink = s.gateway == WAGatewayKind::openwa || installed || !s.url.empty() ||
                               link.kind == LK::connected || link.kind == LK::needsQR;
        if (showsLink) {
            // The own number is added only when the controller knows it; otherwise a connected
            // link gets the plain label.
            const std::string text = link.kind == LK::connected && wa->me.get()
                                         ? L("whatsapp.connected-as %@", WAJID::displayNumber(*wa->me.get()))
                                         : WhatsAppStatus::label(link);
            col.push_back(HStack(5, VAlign::center,
                                 {Circle().fill(WhatsAppStatus::dot(link)).frame(6, 6),
                                  ui::Text::verbatim(text).font(Font::system(11)), Spacer()})
                              .testTag("whatsapp.link"));
            if (link.kind == LK::connected) {
                std::string line;
                const auto& hook = wa->webhook.get();
                using WK = WhatsAppController::Webhook::Kind;
                // Says how new messages arrive. Anything but a registered, busy or refused webhook
                // is described as polling. The busy port is named from the stored settings, not
                // from the port field, whose text may not be saved yet.
                if (hook.kind == WK::registered) line = L("whatsapp.webhook.live");
                else if (hook.kind == WK::portBusy)
                    line = L("whatsapp.webhook.port-busy %lld", static_cast<long long>(WhatsAppSettings{*d, *k}.port()));
                else if (hook.kind == WK::refused) line = L("whatsapp.webhook.refused %@", hook.text);
                else line = L("whatsapp.webhook.polling");
                col.push_back(small(line, "#8E939C"));
            }
            if (link.kind == LK::needsQR) {
                // The link can ask for a scan before the picture is there; a spinner fills in
                // until it is. The code is scaled without interpolation and laid on white, since
                // blurred edges or a dark background make it hard to scan.
                if (wa->qrPNG.get())
                    col.push_back(HStack(10, VAlign::top,
                                         {Image::fromData(*wa->qrPNG.get())
                                              .resizable()
                                              .interpolation(Image::Interpolation::none)
                                              .frame(168, 168)
                                              .background(ui::Color::white(), RoundedRectangle(6))
                                              .clipShape(RoundedRectangle(6))
                                              .testTag("whatsapp.qr"),
                                          small(L("whatsapp.qr.hint"), "#8E939C")}));
                else
                    col.push_back(ProgressView().scaleEffect(0.5).frame(16, 16));
            }
        }
        // Reads and changes the controller's filters directly and keeps no copy in the section's
        // state, so the switch and the chat list cannot disagree.
        col.push_back(Toggle(ui::Text::verbatim(L("whatsapp.mute-groups")),
                             Binding<bool>([controller] { return controller->filters.get().muteGroups; },
                                           [controller](bool on) {
                                               controller->filters.mutate([&](WAFilters& f) { f.muteGroups = on; });
                                           })));
        col.push_back(Toggle(ui::Text::verbatim(L("whatsapp.respect-focus")),
                             Binding<bool>([st] { return st.get()->respectFocus; },
                                           [update, d, controller](bool on) {
                                               // Takes effect without the save button. askFocus()
                                               // is called only when the switch is turned on, as
                                               // there is nothing to ask for otherwise.
                                               update([&](SectionState& x) { x.respectFocus = on; });
                                               d->setBool("whatsappRespectFocus", on);
                                               if (on) controller->askFocus();
                                           })));
        // focusReadable has three states: the hint needs a known "no", and an unset value, meaning
        // not known yet, shows nothing.
        if (s.respectFocus && wa->focusReadable.get() == std::optional<bool>(false))
            col.push_back(small(L("whatsapp.focus-unavailable"), "#8E939C"));
        col.push_back(Toggle(ui::Text::verbatim(L("whatsapp.mark-read-on-open")),
                             Binding<bool>([st] { return st.get()->markReadOnOpen; },
                                           [update, d](bool on) {
                                               update([&](SectionState& x) { x.markReadOnOpen = on; });
                                               d->setBool("whatsappMarkReadOnOpen", on);
                                           })));
        col.push_back(small(L("whatsapp.mark-read.hint"), "#8E939C"));

        col.push_back(ui::Text::verbatim(L("whatsapp.ignored")).font(Font::system(11, Weight::medium)));
        for (const auto& id : wa->filters.get().ignored) {
            const auto& convs = wa->inbox.get().conversations;
            auto it = convs.find(id);
            // Uses the chat's name while the inbox has the conversation and falls back to the
            // number, so an ignored id stays recognizable and removable without any messages.
            const std::string name = it != convs.end() ? it->second.name : WAJID::displayNumber(id);
            col.push_back(HStack(6, VAlign::center,
                                 {ui::Text::verbatim(name).font(Font::system(11)), Spacer(),
                                  Button([controller, id] { controller->unignore(id); },
                                         ui::Text::verbatim(L("whatsapp.remove")).font(Font::system(11)))
                                      .buttonStyle(ButtonStyle::borderless)}));
        }
        // The button is disabled for a blank entry, but Return also calls addIgnored(), which
        // therefore makes the same test itself.
        col.push_back(HStack(6, VAlign::center,
                             {TextField(L("whatsapp.ignore-placeholder"), bind(&SectionState::ignoreEntry))
                                  .onSubmit(addIgnored)
                                  .testTag("whatsapp.ignore-entry"),
                              Button(addIgnored, ui::Text::verbatim(L("whatsapp.add")))
                                  .disabled(trimSpacesTabs(s.ignoreEntry).empty())}));
        col.push_back(small(L("whatsapp.privacy"), "#8E939C"));

        std::vector<View> adv;
        adv.push_back(Picker<WAGatewayKind>(
            ui::Text::verbatim(L("whatsapp.gateway")),
            Binding<WAGatewayKind>([st] { return st.get()->gateway; },
                                   [update](WAGatewayKind kind) {
                                       update([&](SectionState& x) {
                                           // Must be worked out before x.gateway changes. An
                                           // address that is empty or still the old kind's default
                                           // is replaced by the new kind's default; one the user
                                           // typed is kept. The choice itself is stored only by
                                           // save().
                                           const std::string oldDefault = WhatsAppSettings::defaultURL(x.gateway);
                                           if (x.url.empty() || x.url == oldDefault) x.url = WhatsAppSettings::defaultURL(kind);
                                           x.gateway = kind;
                                       });
                                   }),
            {{WAGatewayKind::gowa, "GOWA"}, {WAGatewayKind::openwa, "OpenWA"}}, PickerStyle::segmented));
        // The placeholder follows the chosen gateway, so an emptied field shows that kind's
        // default address.
        adv.push_back(TextField(WhatsAppSettings::defaultURL(s.gateway), bind(&SectionState::url)).testTag("whatsapp.url"));
        // Only the label depends on the gateway: both kinds share one text field and one keyring
        // item, so switching does not bring up a different credential.
        adv.push_back(SecureField(L(s.gateway == WAGatewayKind::gowa ? "whatsapp.credential.gowa"
                                                                     : "whatsapp.credential.openwa"),
                                  bind(&SectionState::credential)));
        // Starting the program automatically concerns GOWA alone, so the switch and path are left
        // out for the other gateway.
        if (s.gateway == WAGatewayKind::gowa) {
            adv.push_back(Toggle(ui::Text::verbatim(L("whatsapp.autostart")),
                                 Binding<bool>([st] { return st.get()->autoStart; },
                                               [update, d, controller](bool on) {
                                                   update([&](SectionState& x) { x.autoStart = on; });
                                                   d->setBool("whatsappAutoStartGOWA", on);
                                                   // Told at once, so the controller can act on the
                                                   // switch without waiting for a save.
                                                   controller->settingsChanged();
                                               })));
            if (s.autoStart) {
                auto choose = [update, savePath] {
                    host::OpenPanelOptions options;
                    options.title = L("whatsapp.autostart.path");
                    auto picked = host::runOpenPanel(options);
                    // An empty result means nothing was picked; the current path is kept.
                    if (picked.empty()) return;
                    // Has to come before savePath(), which reads the path from the state.
                    update([&](SectionState& x) { x.gowaPath = picked.front(); });
                    savePath();
                };
                // A typed path is stored on Return or with the save button; a chosen one is stored
                // straight away.
                adv.push_back(HStack(6, VAlign::center,
                                     {TextField(L("whatsapp.autostart.path"), bind(&SectionState::gowaPath)).onSubmit(savePath),
                                      Button(choose, ui::Text::verbatim(L("whatsapp.choose")))}));
                adv.push_back(small(L("whatsapp.autostart.hint"), "#8E939C"));
            }
        }
        // The field normally holds a number, because portText() fills it on loading and after each
        // save; the placeholder appears only when the user empties it.
        adv.push_back(HStack(6, VAlign::center,
                             {ui::Text::verbatim(L("whatsapp.port")).font(Font::system(11)),
                              TextField("47823", bind(&SectionState::port)).frame(80).testTag("whatsapp.port"),
                              Spacer()}));
        // Only the test button is disabled during a test. Saving stays possible, and the test's
        // closing update keeps what was changed meanwhile.
        std::vector<View> buttons{
            Button(save, ui::Text::verbatim(L("whatsapp.save"))).buttonStyle(ButtonStyle::borderedProminent).testTag("whatsapp.save"),
            Button(test, ui::Text::verbatim(L("whatsapp.test"))).buttonStyle(ButtonStyle::bordered).disabled(s.testing).testTag("whatsapp.test")};
        if (s.testing) buttons.push_back(ProgressView().scaleEffect(0.5).frame(16, 16));
        adv.push_back(HStack(8, VAlign::center, buttons));
        // The two messages are independent: a save error stays until a later save succeeds, and a
        // test result until the next test ends.
        if (s.saveError) adv.push_back(small(*s.saveError, "#F4505E").testTag("whatsapp.save-error"));
        if (s.testResult) adv.push_back(small(*s.testResult, "#8E939C").testTag("whatsapp.test-result"));
        // Whether the group is open is part of the section's state, so it does not fold up when
        // the section is rebuilt. Its contents are put together in each pass, open or not.
        col.push_back(DisclosureGroup(ui::Text::verbatim(L("whatsapp.advanced")).font(Font::system(11, Weight::medium)),
                                      Binding<bool>([st] { return st.get()->showAdvanced; },
                                                    [update](bool on) { update([&](SectionState& x) { x.showAdvanced = on; }); }),
                                      VStack(6, HAlign::leading, adv).padding(Edges::top, 4))
                          .testTag("whatsapp.advanced"));
    }
    return VStack(6, HAlign::leading, col)
        .frame(FrameLimits{.maxWidth = std::numeric_limits<double>::infinity(), .alignment = Alignment::leading()})
        .testTag("whatsapp.settings");
}

}  // namespace lf
