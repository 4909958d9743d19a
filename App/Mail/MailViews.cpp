/*
 * Draws the mail card from the controller's published values: a list of inbox rows, or one opened
 * message. MailCardView remembers the id of the opened message and looks it up again in the
 * current list at each draw, then hands a copy to MailDetailView. Clicks on a row or the back
 * button change that id, while the detail's other buttons call the controller, whose changes come
 * back through observe. The card asks for a refresh when it appears, and the detail asks for its
 * preview.
 */
#include "App/Mail/MailViews.h"

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

using namespace ui;

namespace {

const ui::Color kAccent = ui::Color::hex("#2F8CFF");

ui::Color hex(const char* h) {
    return ui::Color::hex(h);
}

// Opening and closing a message share this spring, so both directions move alike.
Animation openSpring() {
    return Animation::spring(0.28, 0.82, 0);
}

// One row of the list.
struct MailRow {
    // The row owns a copy, so it does not depend on the controller's list, which a fetch can
    // replace.
    MailMessage message;
    std::function<void()> onOpen;

    View body(Context& ctx) const {
        // Hover is kept in the view's state because the row itself is const and is built anew with
        // the list.
        auto hovered = ctx.state(false);
        const bool unread = !message.isRead;
        // Both marks take up the same 5 by 5 frame, so the sender names stay aligned when a
        // message turns read.
        View mark = unread ? View(Circle().fill(kAccent).frame(5, 5))
                           : View(ZStack({Circle().fill(ui::Color::clear()), Circle().stroke(hex("#4D5159"), 1)})
                                      .frame(5, 5));
        // The sender has layout priority up to a width of 82 and the age keeps its full size, so
        // in a narrow row the subject is the text that gets cut. The background tells the states
        // apart by opacity: unread goes from 0.08 to 0.14 under the pointer, read from 0 to 0.05.
        // The rectangular content shape lets the empty part of the row take clicks too.
        View label =
            HStack(5, VAlign::center,
                   {
                       mark.testTag("mail.row.mark"),
                       Text::verbatim(message.senderName())
                           .font(Font::system(11, unread ? Weight::semibold : Weight::regular))
                           .foregroundColor(unread ? hex("#E8E9EC") : hex("#9398A1"))
                           .lineLimit(1)
                           .truncationMode(TruncationMode::tail)
                           .frame(FrameLimits{.maxWidth = 82, .alignment = Alignment::leading()})
                           .layoutPriority(1)
                           .testTag("mail.row.sender"),
                       Text::verbatim(message.timeAgo(Clock::shared().now()))
                           .font(Font::system(10))
                           .foregroundColor(hex("#6B7079"))
                           .fixedSize()
                           .testTag("mail.row.age"),
                       Text::verbatim(message.subject)
                           .font(Font::system(10))
                           .foregroundColor(unread ? hex("#8E939C") : hex("#4D5159"))
                           .lineLimit(1)
                           .truncationMode(TruncationMode::tail),
                       Spacer(0),
                   })
                .padding(EdgeInsets{3, 8, 3, 8})
                .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                .background(RoundedRectangle(5, RoundedCornerStyle::continuous)
                                .fill(unread ? kAccent.opacity(*hovered ? 0.14 : 0.08)
                                             : ui::Color::white().opacity(*hovered ? 0.05 : 0)))
                .contentShape(Rectangle());
        return Button(onOpen, label)
            .buttonStyle(ButtonStyle::plain)
            .onHover([hovered](bool over) { hovered.set(over); })
            .testTag("mail.row." + message.id());
    }
};

}  // namespace

// ---- Detail

View MailDetailView::body(Context& ctx) const {
    // The preview arrives after the first draw; observing the controller brings it, and a changed
    // read mark, onto the screen.
    ctx.observe(*mail);
    // The button closures outlive this call, so they capture the controller's pointer and a copy
    // of the message rather than the view.
    MailController* reader = mail;
    const MailMessage m = message;
    const bool unread = !m.isRead;
    const auto& previews = mail->previews.get();
    auto it = previews.find(m.id());
    // No entry means the preview is still awaited. An empty entry means there is no text to show,
    // and a space is drawn in its place so that the line does not collapse.
    const std::string preview = it == previews.end() ? L("Loading…") : it->second.empty() ? " " : it->second;
    std::vector<View> actions = {
        Button([reader, m] { reader->openInMail(m); },
               Text::verbatim(L("Open in Mail")).font(Font::system(11, Weight::medium)).foregroundColor(kAccent.opacity(0.9)))
            .buttonStyle(ButtonStyle::plain)
            .testTag("mail.detail.open"),
        Button([reader, m] { reader->reply(m); },
               Text::verbatim(L("Reply")).font(Font::system(11, Weight::medium)).foregroundColor(hex("#C5C8CD")))
            .buttonStyle(ButtonStyle::plain)
            .testTag("mail.detail.reply"),
    };
    // markAsRead changes the message in the controller's list; the card then passes on the changed
    // copy and this button is left out.
    if (unread)
        actions.push_back(Button([reader, m] { reader->markAsRead(m); },
                                 Text::verbatim(L("Mark as read"))
                                     .font(Font::system(11, Weight::medium))
                                     .foregroundColor(hex("#8E939C")))
                              .buttonStyle(ButtonStyle::plain)
                              .testTag("mail.detail.markRead"));
    // The subject falls back to a space when empty, which keeps its line and the position of what
    // follows. The preview scrolls inside a fixed height of 28, so a long text does not push the
    // buttons down. The full address appears as help on the sender's name, which may show just a
    // part of it.
    return VStack(4, HAlign::leading,
                  {
                      HStack(6, VAlign::center,
                             {
                                 Button(onClose, Image::systemName("chevron.left")
                                                     .font(Font::system(10, Weight::semibold))
                                                     .foregroundColor(hex("#6B7079"))
                                                     .frame(20, 20)
                                                     .contentShape(Rectangle()))
                                     .buttonStyle(ButtonStyle::plain)
                                     .testTag("mail.detail.back"),
                                 Circle().fill(unread ? kAccent : hex("#4D5159")).frame(6, 6).testTag("mail.detail.dot"),
                                 Text::verbatim(m.senderName())
                                     .font(Font::system(11, Weight::semibold))
                                     .foregroundColor(hex("#F5F6F8"))
                                     .lineLimit(1)
                                     .truncationMode(TruncationMode::tail)
                                     .layoutPriority(1)
                                     .help(m.senderAddress())
                                     .testTag("mail.detail.sender"),
                                 Spacer(2),
                                 Text::verbatim(m.timeAgo(Clock::shared().now()))
                                     .font(Font::system(10))
                                     .foregroundColor(hex("#6B7079"))
                                     .fixedSize(),
                             })
                          .padding(Edges::trailing, 24),
                      Text::verbatim(m.subject.empty() ? " " : m.subject)
                          .font(Font::system(11, Weight::medium))
                          .foregroundColor(hex("#C5C8CD"))
                          .lineLimit(1)
                          .truncationMode(TruncationMode::tail)
                          .testTag("mail.detail.subject"),
                      ScrollView(ScrollAxes::vertical, false,
                                 Text::verbatim(preview)
                                     .font(Font::system(10.5))
                                     .foregroundColor(hex("#9398A1"))
                                     .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                                     .textSelection(true)
                                     .testTag("mail.detail.preview"))
                          .frame(std::nullopt, 28),
                      HStack(12, VAlign::center, std::move(actions)),
                  })
        .padding(EdgeInsets{4, 108, 0, 12})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        // The whole frame takes clicks, so that none on its empty parts reaches the views behind.
        .background(Rectangle().fill(ui::Color::clear()).onTapGesture([] {}))
        .onAppear([reader, m] { reader->loadPreview(m); })
        .testTag("mail.detail");
}

// ---- Card

View MailCardView::body(Context& ctx) const {
    // Redraws the card when a fetch brings new messages or another unread count.
    ctx.observe(*mail);
    MailController* reader = mail;
    // Holds the id and not the message, so that an opened message shows its current read mark
    // after the list changes.
    auto openId = ctx.state(std::optional<std::string>());
    std::optional<MailMessage> open;
    if (*openId)
        for (const auto& m : mail->messages.get())
            if (m.id() == **openId) {
                // A copy is taken, as the detail view and its closures need the message beyond
                // this loop. If the id is no longer in the list, open stays empty and the list is
                // drawn.
                open = m;
                break;
            }
    View content = EmptyView();
    if (open) {
        // The back button clears the id inside withAnimation, so the change from detail to list is
        // animated.
        content = View(MailDetailView{*open,
                                      [openId] { withAnimation(openSpring(), [&] { openId.set(std::nullopt); }); },
                                      reader})
                      .transition(Transition::opacity());
    } else {
        std::vector<View> header = {
            Circle().fill(kAccent).frame(7, 7),
            Text::verbatim("Mail").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
            Text::verbatim(L("Inbox")).font(Font::system(11)).foregroundColor(hex("#8E939C")),
        };
        // The badge is left out both for an unknown count and for zero. The cast gives the
        // argument the type that %lld expects.
        if (const auto& n = mail->unreadCount.get(); n && *n >= 1)
            header.push_back(Text::verbatim(L("%lld unread", (long long)*n))
                                 .font(Font::system(10, Weight::semibold).monospacedDigit())
                                 .foregroundColor(kAccent)
                                 .padding(EdgeInsets{1, 6, 1, 6})
                                 .background(kAccent.opacity(0.14), Capsule(RoundedCornerStyle::continuous))
                                 .clipShape(Capsule(RoundedCornerStyle::continuous))
                                 .testTag("mail.badge"));
        header.push_back(Spacer(2));
        View below = EmptyView();
        // An empty list has two meanings, told apart by loaded: a fetch has succeeded and found
        // nothing, or none has succeeded yet.
        if (mail->messages.get().empty()) {
            below = Text::verbatim(mail->loaded.get() ? L("No messages") : L("Loading…"))
                        .font(Font::system(11))
                        .foregroundColor(hex("#6B7079"))
                        .padding(EdgeInsets{8, 116, 0, 0})
                        .testTag("mail.empty");
        } else {
            // Each closure captures the id by value, because m refers to an element of a list that
            // may be replaced before the click. The same id identifies the row, so its hover state
            // follows the message when newer mail moves it down.
            std::vector<View> rows;
            for (const auto& m : mail->messages.get())
                rows.push_back(View(MailRow{m, [openId, id = m.id()] {
                                                withAnimation(openSpring(), [&] { openId.set(id); });
                                            }})
                                   .id(m.id()));
            below = ScrollView(ScrollAxes::vertical, false, VStack(3, HAlign::leading, std::move(rows)))
                        .padding(EdgeInsets{5, 108, 0, 12});
        }
        content = VStack(0, HAlign::leading,
                         {
                             HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 36}),
                             below,
                         })
                      .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                      .padding(Edges::top, 4)
                      .transition(Transition::opacity())
                      .testTag("mail.list");
    }
    // A card that appears within 15 seconds of the last fetch shows what is there; later than
    // that, it starts a new fetch without waiting for the timer.
    return ZStack(Alignment::topLeading(), {content}).onAppear([reader] { reader->refreshIfStale(); });
}

}  // namespace lf
