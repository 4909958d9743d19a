// The mail card (list, empty states, badge, rows opening into the detail and back) and the compose card hosted
// on the virtual clock, with each state rendered to a picture among the test artefacts.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Island/MailComposeView.h"
#include "App/Mail/MailCompose.h"
#include "App/Mail/MailViews.h"
#include "App/Music/MusicTestSupport.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Localization.h"
#include "YarvoKit/PillCatalog.h"
#include "support/StubXdgEmail.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

// ASCII record and unit separators: character 30 opens each message and 31 parts its fields, so
// quotes, commas and spaces in a sender or subject need no escaping.
const std::string RS(1, char(30)), US(1, char(31));

// Builds one message as the listing script prints it: id, account, mailbox, sender, subject, date,
// read flag. The record mark comes first, so rows can be appended straight after the leading
// unread count. Account, mailbox and id return in the row tags, as in mail.row.Work/INBOX/1.
std::string row(int id, std::string sender, std::string subject, std::string date, bool read) {
    return RS + std::to_string(id) + US + "Work" + US + "INBOX" + US + sender + US + subject + US + date + US +
           (read ? "true" : "false");
}

// The controller is built in the constructor body, once the base's state, loop, scripts and apps
// exist to be pointed at. As a member of the derived struct it is also destroyed before them.
struct MailViewsRig : PlayerRig {
    std::unique_ptr<MailController> mail;
    MailViewsRig() {
        MailController::Services s;
        s.state = &state();
        s.loop = &shell.loop;
        s.scripts = &scripts;
        s.apps = &apps;
        mail = std::make_unique<MailController>(s);
    }
    // Hides the base's settle and hands it the controller's own wait, so that script answers are
    // in before a test looks at the card.
    void settle() {
        PlayerRig::settle([this] { mail->waitForScripts(); });
    }
};

View onIsland(View card, double h = 98) {
    return ZStack(Alignment::topLeading(), {ui::Color::hex("#000000"), std::move(card)}).frame(620, h);
}

}  // namespace

TEST(MailViews, ListDetailAndBack) {
    MailViewsRig rig;
    rig.apps.running.insert(MailController::bundleId);
    rig.activate(PillId::mail);
    // Held before the loop first runs, so the first read stays unanswered and the loading text can
    // be checked.
    rig.scripts.hold(true);
    rig.shell.loop.runPending();
    HostedView v(rig.shell.loop, [&] { return onIsland(MailCardView{rig.mail.get()}, 140); }, {620, 140});
    EXPECT_EQ(v.text("mail.empty"), L("Loading…"));
    EXPECT_FALSE(v.has("mail.badge"));
    v.png("mail-card-loading.png");

    // 2026-01-01T00:00:00Z is the loop's start; dates are local, so ages are measured from the parsed dates.
    rig.scripts.answer([](const std::string& s) {
        // Scripts are told apart by a fragment of their source: this one lists messages, "return
        // c" fetches a body, and anything else succeeds with empty text. Changing those fragments
        // in the controller means changing them here.
        if (s.find("set k to") != std::string::npos)
            return ScriptOutcome::success(ScriptDescriptor::text(
                "3" + row(1, "\"Ann Lee\" <ann@example.com>", "Quarterly numbers are in", "2025-12-31T20:00:00", false) +
                row(2, "A sender with a remarkably long display name <long@example.com>", "Lunch?",
                    "2025-12-30T10:00:00", true) +
                row(3, "<bob@example.com>", "", "2025-12-29T10:00:00", false)));
        if (s.find("return c") != std::string::npos)
            return ScriptOutcome::success(ScriptDescriptor::text("Hi,\r\rThe numbers are attached.\r\r\r\rAnn"));
        return ScriptOutcome::success(ScriptDescriptor::text(""));
    });
    // Released only after the answers are installed, so the read that was held gets the list
    // above.
    rig.scripts.hold(false);
    rig.settle();
    v.refresh();
    // The badge shows the number the script printed first, 3, and not a count of the unread rows
    // listed, which are two (ids 1 and 3).
    EXPECT_EQ(v.text("mail.badge"), L("%lld unread", 3LL));
    // Every row shares the sender tag, so the long one is found by the start of its text.
    const Rect sender = [&] {
        for (const auto& f : v.frames)
            if (f.tag == "mail.row.sender" && f.text.rfind("A sender", 0) == 0) return f.frame;
        return Rect{};
    }();
    EXPECT_LE(sender.width, 82.01) << "a long sender is cut at 82 points";
    v.png("mail-card-list.png");

    EXPECT_TRUE(v.click("mail.row.Work/INBOX/1"));
    rig.shell.loop.advance(1);
    rig.settle();
    v.refresh();
    ASSERT_TRUE(v.has("mail.detail"));
    EXPECT_EQ(v.text("mail.detail.sender"), "Ann Lee");
    // Carriage returns become newlines, and a longer run is cut to three: the four before "Ann"
    // come out as three, the two after "Hi," stay two.
    EXPECT_EQ(v.text("mail.detail.preview"), "Hi,\n\nThe numbers are attached.\n\n\nAnn");
    EXPECT_TRUE(v.has("mail.detail.markRead"));
    v.png("mail-card-detail.png");
    EXPECT_TRUE(v.click("mail.detail.markRead"));
    rig.settle();
    EXPECT_FALSE(v.has("mail.detail.markRead")) << "marked read at once";
    // Marking one message read takes the printed count from 3 to 2.
    EXPECT_EQ(rig.mail->unreadCount.get(), 2);
    v.png("mail-card-detail-read.png");
    EXPECT_TRUE(v.click("mail.detail.back"));

    rig.shell.loop.advance(1);
    v.refresh();
    EXPECT_TRUE(v.has("mail.list"));


    // A message with an empty subject keeps the subject line's height in the detail.
    EXPECT_TRUE(v.click("mail.row.Work/INBOX/3"));
    rig.shell.loop.advance(1);
    v.refresh();
    // With no display name, the part of the address before the @ is shown.
    EXPECT_EQ(v.text("mail.detail.sender"), "bob");
    EXPECT_GT(v.frame("mail.detail.subject")->height, 5);
    // A read that no longer holds the opened message shows the list.
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::success(ScriptDescriptor::text("0")); });
    // The answer "0" is a count with no rows after it, so message 3, still open here, is gone from
    // the new list.
    rig.mail->refresh();
    rig.settle();
    v.refresh();
    EXPECT_EQ(v.text("mail.empty"), L("No messages"));
    v.png("mail-card-empty.png");
}

TEST(MailViews, ComposeCardSendsTypedMail) {
    MailViewsRig rig;
    Http http(&rig.shell.loop);
    StubXdgEmail xdgEmail(rig.shell.loop);
    MailComposeServices s;
    s.state = &rig.state();
    s.http = &http;
    s.mailClient = &xdgEmail.client;
    s.center = &rig.center;
    s.loop = &rig.shell.loop;
    // Finds nothing for any key, which steers the send to the mail client.
    s.keychain = [](const std::string&) { return std::optional<std::string>(); };
    rig.state().droppedFile = DroppedFile{"/tmp/quarterly-report-final-v3.pdf", "quarterly-report-final-v3.pdf"};
    HostedView v(rig.shell.loop, [&] { return onIsland(MailView{&rig.state(), &s}, 200); }, {620, 200});
    EXPECT_EQ(v.text("compose.file"), L("mail.with %@", std::string("quarterly-report-final-v3.pdf")));
    v.png("mail-compose-file.png");
    EXPECT_TRUE(v.click("compose.send"));
    // The refused send must not reach the client: the call list checked further down holds just
    // the later one.
    EXPECT_EQ(v.text("compose.status"), L("Missing recipient."));
    v.png("mail-compose-missing.png");

    EXPECT_TRUE(v.click("compose.to"));
    // The click before this puts the focus in the field, which then takes one character at a time.
    for (char c : std::string("bob@example.com")) v.typeCharacter(std::string(1, c));
    EXPECT_TRUE(v.click("compose.send"));
    rig.shell.loop.runUntil([&] { return rig.state().view.get() == IslandView::note; });
    // No Resend key: to the mail client, without the dropped file that is not on disk.
    EXPECT_EQ(xdgEmail.calls(), (std::vector<std::vector<std::string>>{
                                    {"--utf8", "--subject", "quarterly-report-final-v3.pdf", "bob@example.com"}}));

    // A voice draft fills the form when it arrives.
    rig.state().voiceMailDraft = VoiceMailDraft{"ann@example.com", "Plan", "See you at 3"};
    v.refresh();
    v.png("mail-compose-draft.png");
    EXPECT_TRUE(v.click("compose.cancel"));
    // Cancelling also clears the draft from the state.
    EXPECT_EQ(rig.state().voiceMailDraft.get(), std::nullopt);
}
