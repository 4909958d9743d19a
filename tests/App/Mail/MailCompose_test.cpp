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
#include "Platform/Foundation/WorkerPool.h"
#include "support/LoopbackHttpServer.h"

using namespace lf;
using namespace lf::test;

namespace {

struct ComposeRig : PlayerRig {
    Http http{&shell.loop};
    WorkerPool workers{2};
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
        server.server().Post("/emails", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.push_back(req);
            res.status = status.load();
            res.set_content("{\"id\":\"e1\"}", "application/json");
        });
        server.start();
        Http::setHostOverride(kResendAPIBase, server.baseUrl());
        emoteWatch = center.observe<BotEmote>(IslandNotification::triggerEmote,
                                              [this](const BotEmote& e) { emotes.push_back(e); });
        collapseWatch = center.addObserver(IslandNotification::islandCollapse, [this](const std::any&) { ++collapses; });
        MailComposeServices s;
        s.state = &state();
        s.http = &http;
        s.scripts = &scripts;
        s.workers = &workers;
        s.center = &center;
        s.loop = &shell.loop;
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
    void waitSent() { EXPECT_TRUE(shell.loop.runUntil([this] { return !compose->isSending.get(); })); }
    size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

}  // namespace

TEST(MailCompose, ResendRequestBodyHeadersAndStatuses) {
    ComposeRig rig;
    TempDir dir;
    const std::string bytes("PDF\0\x01\xFF" "data", 10);
    ASSERT_FALSE(writeFileAtomically(dir.path() / "report.pdf", bytes));
    rig.keys = {{"resend-api-key", "re_secret"}, {"resend-from", "me@example.com"}};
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
    EXPECT_EQ(body["attachments"][0]["content"], "UERGAAH/ZGF0YQ==");
    EXPECT_EQ(rig.compose->subject.get(), "") << "the form keeps its empty subject";
    EXPECT_EQ(rig.state().view.get(), IslandView::note);
    EXPECT_EQ(rig.state().noteMessage.get(), "Email sent to   Bob <bob@example.com>.");
    EXPECT_EQ(rig.sounds, (std::vector<std::string>{"send"}));
    EXPECT_EQ(rig.emotes, (std::vector<BotEmote>{BotEmote::wink}));
    EXPECT_EQ(rig.collapses, 0);
    rig.shell.loop.advance(2);
    EXPECT_EQ(rig.collapses, 1) << "the island collapses 2 s later";
    EXPECT_EQ(rig.scripts.count(), 0u);

    // A file gone before sending: no "attachments" key. Statuses: 200 and 201 send; others fail with the line.
    std::filesystem::remove(dir.path() / "report.pdf");
    struct S {
        int status;
        bool sent;
    } statuses[] = {{201, true}, {202, false}, {400, false}};
    for (const S& s : statuses) {
        rig.status = s.status;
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
            EXPECT_EQ(rig.printed.back(), "[Resend] HTTP " + std::to_string(s.status));
        }
    }
    EXPECT_EQ(rig.printed.size(), 2u);

    // A server that does not answer: the send fails without a status line.
    rig.http.setHostOverride(kResendAPIBase, "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()));
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Resend error \u2014 check API key & sender.");
    EXPECT_EQ(rig.printed.size(), 2u);
}

TEST(MailCompose, ChecksBeforeSendingAndTheMailPath) {
    ComposeRig rig;
    rig.compose->sendMail();
    EXPECT_EQ(rig.compose->statusMsg.get(), L("Missing recipient."));
    EXPECT_FALSE(rig.compose->isSending.get());

    rig.keys = {{"resend-api-key", "re_secret"}};
    rig.compose->to = "bob@example.com";
    rig.compose->sendMail();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Set sender address in Settings.");
    EXPECT_FALSE(rig.compose->isSending.get());

    // A voice draft always goes through Mail, even with a key; the script escapes every text.
    rig.keys["resend-from"] = "me@example.com";
    rig.state().voiceMailDraft = VoiceMailDraft{"bob@example.com", "", "Hi \"Bob\"\nC:\\temp"};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "");
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.requestCount(), 0u);
    ASSERT_EQ(rig.scripts.count(), 1u);
    EXPECT_EQ(rig.scripts.sent()[0],
              "tell application \"Mail\"\n"
              "    set m to make new outgoing message with properties {subject:\"File\", visible:false}\n"
              "    set content of m to \"Hi \\\"Bob\\\"\" & linefeed & \"C:\\\\temp\" & return & return\n"
              "    tell m\n"
              "        make new to recipient at end of to recipients with properties {address:\"bob@example.com\"}\n"
              "    end tell\n"
              "    delay 1\n"
              "    send m\n"
              "end tell");
    EXPECT_EQ(rig.state().voiceMailDraft.get(), std::nullopt) << "a sent draft is cleared";
    EXPECT_EQ(rig.state().view.get(), IslandView::note);

    // Mail reports an error: its message shows, the draft stays.
    TempDir dir;
    ASSERT_FALSE(writeFileAtomically(dir.path() / "a\"b.txt", "x"));
    rig.state().droppedFile = DroppedFile{(dir.path() / "a\"b.txt").string(), "a\"b.txt"};
    rig.state().voiceMailDraft = VoiceMailDraft{"bob@example.com", "", ""};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "a\"b.txt");
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(-1700, "Can't make that"); });
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Mail error: Can't make that");
    EXPECT_TRUE(rig.state().voiceMailDraft.get().has_value());
    const std::string script = rig.scripts.sent().back();
    EXPECT_NE(script.find("    set content of m to \"\" & return & return\n"), std::string::npos) << script;
    EXPECT_NE(script.find("        make new attachment with properties {file name:(POSIX file \"" +
                          (dir.path()).string() + "/a\\\"b.txt\")} at after the last paragraph of content\n"),
              std::string::npos)
        << script;
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(std::nullopt); });
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.compose->statusMsg.get(), "Mail error: unknown");

    // Without a key the form goes through Mail too.
    rig.keys.clear();
    rig.state().voiceMailDraft = std::nullopt;
    rig.scripts.answer(nullptr);
    rig.compose->sendMail();
    rig.waitSent();
    EXPECT_EQ(rig.requestCount(), 0u);
    EXPECT_EQ(rig.state().noteMessage.get(), "Email sent to bob@example.com.");
}

TEST(MailCompose, FillingAndCancel) {
    ComposeRig rig;
    rig.state().droppedFile = DroppedFile{"/tmp/x.png", "x.png"};
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "x.png");
    rig.compose->subject = "Typed";
    rig.compose->fillFromVoiceDraft();
    EXPECT_EQ(rig.compose->subject.get(), "Typed") << "a subject already typed stays";

    rig.compose->statusMsg = "old";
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
    rig.compose.reset();
    // The request may still go out; its answer must change nothing.
    rig.shell.loop.runUntil([&] { return rig.requestCount() > 0; }, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.shell.loop.runPending();
    rig.shell.loop.advance(3);
    EXPECT_EQ(rig.collapses, 0) << "a cancelled send neither reports nor collapses the island";
    EXPECT_EQ(rig.sounds, std::vector<std::string>{});
}
