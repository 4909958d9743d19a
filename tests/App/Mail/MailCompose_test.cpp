// The compose card's form and sending: Resend requests against a loopback server (body, headers, attachment,
// statuses), the Mail script with escaping for drafts and when no key is stored, and what a send, a failure and
// Cancel do to the island.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "App/Mail/MailCompose.h"
#include "App/Music/MusicTestSupport.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Services/EmailClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/StubXdgEmail.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

// Drives the compose form down both of its ways out, the Resend request and the desktop's mail
// client, and checks what the island shows afterwards. The rig wires a MailCompose to a loopback
// server, a stubbed xdg-email, a map in place of the keyring, and lists that collect sounds,
// emotes and printed lines. A test fills the state and the form, calls sendMail() and lets
// waitSent() run the loop until the result is in, then compares. Handlers run off the test's
// thread, so requests sits behind a mutex and status is atomic. The form is the last member, so it
// is destroyed before the services it was given.
struct ComposeRig : PlayerRig {
    Http http{&shell.loop};
    StubXdgEmail client{shell.loop};
    std::mutex mutex;
    std::vector<httplib::Request> requests;
    std::atomic<int> status{200};
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    std::map<std::string, std::string> keys;
    std::vector<std::string> sounds, printed;
    std::vector<BotEmote> emotes;
    int collapses = 0;
    Subscription emoteWatch, collapseWatch;
    std::unique_ptr<MailCompose> compose;

    ComposeRig() {
        // The request is stored before the answer is written, so once the form has its answer the
        // request is already in the list.
        server.server().Post("/emails", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.push_back(req);
            res.status = status.load();
            res.set_content("{\"id\":\"e1\"}", "application/json");
        });
        server.start();
        // The override belongs to the Http class, not to this rig's http object. It would outlast
        // the rig, which is why the destructor clears it.
        Http::setHostOverride(kResendAPIBase, server.baseUrl());
        emoteWatch = center.observe<BotEmote>(IslandNotification::triggerEmote,
                                              [this](const BotEmote& e) { emotes.push_back(e); });
        collapseWatch = center.addObserver(IslandNotification::islandCollapse, [this](const std::any&) { ++collapses; });
        MailComposeServices s;
        s.state = &state();
        s.http = &http;
        s.mailClient = &client.client;
        s.center = &center;
        s.loop = &shell.loop;
        // Looks in keys at the moment of the call, so a test can add or clear keys after the form
        // is built. A missing item comes back as nullopt rather than as an empty string.
        s.keychain = [this](const std::string& item) -> std::optional<std::string> {
            auto it = keys.find(item);
            if (it == keys.end()) return std::nullopt;
            return it->second;
        };
        s.playSound = [this](const std::string& name) { sounds.push_back(name); };
        s.print = [this](const std::string& line) { printed.push_back(line); };
        compose = std::make_unique<MailCompose>(s);
    }
    ~ComposeRig() { Http::clearHostOverrides(); }
    // sendMail() raises isSending before it returns, and it falls again when the send is over. A
    // send refused by the checks does not raise it, so tests of refusals look at isSending
    // directly instead of waiting.
    void waitSent() { EXPECT_TRUE(shell.loop.runUntil([this] { return !compose->isSending.get(); })); }
    size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

}  // namespace

// One send is checked in full detail, then the same form sends again with other statuses and with
// no server behind the address. The recipient stays in the form after a success, so the later
// sends do not set it again.
TEST(MailCompose, ResendRequestBodyHeadersAndStatuses) {
    ComposeRig rig;
    TempDir dir;
    // The length is given because the fourth byte is a NUL, which would otherwise end the string:
    // 3 letters, 3 raw bytes and 4 letters make 10. The literal is split because the "da" of
    // "data" would be read as further hex digits of \xFF.
    const std::string bytes("PDF\0\x01\xFF" "data", 10);
    ASSERT_FALSE(writeFileAtomically(dir.path() / "report.pdf", bytes));
    rig.keys = {{"resend-api-key", "re_secret"}, {"resend-from", "me@example.com"}};
    // The location is a file URL here; other tests give a plain path, and the form has to attach
    // the file from either.
    rig.state().droppedFile = DroppedFile{"file://" + (dir.path() / "report.pdf").string(), "report.pdf"};
    rig.compose->to = "  Bob <bob@example.com>";
    rig.compose->bodyText = "";
    rig.compose->sendMail();
    EXPECT_TRUE(rig.compose->isSending.get());
    rig.waitSent();
    ASSERT_EQ(rig.requestCount(), 1u);
    const httplib::Request& req = rig.requests[0];
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer re_secret");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    nlohmann::json body = nlohmann::json::parse(req.body);
    EXPECT_EQ(body["from"], "me@example.com");
    EXPECT_EQ(body["to"], nlohmann::json::array({"  Bob <bob@example.com>"})) << "the recipient as typed";
    EXPECT_EQ(body["subject"], "report.pdf") << "an empty subject takes the file's name";
    EXPECT_EQ(body["text"], " ") << "an empty body goes as one space";
    ASSERT_EQ(body["attachments"].size(), 1u);
    EXPECT_EQ(body["attachments"][0]["filename"], "report.pdf");
    // The ten bytes in base64: "PDF" gives UERG, 00 01 FF gives AAH/, "dat" gives ZGF0 and the
    // last "a" gives YQ==. A NUL or a high byte lost on the way would change the second group.
    EXPECT_EQ(body["attachments"][0]["content"], "UERGAAH/ZGF0YQ==");
    EXPECT_EQ(rig.compose->subject.get(), "") << "the form keeps its empty subject";
    EXPECT_EQ(rig.state().view.get(), IslandView::note);
    // Three spaces in a row: one from the sentence and two from the recipient, which is not
    // trimmed here either.
    EXPECT_EQ(rig.state().noteMessage.get(), "Email sent to   Bob <bob@example.com>.");
    EXPECT_EQ(rig.sounds, (std::vector<std::string>{"send"}));
    EXPECT_EQ(rig.emotes, (std::vector<BotEmote>{BotEmote::wink}));
    EXPECT_EQ(rig.collapses, 0);
    rig.shell.loop.advance(2);
    EXPECT_EQ(rig.collapses, 1) << "the island collapses 2 s later";
    EXPECT_EQ(rig.scripts.count(), 0u);

    // A file gone before sending: no "attachments" key. Statuses: 200 and 201 send; others fail with the line.
    std::filesystem::remove(dir.path() / "report.pdf");
    // 202 is in the table because it is a success by HTTP's rules and still counts as a failure
    // for the form.
    struct S {
        int status;
        bool sent;
    } statuses[] = {{201, true}, {202, false}, {400, false}};
    for (const S& s : statuses) {
        rig.status = s.status;
        // The send before may have turned the island to the note. Starting from the mail view
        // makes the check below tell a send that reports from one that stays on the card.
        rig.state().view = IslandView::mail;
        rig.compose->subject = "Hi";
        rig.compose->sendMail();
        rig.waitSent();
        const httplib::Request last = rig.requests.back();
        EXPECT_FALSE(nlohmann::json::parse(last.body).contains("attachments"));
        EXPECT_EQ(rig.state().view.get() == IslandView::note, s.sent) << s.status;
        if (s.sent) {
            EXPECT_EQ(rig.compose->statusMsg.get(), "");
        } else {
            EXPECT_EQ(rig.compose->statusMsg.get(), "Resend error \u2014 check API key & sender.");
            // The printed line carries the status, while the card shows the same sentence for
            // every failing status in the table.
            EXPECT_EQ(rig.printed.back(), "[Resend] HTTP " + std::to_string(s.status));
        }
    }
    // One line from 202 and one from 400; the sends answered with 200 and 201 print nothing.
    EXPECT_EQ(rig.printed.size(), 2u);

    // A server that does not answer: the send fails without a status line.
    rig.http.setHostOverride(kResendAPIBase, "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()));
    // Without an answer there is no HTTP status to print, so printed keeps its two lines while the
    // card still shows the error.
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Resend error \u2014 check API key & sender.");
    EXPECT_EQ(rig.printed.size(), 2u);
}

// Walks through the checks in order, then through the mail client's route with one form whose
// draft, file and keys change from step to step. Later steps depend on what earlier ones left
// behind, so they cannot be reordered freely.
TEST(MailCompose, ChecksBeforeSendingAndTheMailPath) {
    ComposeRig rig;
    rig.compose->sendMail();
    EXPECT_EQ(rig.compose->statusMsg.get(), L("Missing recipient."));
    EXPECT_FALSE(rig.compose->isSending.get());

    // A key without a sender address is refused instead of falling back to the mail client, which
    // is used when there is no key at all.
    rig.keys = {{"resend-api-key", "re_secret"}};
    rig.compose->to = "bob@example.com";
    rig.compose->sendMail();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Set sender address in Settings.");
    EXPECT_FALSE(rig.compose->isSending.get());

    // A voice draft always goes to the mail client, even with a key: xdg-email gets every text as one argument of
    // its own, untouched, the address last.
    rig.keys["resend-from"] = "me@example.com";
    // Quotes, a line break, a backslash and shell syntax in one body: if the text passed through a
    // shell or were escaped on the way, the argument compared below would differ.
    rig.state().voiceMailDraft = VoiceMailDraft{"bob@example.com", "", "Hi \"Bob\"\nC:\\temp $(id) `x`"};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "");
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.requestCount(), 0u);
    // The subject is "File" because the draft has none and no file has been dropped. With a file,
    // its name is used, as in the third call further down.
    EXPECT_EQ(rig.client.calls(), (std::vector<std::vector<std::string>>{
                                      {"--utf8", "--subject", "File", "--body", "Hi \"Bob\"\nC:\\temp $(id) `x`",
                                       "bob@example.com"}}));
    EXPECT_EQ(rig.state().voiceMailDraft.get(), std::nullopt) << "a handed-over draft is cleared";
    EXPECT_EQ(rig.state().view.get(), IslandView::note);
    EXPECT_EQ(rig.state().noteMessage.get(), "Email to bob@example.com is open in your mail client.");

    // A voice draft with the file found for it: attached by its path.
    TempDir dir;
    const fs::path file = dir.path() / "a\"b report.txt";
    ASSERT_FALSE(writeFileAtomically(file, "x"));
    rig.state().droppedFile = DroppedFile{file.string(), "a\"b report.txt"};
    // The address begins with a dash, so as a bare last argument it would look like an option. It
    // is expected behind --to instead.
    rig.state().voiceMailDraft = VoiceMailDraft{"-x@example.com", "Numbers", "See attached"};
    rig.compose->fillFromVoiceDraft();
    rig.compose->sendMail();
    rig.waitSent();
    ASSERT_EQ(rig.client.calls().size(), 2u);
    EXPECT_EQ(rig.client.calls()[1], (std::vector<std::string>{"--utf8", "--subject", "Numbers", "--body",
                                                               "See attached", "--attach", file.string(), "--to",
                                                               "-x@example.com"}));

    // The desktop has no mail client: xdg-email's answer shows, the draft and the form stay.
    rig.state().voiceMailDraft = VoiceMailDraft{"bob@example.com", "", ""};
    rig.compose->fillFromVoiceDraft();
    // From here on the stub exits with 3. The form answers with a sentence of its own for that
    // code and does not show xdg-email's text.
    rig.client.answer(3, "xdg-email: no method available for opening 'mailto:bob@example.com'");
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "No mail client is set up on this desktop to open mailto: links.");
    EXPECT_TRUE(rig.state().voiceMailDraft.get().has_value());
    EXPECT_EQ(rig.compose->to.get(), "bob@example.com");
    EXPECT_EQ(rig.client.calls().back(), (std::vector<std::string>{"--utf8", "--subject", "a\"b report.txt",
                                                                   "--attach", file.string(), "bob@example.com"}))
        << "an empty body is left out (xdg-email refuses an empty value)";
    // For code 4 xdg-email's own text is shown, without its "xdg-email: " prefix and the line
    // break at the end.
    rig.client.answer(4, "xdg-email: mail client crashed\n");
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "The mail client could not be opened: mail client crashed");

    // A file deleted before sending is left out.
    fs::remove(file);
    rig.client.answer(0, "");
    // The draft survived both failures, so this send still takes the mail client's route although
    // key and sender are stored. The missing file drops --attach, but its name remains the
    // subject.
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.client.calls().back(),
              (std::vector<std::string>{"--utf8", "--subject", "a\"b report.txt", "bob@example.com"}));

    // Without a key the form goes to the mail client too.
    rig.keys.clear();
    rig.state().voiceMailDraft = std::nullopt;
    // The earlier successes left this very sentence in the note. Emptying it first means the check
    // below can be met by this send alone.
    rig.state().noteMessage = "";
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.requestCount(), 0u);
    // Six runs so far: two drafts handed over, two failures, the deleted file and this one without
    // a key.
    EXPECT_EQ(rig.client.calls().size(), 6u);
    EXPECT_EQ(rig.state().noteMessage.get(), "Email to bob@example.com is open in your mail client.");

    // No portal and no xdg-email: said plainly, nothing pretends to be sent.
    {
        // For this block PATH names just the temporary directory, whose one file has been deleted,
        // so no xdg-email can be found there.
        ScopedEnv path("PATH", dir.path().string());
        EXPECT_EQ(rig.client.client.route(), EmailRoute::none);
        rig.state().noteMessage = "";
        rig.compose->sendMail();
        rig.waitSent();
        EXPECT_EQ(rig.compose->statusMsg.get(),
                  "No mail client found on this desktop (neither the desktop portal nor xdg-email is there).");
        EXPECT_EQ(rig.state().noteMessage.get(), "");
    }
}

TEST(MailCompose, FillingAndCancel) {
    ComposeRig rig;
    // The file need not exist, since filling the form uses its name and does not read it.
    rig.state().droppedFile = DroppedFile{"/tmp/x.png", "x.png"};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "x.png");
    rig.compose->subject = "Typed";
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "Typed") << "a subject already typed stays";

    rig.compose->statusMsg = "old";
    // A draft wins over what is in the form: unlike the file's name, its subject replaces the
    // typed one, and an old status message goes too.
    rig.state().voiceMailDraft = VoiceMailDraft{"a@b.c", "Plan", "Body"};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->to.get(), "a@b.c");
    EXPECT_EQ(rig.compose->subject.get(), "Plan");
    EXPECT_EQ(rig.compose->bodyText.get(), "Body");
    EXPECT_EQ(rig.compose->statusMsg.get(), "");

    // Cancel with a draft: draft and file cleared, the island collapses at once.
    rig.compose->cancel();
    EXPECT_EQ(rig.state().voiceMailDraft.get(), std::nullopt);
    EXPECT_EQ(rig.state().droppedFile.get(), std::nullopt);
    EXPECT_EQ(rig.collapses, 1);
    // Without one: back to the choice page, the file kept.
    rig.state().droppedFile = DroppedFile{"/tmp/x.png", "x.png"};
    // This cancel collapses nothing, so the counter stays at 1 from the cancel before.
    rig.compose->cancel();
    EXPECT_EQ(rig.state().view.get(), IslandView::choose);
    EXPECT_TRUE(rig.state().droppedFile.get().has_value());
    EXPECT_EQ(rig.collapses, 1);
}

// A form destroyed while its main loop runs stops its send in flight: the answer changes nothing.
TEST(MailCompose, AFormDestroyedMidSendLeavesTheIslandAlone) {
    ComposeRig rig;
    rig.keys = {{"resend-api-key", "re_secret"}, {"resend-from", "me@example.com"}};
    rig.compose->to = "bob@example.com";
    rig.compose->sendMail();
    ASSERT_TRUE(rig.compose->isSending.get());
    // Destroyed after the send has begun and before the loop has run again, so the answer can only
    // arrive once the form is gone.
    rig.compose.reset();
    // The request may still go out; its answer must change nothing.
    rig.shell.loop.runUntil([&] { return rig.requestCount() > 0; }, 2);
    // Real time for the server's answer to come back. The loop then runs what is waiting, and
    // three seconds of loop time pass the two-second delay after which a successful send collapses
    // the island.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.shell.loop.runPending();
    rig.shell.loop.advance(3);
    EXPECT_EQ(rig.collapses, 0) << "a cancelled send neither reports nor collapses the island";
    EXPECT_EQ(rig.sounds, std::vector<std::string>{});
}
