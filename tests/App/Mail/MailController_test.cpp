// The mail reader against a scripted Mail: the inbox text's parser, sender names, addresses and ages, the read with
// its sort, cut and guards, polling as the pill and Mail come and go, previews, read marks and the per-message
// scripts with their escaping.
#include <gtest/gtest.h>

#include "App/Mail/MailController.h"
#include "App/Music/MusicTestSupport.h"
#include "Platform/Foundation/Localization.h"
#include "support/ScopedTimeZone.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// Feeds the mail reader scripted inbox texts and checks the list, unread count, previews and
// scripts that come of them. The text opens with the unread count, then each record starts with RS
// and has its fields parted by US; record() and row() build it in that form. MailRig sets up the
// apps and script answers first, makes the controller with make(), and turns the pill on to start
// reading. After each step that may run a script, settle() waits for it and lets the loop take in
// the result. The number of scripts run is the main evidence, so a test's later totals include its
// earlier steps.
const std::string RS(1, char(30)), US(1, char(31));

// RS goes in front even of the first record, which is what parts it from the count. US goes
// between fields, so n fields have n - 1 of them and an empty last field still counts.
std::string record(std::vector<std::string> fields) {
    std::string out = RS;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? US : "") + fields[i];
    return out;
}

// The seven fields in the order the parser expects: id, account, mailbox, sender, subject, date
// and read flag. A message's id() is made of account, mailbox and number, for example
// "Work/INBOX/1".
std::string row(int id, std::string account, std::string date, bool read = false, std::string sender = "Ann <a@x.io>") {
    return record({std::to_string(id), account, "INBOX", sender, "Subject " + std::to_string(id), date,
                   read ? "true" : "false"});
}

struct MailRig : PlayerRig {
    std::unique_ptr<MailController> mail;
    // Kept apart from construction so that a test can first say which apps run and what the
    // scripts answer.
    void make() {
        MailController::Services s;
        s.state = &state();
        s.loop = &shell.loop;
        s.scripts = &scripts;
        s.apps = &apps;
        mail = std::make_unique<MailController>(s);
    }
    // Hides the base's settle() and hands it a wait for the controller's scripts, so their results
    // are in when it returns.
    void settle() {
        PlayerRig::settle([this] { mail->waitForScripts(); });
    }
};

}  // namespace

TEST(MailController, ParsesTheInboxText) {
    ScopedTimeZone zone("Europe/Paris");
    // Eight records go in and four come out. The third has six fields, "4 " and "x" are not plain
    // numbers, and the second Work/1 is a duplicate. Home/1 stays because the account is part of
    // the id, and the record with eight fields stays although it has one too many.
    auto [count, list] = MailController::parseList(
        " 7\t" + row(1, "Work", "2026-01-02T10:00:00") + record({"2", "Work", "INBOX", "", "", "", "true"}) +
        record({"3", "Work", "INBOX", "s", "six fields", "2026-01-02T10:00:00"}) +
        record({"4 ", "Work", "INBOX", "s", "id with a space", "", "false"}) +
        record({"x", "Work", "INBOX", "s", "id not a number", "", "false"}) + row(1, "Work", "2026-01-03T10:00:00") +
        row(1, "Home", "2026-01-03T10:00:00", true) + record({"5", "Work", "Inbox", "s", "extra", "", "TRUE", "8"}));
    EXPECT_EQ(count, 7);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id(), "Work/INBOX/1");
    EXPECT_EQ(list[0].subject, "Subject 1") << "the first of two records with one id stays";
    // Ten o'clock in Paris in January is 09:00 UTC. The fixed zone keeps the expected number the
    // same on a machine set to another one.
    EXPECT_DOUBLE_EQ(list[0].date, 1'767'344'400) << "local time, Paris";
    EXPECT_FALSE(list[0].isRead);
    EXPECT_EQ(list[1].id(), "Work/INBOX/2");
    // An empty date does not drop the message; it gets the earliest date instead.
    EXPECT_DOUBLE_EQ(list[1].date, MailMessage::distantPast);
    EXPECT_TRUE(list[1].isRead);
    EXPECT_EQ(list[2].id(), "Home/INBOX/1");
    EXPECT_FALSE(list[3].isRead) << "only \"true\" reads as read";

    // The count is read even with no records behind it. A sign is accepted and a negative number
    // is kept as it is, while text that is no number gives no count rather than 0. A lone RS opens
    // an empty record, which makes no row.
    struct C {
        std::string text;
        std::optional<int64_t> count;
        size_t rows;
    } cases[] = {{"7", 7, 0}, {"", std::nullopt, 0}, {"+3", 3, 0}, {"-2", -2, 0}, {"many", std::nullopt, 0},
                 {"1" + RS, 1, 0}};
    for (const C& c : cases) {
        auto [n, rows] = MailController::parseList(c.text);
        EXPECT_EQ(n, c.count) << c.text;
        EXPECT_EQ(rows.size(), c.rows) << c.text;
    }
}

TEST(MailController, SenderNamesAddressesAndAges) {
    struct S {
        const char* sender;
        const char* name;
        const char* address;
    } senders[] = {
        {"\"Ann Lee\" <ann@x.io>", "Ann Lee", "ann@x.io"},
        {"<ann@x.io>", "ann", "ann@x.io"},
        {"  ann@x.io  ", "ann", "ann@x.io"},
        {"", "", ""},
        {"<>", "", ""},
        {"Bob <bob@y.io> <c@z>", "Bob", "bob@y.io> <c@z"},
        {"Ann <a@x", "Ann", "Ann <a@x"},
        {"@@", "@@", "@@"},
    };
    for (const S& s : senders) {
        MailMessage m;
        m.sender = s.sender;
        EXPECT_EQ(m.senderName(), s.name) << s.sender;
        EXPECT_EQ(m.senderAddress(), s.address) << s.sender;
    }
    const double now = 1'767'225'600;
    // Both sides of each step: ages are rounded down, so 3599 s is 59m and 86399 s is 23h. A date
    // in the future, here 30 s ahead, reads as now.
    struct A {
        double age;
        std::string text;
    } ages[] = {{-30, L("mail.now")}, {59, L("mail.now")}, {60, "1m"},       {3599, "59m"},
                {3600, "1h"},         {86399, "23h"},       {86400, "1d"}};
    for (const A& a : ages) {
        MailMessage m;
        m.date = now - a.age;
        EXPECT_EQ(m.timeAgo(now), a.text) << a.age;
    }
    MailMessage undated;
    // Days are the largest unit, so a message without a date shows a very large number of them.
    EXPECT_EQ(undated.timeAgo(now), std::to_string(int64_t((now - MailMessage::distantPast) / 86400)) + "d");
}

TEST(MailController, PerMessageScriptsEscapeNames) {
    MailMessage m;
    m.messageId = 42;
    m.account = "Work \"main\"";
    // This string and the mailbox hold a quote and a backslash, the two characters that would end
    // or alter a quoted string in the script. Each must come out with a backslash before it; the
    // number 42 goes in without quotes.
    m.mailbox = R"(In\box)";
    EXPECT_EQ(MailController::messageScript(m, MailController::Action::markRead),
              "tell application id \"com.apple.mail\"\n"
              "    set mb to mailbox \"In\\\\box\" of account \"Work \\\"main\\\"\"\n"
              "    set m to first message of mb whose id is 42\n"
              "    set read status of m to true\n"
              "end tell");
    EXPECT_NE(MailController::messageScript(m, MailController::Action::reply)
                  .find("    reply m with opening window\n    activate\nend tell"),
              std::string::npos);
    EXPECT_NE(MailController::messageScript(m, MailController::Action::preview)
                  .find("    if (length of c) > 1200 then set c to text 1 thru 1200 of c\n    return c\nend tell"),
              std::string::npos);
    const std::string inbox = MailController::inboxScript(12);
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the script begins.
    EXPECT_EQ(inbox.rfind("tell application id \"com.apple.mail\"\n", 0), 0u);
    EXPECT_NE(inbox.find("set k to 12\n"), std::string::npos);

    // Carriage returns count as line breaks, the object replacement character (EF BF BC) goes, and
    // the ends are trimmed. Three breaks become two in a single pass: the four after "Hi" leave
    // three, and the six after "there" leave four.
    EXPECT_EQ(MailController::cleanPreview("\r\n Hi\r\r\r\rthere\xEF\xBF\xBC\n\n\n\n\n\nend \n"),
              "Hi\n\n\nthere\n\n\n\nend");
}

TEST(MailController, ReadsSortCutAndKeepDataOnFailure) {
    MailRig rig;
    rig.apps.running.insert(MailController::bundleId);
    std::string text = "5";
    // Three accounts of twelve: the twelve newest of 36, newest first; equal dates keep the text's order.
    for (const char* account : {"A", "B", "C"})
        for (int i = 1; i <= 12; ++i) {
            char date[32];
            // Account B's mails are an hour later than those of A and C on the same day. Each day
            // therefore gives B first and then a tie between A and C, which the text's order
            // settles.
            std::snprintf(date, sizeof date, "2026-01-%02dT%02d:00:00", i, account[0] == 'B' ? 9 : 8);
            text += row(i, account, date);
        }
    rig.scripts.answer([&](const std::string&) { return ScriptOutcome::success(ScriptDescriptor::text(text)); });
    rig.make();
    rig.activate(PillId::mail);
    rig.settle();
    EXPECT_TRUE(rig.mail->isPolling());
    ASSERT_EQ(rig.mail->messages.get().size(), 12u);
    std::vector<std::string> ids;
    for (const auto& m : rig.mail->messages.get()) ids.push_back(m.id());
    EXPECT_EQ(ids[0], "B/INBOX/12");
    EXPECT_EQ(ids[1], "A/INBOX/12");
    EXPECT_EQ(ids[2], "C/INBOX/12");
    EXPECT_EQ(ids[3], "B/INBOX/11");
    // The number comes from the head of the text, not from counting the rows, all 36 of which are
    // unread.
    EXPECT_EQ(rig.mail->unreadCount.get(), 5);
    EXPECT_TRUE(rig.mail->loaded.get());

    // Within 15 s no stale read; after it, one; a failing read keeps everything.
    rig.mail->refreshIfStale();
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 1u);
    // Past the 15 s limit but well before the minute's poll, so the second script can only come
    // from refreshIfStale().
    rig.shell.loop.advance(16);
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(1, "the mail program is gone"); });
    rig.mail->refreshIfStale();
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 2u);
    EXPECT_EQ(rig.mail->messages.get().size(), 12u);
    EXPECT_EQ(rig.mail->unreadCount.get(), 5);

    // A second read while one is in flight does nothing.
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::success(ScriptDescriptor::text("2")); });
    // Holding the scripts keeps the first read in flight while the second is asked for. Without it
    // the first could finish early and the guard would go untested.
    rig.scripts.hold(true);
    rig.mail->refresh();
    rig.shell.loop.runPending();
    rig.mail->refresh();
    rig.shell.loop.runPending();
    rig.scripts.hold(false);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 3u);
    // This read succeeded with no records, so the list is emptied. Only a failed read keeps the
    // old one.
    EXPECT_TRUE(rig.mail->messages.get().empty());
    EXPECT_EQ(rig.mail->unreadCount.get(), 2);
}

TEST(MailController, PollingFollowsThePillAndMail) {
    MailRig rig;
    rig.scripts.answer([](const std::string& s) {
        // The inbox script is known by its "set k to" line; anything else asked in this test is a
        // preview.
        if (s.find("set k to") != std::string::npos)
            return ScriptOutcome::success(ScriptDescriptor::text("1" + row(1, "A", "2026-01-01T00:00:00")));
        return ScriptOutcome::success(ScriptDescriptor::text("body"));
    });
    rig.make();
    rig.activate(PillId::mail);
    rig.settle();
    EXPECT_FALSE(rig.mail->isPolling()) << "Mail closed";
    EXPECT_EQ(rig.scripts.count(), 0u);

    rig.apps.launch(MailController::bundleId);
    rig.settle();
    EXPECT_TRUE(rig.mail->isMailRunning.get());
    EXPECT_TRUE(rig.mail->isPolling());
    EXPECT_EQ(rig.scripts.count(), 1u) << "an immediate read";
    rig.shell.loop.advance(60);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 2u) << "then one a minute";

    rig.mail->loadPreview(rig.mail->messages.get()[0]);
    rig.settle();
    EXPECT_EQ(rig.mail->previews.get().at("A/INBOX/1"), "body");

    // Mail quits: the timer stops, the data stays. Back: an immediate read.
    rig.apps.quit(MailController::bundleId);
    rig.settle();
    EXPECT_FALSE(rig.mail->isPolling());
    EXPECT_EQ(rig.mail->messages.get().size(), 1u);
    rig.shell.loop.advance(120);
    rig.settle();
    // Two reads and one preview. Two more minutes have passed with Mail closed and added nothing.
    EXPECT_EQ(rig.scripts.count(), 3u);
    rig.apps.launch(MailController::bundleId);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 4u);

    // The pill off clears list, count and previews.
    rig.deactivate(PillId::mail);
    rig.settle();
    EXPECT_FALSE(rig.mail->isPolling());
    EXPECT_TRUE(rig.mail->messages.get().empty());
    // No value rather than zero: with the pill off the count is unknown.
    EXPECT_EQ(rig.mail->unreadCount.get(), std::nullopt);
    EXPECT_TRUE(rig.mail->previews.get().empty());
    EXPECT_FALSE(rig.mail->loaded.get());
}

TEST(MailController, MarkReadPreviewsAndOpening) {
    MailRig rig;
    rig.apps.running.insert(MailController::bundleId);
    rig.apps.installed[MailController::bundleId] = "/Applications/Mail.app";
    rig.scripts.answer([](const std::string& s) {
        if (s.find("set k to") != std::string::npos)
            return ScriptOutcome::success(ScriptDescriptor::text(
                "1" + row(1, "A", "2026-01-02T00:00:00") + row(2, "A", "2026-01-01T00:00:00", true)));
        // The preview script is told apart by its "return c". It fails here, while the scripts for
        // marking, replying and opening succeed with an empty text.
        if (s.find("return c") != std::string::npos) return ScriptOutcome::failure(-1728);
        return ScriptOutcome::success(ScriptDescriptor::text(""));
    });
    rig.make();
    rig.activate(PillId::mail);
    rig.settle();
    const MailMessage unread = rig.mail->messages.get()[0], read = rig.mail->messages.get()[1];
    rig.mail->markAsRead(read);
    EXPECT_EQ(rig.mail->unreadCount.get(), 1) << "a read message does not lower the count";
    rig.mail->markAsRead(unread);
    // Checked before settle(), because count and list change at the call without waiting for the
    // script.
    EXPECT_EQ(rig.mail->unreadCount.get(), 0);
    EXPECT_TRUE(rig.mail->messages.get()[0].isRead);
    // The copy passed in still says unread, but the listed message is already marked, and the
    // count must not drop a second time.
    rig.mail->markAsRead(unread);
    EXPECT_EQ(rig.mail->unreadCount.get(), 0) << "never below zero";
    MailMessage gone = unread;
    gone.messageId = 99;
    rig.mail->markAsRead(gone);
    rig.settle();
    // One inbox read and four marks, among them those for messages already read.
    EXPECT_EQ(rig.scripts.count(), 5u) << "the script runs even for a message no longer listed";

    // A failed preview is stored empty and not asked again.
    rig.mail->loadPreview(unread);
    rig.settle();
    rig.mail->loadPreview(unread);
    rig.settle();
    EXPECT_EQ(rig.mail->previews.get().at(unread.id()), "");
    // One more script for two requests: the empty text stored after the failure serves as the
    // answer to the second.
    EXPECT_EQ(rig.scripts.count(), 6u);

    rig.mail->reply(unread);
    rig.mail->openInMail(unread);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 8u);
    // Mail closed: reply does nothing, open starts the desktop's mail client through the opener.
    rig.apps.running.clear();
    rig.mail->reply(unread);
    rig.mail->openInMail(unread);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 8u);
    // The address is empty because the client is merely to be started, with no mail to anyone. The
    // installed Mail app is not opened by its path, as the next check shows.
    EXPECT_EQ(rig.apps.openedURLs, (std::vector<std::string>{"mailto:"}));
    EXPECT_EQ(rig.apps.openedApps, std::vector<std::string>{});
}
