/*
 * Lays out the compose card and ties it to a MailCompose form that outlives the individual view
 * values. MailView::body() finds or creates the form in the services' slot, observes it together
 * with the app state, and hands its fields to the controls as two-way bindings. Buttons and draft
 * changes call back into the form, whose published values then drive the status row and the button
 * label. Sending itself and the choice of route stay in the form.
 */
#include "App/Island/MailComposeView.h"

#include "App/Mail/MailCompose.h"
#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/EmailClient.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

ui::Color hex(const char* h) {
    return ui::Color::hex(h);
}

}  // namespace

// The fixed label column makes the two text fields start at the same place. Padding, background
// and corner radius match those of the body editor in MailView, so change them together.
View MailField::body(Context&) const {
    return HStack(8, VAlign::center,
                  {
                      // A label wider than its 44 points (Inter runs wider than the system font) overhangs
                      // into the spacing rather than being cut.
                      Text::verbatim(label)
                          .font(Font::system(12.5))
                          .foregroundColor(hex("#80858E"))
                          .lineLimit(1)
                          .fixedSize()
                          .frame(44, std::nullopt, Alignment::leading()),
                      TextField(placeholder, text, TextFieldOptions{.style = TextFieldStyle::plain})
                          .font(Font::system(12.5))
                          .foregroundColor(hex("#F5F6F8"))
                          .testTag(tag),
                  })
        .padding(EdgeInsets{6, 10, 6, 10})
        .background(ui::Color::white().opacity(0.06), RoundedRectangle(10, RoundedCornerStyle::continuous))
        .clipShape(RoundedRectangle(10, RoundedCornerStyle::continuous));
}

View MailView::body(Context& ctx) const {
    ctx.observe(*state);
    const MailComposeServices& shared = services ? *services : MailComposeServices::shared();
    // A reference to the stored pointer, not a copy: assigning to it below is what lets the next
    // body() find the same form with its typed text. The services must therefore come with a slot.
    std::shared_ptr<MailCompose>& slot = *shared.form;
    // A form is bound to one AppState, so a different state pointer calls for a new form, even if
    // the slot is already filled.
    if (!slot || slot->services().state != state) {
        // The island keeps its pages alive from the start, so the card may be made before anything is sent.
        MailComposeServices s = shared;
        s.form.reset();  // the form holds no slot of its own (it would hold itself)
        s.state = state;
        // Fills in only what the caller left null, so supplied services are kept. The optional
        // callbacks stay as they are, because the form checks them before use.
        if (!s.http) s.http = &Http::shared();
        if (!s.mailClient) s.mailClient = &EmailClient::shared();
        if (!s.center) s.center = &NotificationCenter::shared();
        if (!s.loop) s.loop = &MainLoop::shared();
        slot = std::make_shared<MailCompose>(std::move(s));
    }
    // The closures below hold this copy, so the form they act on stays alive even if the slot is
    // given another one meanwhile.
    std::shared_ptr<MailCompose> form = slot;
    ctx.observe(*form);

    // Makes a binding from a pointer to one of the form's string members: reads fetch the current
    // value, and writes assign through the Published member rather than to a copy of the text.
    auto binding = [form](Published<std::string> MailCompose::*field) {
        return Binding<std::string>([form, field] { return ((*form).*field).get(); },
                                    [form, field](std::string v) { ((*form).*field) = std::move(v); });
    };
    const auto& dropped = state->droppedFile.get();
    std::vector<View> header = {Text::verbatim(L("New email")).font(Font::system(12, Weight::semibold))};
    if (dropped)
        header.push_back(Text::verbatim(L("mail.with %@", dropped->name))
                             .font(Font::system(12))
                             .foregroundColor(hex("#8E939C"))
                             .lineLimit(1)
                             .truncationMode(TruncationMode::middle)
                             .testTag("compose.file"));
    // With a dropped file its name is the subject placeholder, which matches what sendMail() falls
    // back to: emptying the subject with report.pdf dropped still sends "report.pdf".
    std::vector<View> rows = {
        HStack(6, VAlign::center, std::move(header)).foregroundColor(hex("#F5F6F8")),
        MailField{"To", "name@example.com", binding(&MailCompose::to), "compose.to"},
        MailField{"Subject", dropped ? dropped->name : "Subject", binding(&MailCompose::subject), "compose.subject"},
        scrollContentBackgroundHidden(TextEditor(binding(&MailCompose::bodyText)))
            .font(Font::system(12.5))
            .foregroundColor(hex("#F5F6F8"))
            .frame(std::nullopt, 44)
            .padding(EdgeInsets{6, 10, 6, 10})
            .background(ui::Color::white().opacity(0.06), RoundedRectangle(10, RoundedCornerStyle::continuous))
            .clipShape(RoundedRectangle(10, RoundedCornerStyle::continuous))
            .testTag("compose.body"),
    };
    // The row exists only while there is a message, so an empty status takes no space in the
    // column.
    if (!form->statusMsg.get().empty())
        rows.push_back(Text::verbatim(form->statusMsg.get())
                           .font(Font::system(11))
                           .foregroundColor(hex("#FF8D97"))
                           .testTag("compose.status"));
    // The button is not disabled during a send; it changes its label and its action does nothing.
    // The label is already localized and so passed as verbatim, while "Cancel" is handed over as a
    // key.
    rows.push_back(HStack(8, VAlign::center,
                          {
                              View(PrimaryButton{form->isSending.get() ? L("Sending…") : L("Send"), true, std::nullopt,
                                                 [form] {
                                                     if (!form->isSending.get()) form->sendMail();
                                                 }})
                                  .testTag("compose.send"),
                              View(SecondaryButton{"Cancel", false, std::nullopt, [form] { form->cancel(); }})
                                  .testTag("compose.cancel"),
                          }));
    return ZStack(Alignment::leading(),
                  {
                      View(CardBackground{}),
                      VStack(6, HAlign::leading, std::move(rows)).padding(EdgeInsets{8, 92, 8, 18}),
                  })
        .onAppear([form] { form->fillFromVoiceDraft(); })
        .onChange<std::optional<VoiceMailDraft>>(
            state->voiceMailDraft.get(),
            [form](const std::optional<VoiceMailDraft>&, const std::optional<VoiceMailDraft>&) {
                // Runs for a new draft as well as for a cleared one. A new draft overwrites
                // recipient, subject and body; a cleared one at most fills an empty subject and
                // leaves the rest as typed.
                form->fillFromVoiceDraft();
            })
        .testTag("compose");
}

}  // namespace lf
