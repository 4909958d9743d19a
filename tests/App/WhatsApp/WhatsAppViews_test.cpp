/*
 * Checks the chat views by drawing them against a real controller whose inbox, link state and
 * secrets live in test fixtures. A rig builds the controller and its dependencies, tests feed
 * messages or set observable values on it, and a harness lays out the view so that tagged frames
 * can be read or clicked. Effects are then looked for in the controller, the defaults, the
 * keychain or the next layout. Several tests also save pictures of the views, which fail only if
 * the file cannot be written.
 */
#include <gtest/gtest.h>

#include "App/State/IslandNotifications.h"
#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"
#include "App/WhatsApp/WhatsAppViews.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/SecretBackend.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/PillCatalog.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"
#include "tests/App/Shell/ShellFixture.h"

namespace lf {
namespace {

using namespace ui;
using LK = WhatsAppController::Link::Kind;

// The sender is set to the chat id even for group chats, so in a group only the name tells writers
// apart. `at` is in seconds, on the same scale as the rig's `t0`.
WAMessage message(std::string id, std::string chat, double at, std::string text, std::string name = {},
                  bool own = false) {
    WAMessage m;
    m.id = std::move(id);
    m.chat = std::move(chat);
    m.sender = m.chat;
    m.senderName = std::move(name);
    m.text = std::move(text);
    m.date = Date(at);
    m.fromMe = own;
    return m;
}

// Items in memory; while `refuse` holds every write fails, as a locked or missing keyring's would.
struct SwitchableBackend : InMemorySecretBackend {
    std::atomic<bool> refuse{false};
    // Only writes are overridden, so reads keep working while `refuse` holds and a test can check
    // what is still stored. The flag is looked at on each call and can be switched in the middle
    // of a test.
    SecretStatus save(const std::string& item, const std::string& value) override {
        return refuse ? SecretStatus::failure : InMemorySecretBackend::save(item, value);
    }
    SecretStatus remove(const std::string& item) override {
        return refuse ? SecretStatus::failure : InMemorySecretBackend::remove(item);
    }
};

// Member order matters. `shell` must exist before `state` is taken from it, and `backend` before
// `keychain`. The controller and installer keep raw pointers to the members above them, so they
// come after those and are destroyed first.
struct ViewRig {
    test::TempHome home;
    test::ShellFixture shell;
    AppState& state = shell.start();
    std::shared_ptr<SwitchableBackend> backend = std::make_shared<SwitchableBackend>();
    KeychainStore keychain{backend};
    NotificationCenter center;
    Http http{&shell.loop};
    std::unique_ptr<WhatsAppController> wa;
    std::unique_ptr<WhatsAppGOWAInstaller> installer;
    double t0 = 0;

    ViewRig() {
        WhatsAppEnvironment env;
        env.state = &state;
        env.defaults = shell.defaults.get();
        env.keychain = &keychain;
        env.loop = &shell.loop;
        env.notifications = &center;
        env.http = &http;
        wa = std::make_unique<WhatsAppController>(std::move(env));
        installer = std::make_unique<WhatsAppGOWAInstaller>(
            WhatsAppGOWAInstallerEnvironment{shell.defaults.get(), &keychain, &shell.loop, &http, {}, {}, {}});
        // Message ages are counted back from the shell loop's clock, not from the system's time.
        t0 = shell.loop.clock().now();
    }
    void fill() {
        WAFilters f;
        // The card test adds the group's unread messages to the total and expects a badge for it,
        // so group muting is set off here and not left to the default.
        f.muteGroups = false;
        wa->filters.set(f);
        std::vector<WAMessage> ms{
            message("a1", "33611111111@s.whatsapp.net", t0 - 7200, "Lunch at noon?", "Nora"),
            message("a2", "33611111111@s.whatsapp.net", t0 - 3500, "I booked the table by the window", "Nora"),
            message("b1", "120363@g.us", t0 - 90000, "Release is out", "Sam"),
            message("c1", "33622222222@s.whatsapp.net", t0 - 30, "thanks!\nsee you", "", true),
        };
        WAMessage photo = message("b2", "120363@g.us", t0 - 86500, "the new logo", "Ana");
        photo.media = WAMedia::of(WAMedia::Kind::image);
        photo.chatName = "Design team";
        ms.push_back(photo);
        wa->ingest(ms, false);
        // Set after ingesting, so that it replaces whatever count the two group messages gave. 120
        // is above 99, which makes the badge show its capped form, "99+".
        wa->inbox.mutate([](WAInbox& in) { in.conversations["120363@g.us"].unread = 120; });
    }
};

// On the island's black, or on the settings window's background and text colour.
void save(const View& view, Size size, const std::string& png, bool window = false) {
    View framed = window ? View(view).padding(16).foregroundColor(ui::Color::hex("#F1F2F4")) : view;
    // The frame is fixed to the picture's size with the content at the top left, so a view smaller
    // than the picture stays in that corner and the background still fills the rest.
    framed = framed.frame(size.width, size.height, Alignment::topLeading())
                 .background(ui::Color::hex(window ? "#141518" : "#000000"), Rectangle());
    Bitmap b = renderToImage(framed, size, 2);
    EXPECT_TRUE(b.savePNG(test::artifactsDir() / png)) << png;
}

TEST(WhatsAppViewsText, AgesPreviewsAndLabels) {
    const Date now(1'800'000'000);
    struct Row {
        double ago;
        std::string text;
    };
    // The rows sit on both sides of each change of unit, and ages round down: 3599 s is 59 whole
    // minutes, 3600 s is "1h". The negative age is a message dated five minutes ahead, as from a
    // clock that runs fast, and it reads as now.
    for (const Row& r : std::vector<Row>{{59, L("mail.now")}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"},
                                         {86400, "1d"}, {-300, L("mail.now")}})
        EXPECT_EQ(waTimeAgo(now.addingTimeInterval(-r.ago), now), r.text) << r.ago;

    WAMessage m = message("x", "1@g.us", 0, "two\nlines", "Ana");
    // The second argument asks for the writer's name in front. A line break in the text becomes a
    // space, so the preview stays on one line.
    EXPECT_EQ(waPreview(m, true), "Ana: two lines");
    EXPECT_EQ(waPreview(m, false), "two lines");
    m.fromMe = true;
    // For an own message the localized "you" takes the place of the sender's name, although the
    // name is still set.
    EXPECT_EQ(waPreview(m, true), L("whatsapp.you") + ": two lines");
    m.fromMe = false;
    m.senderName.clear();
    m.media = WAMedia::of(WAMedia::Kind::image);
    m.text = "caption";
    // With the sender's name empty there is no prefix at all, not even a lone colon, though the
    // name was asked for.
    EXPECT_EQ(waPreview(m, true), L("whatsapp.media.photo") + " \u00B7 caption");
    m.media = WAMedia::voice();
    // The text is still "caption" here, but a voice message shows its label alone.
    EXPECT_EQ(waPreview(m, true), L("whatsapp.media.voice"));
    // A failed link shows the detail it carries, while an unreachable one has a fixed localized
    // text.
    EXPECT_EQ(WhatsAppStatus::label({LK::failed, "bad thing"}), "bad thing");
    EXPECT_EQ(WhatsAppStatus::label({LK::unreachable, {}}), L("whatsapp.status.unreachable"));
}

TEST(WhatsAppCard, ListFaceStatusFaceAndTheConversationInPlace) {
    ViewRig r;
    r.fill();
    r.wa->link.set({LK::connected, {}});
    test::ViewHarness h([&] { return View(WhatsAppCardView{r.wa.get(), &r.center}); }, {640, 170});
    auto frames = h.graph.inspect({640, 170});
    std::string unread, badges;
    for (const auto& f : frames) {
        // Badges are joined in the order the frames come, so the one string checks their number,
        // their order and their text together.
        if (f.tag == "whatsapp.unread") unread = f.text;
        if (f.tag == "whatsapp.badge") badges += f.text + ";";
    }
    // The total uses the real counts, not the capped badge: 2 from the direct chat plus 120 from
    // the group gives 122.
    EXPECT_EQ(unread, L("%lld unread", 122LL));
    EXPECT_EQ(badges, "2;99+;");  // newest chat first: Nora's, then the group's; the own chat has no badge
    save(WhatsAppCardView{r.wa.get(), &r.center}, {640, 170}, "whatsapp-card-list.png");

    // A click (here on the unread badge) opens the conversation in place; Back returns to the list.
    ASSERT_TRUE(h.click("whatsapp.badge"));
    h.loop.advance(1);
    h.graph.inspect({640, 170});
    EXPECT_TRUE(ui::frameOfTag(h.graph.inspect({640, 170}), "whatsapp.conversation"));
    // The open chat is kept in the controller, not just in the view, so the click and the way back
    // are checked there too.
    EXPECT_EQ(r.wa->openChat(), std::optional<std::string>("33611111111@s.whatsapp.net"));
    EXPECT_EQ(r.wa->inbox.get().conversations.at("33611111111@s.whatsapp.net").unread, 2);  // no provider: not read
    ASSERT_TRUE(h.click("whatsapp.back"));
    h.loop.advance(1);
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect({640, 170}), "whatsapp.conversation"));
    EXPECT_EQ(r.wa->openChat(), std::nullopt);

    r.wa->link.set({LK::unreachable, {}});
    std::optional<std::string> asked;
    // Observed before the click and checked straight after it without advancing a loop, so the
    // notification has to be delivered while the click is handled.
    auto watch = r.center.observe<std::string>(IslandNotification::openFullSettings, [&](const std::string& s) { asked = s; });
    h.graph.inspect({640, 170});
    ASSERT_TRUE(h.click("whatsapp.settings"));
    EXPECT_EQ(asked, std::optional<std::string>("integrations"));
    save(WhatsAppCardView{r.wa.get(), &r.center}, {640, 170}, "whatsapp-card-unreachable.png");
}

TEST(WhatsAppConversation, BubblesOfTheLastTenAndTheStatusLine) {
    ViewRig r;
    r.fill();
    r.wa->link.set({LK::connected, {}});
    std::vector<WAMessage> more;
    for (int i = 0; i < 12; ++i)
        more.push_back(message("g" + std::to_string(i), "120363@g.us", r.t0 - 600 + i * 10,
                               "message " + std::to_string(i), i % 3 == 0 ? "Sam" : "Ana", i % 4 == 0));
    r.wa->ingest(more, false);
    // A copy taken after ingesting. The messages in the view are fixed from here on, while the
    // link state and the send error set below come from the controller each time the view is
    // built.
    const auto conv = r.wa->inbox.get().conversations.at("120363@g.us");
    auto view = [&] { return View(WhatsAppConversationView{conv, [] {}, r.wa.get()}); };
    auto texts = [&](Size size) {
        std::string all;
        for (const auto& f : ui::inspect(view(), size)) all += f.text + "|";
        return all;
    };
    save(view(), {640, 170}, "whatsapp-conversation.png");
    save(view(), {640, 400}, "whatsapp-conversation-tall.png");
    // The height leaves room for every bubble, so a missing message was left out by the view and
    // not cut off by the frame.
    const std::string shown = texts({640, 2000});
    // Of messages 0 to 11 the last ten are 2 to 11, so 1 is the newest one that must be missing.
    // The closing bar keeps the search from matching "message 10" or "message 11".
    EXPECT_EQ(shown.find("message 1|"), std::string::npos);
    EXPECT_NE(shown.find("message 11"), std::string::npos);

    r.wa->sendError.set(std::string("NOT_ALLOWED"));
    EXPECT_TRUE(ui::frameOfTag(ui::inspect(view(), {640, 170}), "whatsapp.send-error"));
    r.wa->link.set({LK::unreachable, {}});
    // The send error is still set, but an unreachable link takes precedence and hides it.
    EXPECT_FALSE(ui::frameOfTag(ui::inspect(view(), {640, 170}), "whatsapp.send-error"));
    save(view(), {640, 170}, "whatsapp-conversation-unreachable.png");
}

TEST(WhatsAppSettingsView, FirstStartQRFaceAndSave) {
    ViewRig r;
    auto section = [&] {
        return View(WhatsAppSettingsSection{r.wa.get(), r.installer.get(), &r.state, r.shell.defaults.get(), &r.keychain});
    };
    test::ViewHarness h([&] { return section(); }, {520, 900});
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect({520, 900}), "whatsapp.install"));  // switched off: nothing more
    save(section(), {520, 200}, "whatsapp-settings-off.png", true);

    r.shell.defaults->setBool("whatsappEnabled", true);
    // A second harness, made after the switch is stored, so the section starts out enabled and the
    // test does not depend on a live view noticing the change.
    test::ViewHarness on([&] { return section(); }, {520, 900});
    EXPECT_TRUE(ui::frameOfTag(on.graph.inspect({520, 900}), "whatsapp.install"));
    EXPECT_FALSE(ui::frameOfTag(on.graph.inspect({520, 900}), "whatsapp.link"));
    save(section(), {520, 520}, "whatsapp-settings-install.png", true);

    // A typed port outside the range is not stored and the field shows the port in force again.
    ASSERT_TRUE(on.click("whatsapp.advanced"));
    on.click("whatsapp.port");
    // Deletes in both directions, so the field is emptied wherever the click put the caret. Six
    // rounds are enough for the five digits of the port.
    for (int i = 0; i < 6; ++i) on.key({Key::backspace, "", {}}), on.key({Key::deleteForward, "", {}});
    on.type("80");
    ASSERT_TRUE(on.click("whatsapp.save"));
    EXPECT_FALSE(r.shell.defaults->has("whatsappPort"));
    std::string port;
    for (const auto& f : on.graph.inspect({520, 900}))
        if (f.tag == "whatsapp.port") port = f.text;
    EXPECT_EQ(port, "47823");
    on.click("whatsapp.port");
    for (int i = 0; i < 6; ++i) on.key({Key::backspace, "", {}}), on.key({Key::deleteForward, "", {}});
    on.type("+4000");
    ASSERT_TRUE(on.click("whatsapp.save"));
    // A leading plus sign is accepted and dropped: "+4000" is stored as the integer 4000.
    EXPECT_EQ(r.shell.defaults->findInteger("whatsappPort"), std::optional<std::int64_t>(4000));

    // An ignored chat typed as a number keeps its digits; an entry without any is not taken and stays in the field.
    on.click("whatsapp.ignore-entry");
    on.type("+33 6-12 (34)");
    on.key({Key::returnKey, "", {}});
    // Only the digits 33, 6, 12 and 34 are kept and joined to 3361234, then the suffix for a
    // direct chat is added to make a full chat id.
    EXPECT_EQ(r.wa->filters.get().ignored, std::set<std::string>{"3361234@s.whatsapp.net"});
    on.click("whatsapp.ignore-entry");
    on.type("nobody");
    on.key({Key::returnKey, "", {}});
    EXPECT_EQ(r.wa->filters.get().ignored.size(), 1u);
    std::string entry;
    for (const auto& f : on.graph.inspect({520, 900}))
        if (f.tag == "whatsapp.ignore-entry") entry = f.text;
    EXPECT_EQ(entry, "nobody");

    // Waiting for a scan: the QR code beside its hint.
    r.wa->link.set({LK::needsQR, {}});
    // A code-like pattern of 29 × 29 modules.
    Bitmap code;
    code.width = code.height = 29;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 29; ++x) {
            // Three corners get a 7 by 7 square: columns or rows 0 to 6 on one side and 22 to 28
            // on the other. The bottom right corner has the ordinary pattern.
            const bool finder = (x < 7 && y < 7) || (x > 21 && y < 7) || (x < 7 && y > 21);
            const bool dark = finder ? (x % 6 == 0 || y % 6 == 0 || ((x % 22) >= 2 && (x % 22) <= 4 && (y % 22) >= 2 && (y % 22) <= 4))
                                     : ((x * 7 + y * 13 + x * y) % 3 == 0);
            for (int c = 0; c < 3; ++c) code.rgba.push_back(dark ? 0 : 255);
            code.rgba.push_back(255);
        }
    // Written to a file and read back because the controller's value holds encoded PNG bytes, not
    // a bitmap. The assertion also guards the next line, which dereferences the read result
    // without a check.
    ASSERT_TRUE(code.savePNG(r.home.path() / "qr.png"));
    const std::string png = *readFile(r.home.path() / "qr.png");
    r.wa->qrPNG.set(png);
    EXPECT_TRUE(ui::frameOfTag(on.graph.inspect({520, 900}), "whatsapp.qr"));
    ASSERT_TRUE(on.click("whatsapp.advanced"));
    save(section(), {560, 1100}, "whatsapp-settings-qr.png", true);
}

TEST(WhatsAppSettingsView, AnAddressOrCredentialTheKeyringRefusesIsShownAsNotSavedAndTheOldOnesStayInUse) {
    ViewRig r;
    // Both secrets are stored while the backend still accepts writes, so there are old values to
    // fall back on when it refuses.
    r.keychain.set("whatsapp-url", "http://127.0.0.1:3100");
    r.keychain.set("whatsapp-api-key", "admin:old");
    r.shell.defaults->setBool("whatsappEnabled", true);
    test::ViewHarness h(
        [&] {
            return View(
                WhatsAppSettingsSection{r.wa.get(), r.installer.get(), &r.state, r.shell.defaults.get(), &r.keychain});
        },
        {520, 1100});
    // Lays the view out afresh on each call. An empty optional means that no frame has the tag,
    // which differs from a frame whose text is empty.
    auto textOf = [&](const std::string& tag) {
        for (const auto& f : h.graph.inspect({520, 1100}))
            if (f.tag == tag) return std::optional<std::string>(f.text);
        return std::optional<std::string>();
    };
    ASSERT_TRUE(h.click("whatsapp.advanced"));

    struct Row {
        const char* press;
    };
    // Saving, and testing (which saves first and must not test the old address under the new one's name).
    for (const Row row : {Row{"whatsapp.save"}, Row{"whatsapp.test"}}) {
        SCOPED_TRACE(row.press);
        r.backend->refuse = true;
        ASSERT_TRUE(h.click(row.press));
        // The failure text names both items, so a refused address does not keep the credential
        // from being reported as well.
        EXPECT_EQ(textOf("whatsapp.save-error"), KeychainStore::failureText({"whatsapp-url", "whatsapp-api-key"}));
        // No result may appear, since the test of the connection must stop once its save has
        // failed.
        EXPECT_FALSE(textOf("whatsapp.test-result"));
        // The old values are looked for at each level: the keychain store, the settings read
        // through it, the backend's own items and the field on screen. Reading the backend
        // directly shows what is really stored, whatever the store above it answers.
        EXPECT_EQ(r.keychain.get("whatsapp-url"), "http://127.0.0.1:3100");
        EXPECT_EQ(r.keychain.get("whatsapp-api-key"), "admin:old");
        EXPECT_EQ((WhatsAppSettings{*r.shell.defaults, r.keychain}.url()), "http://127.0.0.1:3100");
        EXPECT_EQ(r.backend->items().at("whatsapp-url"), "http://127.0.0.1:3100");
        EXPECT_EQ(textOf("whatsapp.url"), "http://127.0.0.1:3100");
    }

    // The keyring back: the same save stores it and the failure line goes.
    r.backend->refuse = false;
    ASSERT_TRUE(h.click("whatsapp.save"));
    EXPECT_FALSE(textOf("whatsapp.save-error"));
    EXPECT_EQ(r.keychain.get("whatsapp-url"), "http://127.0.0.1:3100");
}

}  // namespace
}  // namespace lf
