// The portal clients against a portal service on a private session bus: what they ask the desktop, what they make
// of its answers, and what they say where the desktop offers no portal.
#include "Platform/Services/DesktopPortal.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QColor>
#include <QDBusArgument>
#include <QImage>
#include <X11/keysym.h>

#include "Platform/Host/ScreenGrab.h"
#include "Platform/Services/PortalInput.h"
#include "support/FakeBusService.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using test::FakePortal;

// The bound shortcuts as the portal recorded them: (id, preferred trigger).
std::vector<std::pair<std::string, std::string>> bound(FakePortal& portal) {
    // Reads the list through the fake's control call, which bypasses the client under test, so a
    // test can compare what the service received with what the client believes. An empty reply
    // gives an empty list.
    std::vector<std::pair<std::string, std::string>> out;
    const auto reply = portal.control("Bound");
    if (reply.isEmpty()) return out;
    // The const matters: QDBusArgument has const overloads of beginArray() and beginStructure()
    // for reading and non-const ones for writing, and a non-const variable would pick the writing
    // ones.
    const QDBusArgument list = reply.front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString id, trigger;
        list.beginStructure();
        list >> id >> trigger;
        list.endStructure();
        out.emplace_back(id.toStdString(), trigger.toStdString());
    }
    list.endArray();
    return out;
}

// The key events the fake received, in order of arrival, as (keysym, state) with 1 for a press and
// 0 for a release. Like bound(), it gives an empty list when the reply is empty.
std::vector<std::pair<int, unsigned>> keys(FakePortal& portal) {
    std::vector<std::pair<int, unsigned>> out;
    const auto reply = portal.control("Keys");
    if (reply.isEmpty()) return out;
    const QDBusArgument list = reply.front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        // The types read here have to match the reply's signature: a signed keysym, then an
        // unsigned state.
        int keysym = 0;
        uint state = 0;
        list.beginStructure();
        list >> keysym >> state;
        list.endStructure();
        out.emplace_back(keysym, state);
    }
    list.endArray();
    return out;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// end the test body itself. Use it right after building the fake, before anything talks to the
// bus.
#define REQUIRE_PORTAL(p) \
    if (!(p).ready()) GTEST_SKIP() << "no dbus-daemon or python3-dbus: " << (p).output()

TEST(DesktopPortal, ScreenshotHandsBackTheDesktopsPictureFile) {
    test::TempDir dir;
    const std::string file = (dir.path() / "desktop.png").string();
    QImage picture(40, 30, QImage::Format_RGB32);
    // One pixel differs from the rest, off the diagonal and with three unequal channels, so
    // swapped axes or a swapped red and blue would both show. The unequal sides do the same for
    // width and height.
    picture.fill(QColor(200, 30, 30));
    picture.setPixelColor(5, 7, QColor(10, 20, 250));
    ASSERT_TRUE(picture.save(QString::fromStdString(file)));

    FakePortal fake({"--serve", "Screenshot", "--picture", file});
    REQUIRE_PORTAL(fake);
    DesktopPortal portal({fake.address()});
    EXPECT_EQ(portal.version("Screenshot"), 1u);
    // The outer optional says that the callback ran, the inner one whether it brought a path. The
    // wait needs only the outer one, and the ASSERT_EQ after it stops the test before an empty
    // inner one is dereferenced.
    std::optional<std::optional<std::string>> got;
    portal.screenshot([&](std::optional<std::string> path, std::string) { got = path; });
    ASSERT_TRUE(test::spinUntil([&] { return got.has_value(); }, 10000));
    ASSERT_EQ(*got, file);
    // Read as the zone picker gets it: opaque pixels at the screen's scale.
    auto bitmap = host::loadPicture(**got, 2.0);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 40);
    EXPECT_EQ(bitmap->height, 30);
    EXPECT_EQ(bitmap->scale, 2.0);
    // Byte offset of pixel (5, 7) in tightly packed rows of four bytes a pixel: 7 * 40 + 5 = 285
    // pixels, so byte 1140.
    const size_t at = (7u * 40u + 5u) * 4u;
    // The order is red, green, blue, alpha. The RGB32 source carries no alpha, so the 255 shows
    // that the loader makes the pixel opaque.
    EXPECT_EQ((std::vector<int>{bitmap->rgba[at], bitmap->rgba[at + 1], bitmap->rgba[at + 2], bitmap->rgba[at + 3]}),
              (std::vector<int>{10, 20, 250, 255}));
    EXPECT_FALSE(host::loadPicture((dir.path() / "missing.png").string(), 1.0));
}

TEST(DesktopPortal, TheScreenshotSavedForARequestIsRemovedOnceRead) {
    test::TempDir dir;
    const auto original = dir.path() / "desktop.png";
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(QColor(20, 120, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(original.string())));
    // With --save-copies the fake answers with a fresh copy beside the original, named
    // Screenshot-1.png for the first request, instead of the original's own path.
    FakePortal fake({"--serve", "Screenshot", "--picture", original.string(), "--save-copies"});
    REQUIRE_PORTAL(fake);
    DesktopPortal portal({fake.address()});
    // Turns one request into a blocking call. A refusal is stored as an empty string, so that it
    // also ends the wait and then fails the caller's comparison.
    auto shoot = [&] {
        std::optional<std::string> got;
        portal.screenshot([&](std::optional<std::string> path, std::string) { got = path.value_or(""); });
        EXPECT_TRUE(test::spinUntil([&] { return got.has_value(); }, 10000));
        return got.value_or("");
    };

    // Taken before the shot and on the clock of file times, so it compares directly with the saved
    // file's modification time.
    const auto requested = std::filesystem::file_time_type::clock::now();
    const std::string saved = shoot();
    ASSERT_EQ(saved, (dir.path() / "Screenshot-1.png").string());
    auto bitmap = host::takePortalScreenshot(saved, 1.0, requested);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 8);
    EXPECT_FALSE(std::filesystem::exists(saved)) << "the request's own file goes once read";
    EXPECT_TRUE(std::filesystem::exists(original));

    // Kept: a picture older than the request (some other file the portal named), a file that could not be read,
    // and a link to a picture.
    std::filesystem::last_write_time(original, requested - std::chrono::hours(1));
    // Age decides only about removal: the hour-old picture is still loaded and returned, but its
    // file stays.
    EXPECT_TRUE(host::takePortalScreenshot(original.string(), 1.0, requested));
    EXPECT_TRUE(std::filesystem::exists(original));
    // This copy is new enough to be removed, so only the failed decoding can be what keeps it.
    const std::string unreadable = shoot();
    { std::ofstream(unreadable, std::ios::trunc) << "not a picture"; }
    EXPECT_FALSE(host::takePortalScreenshot(unreadable, 1.0, requested));
    EXPECT_TRUE(std::filesystem::exists(unreadable));
    const auto link = dir.path() / "link.png";
    std::filesystem::create_symlink(original, link);
    // The request time is moved back two hours, so the original, set to one hour before the
    // request, counts as newer. Age then can't be what spares the file; being a link is.
    EXPECT_TRUE(host::takePortalScreenshot(link.string(), 1.0, requested - std::chrono::hours(2)));
    EXPECT_TRUE(std::filesystem::exists(link));
}

TEST(DesktopPortal, SaysWhyWhereTheDesktopOffersNothing) {
    // Two ways to get nothing: this fake offers the interfaces but turns the requests down, the
    // next one offers no interface at all. The client has to word the two differently.
    FakePortal refusing({"--serve", "Screenshot", "GlobalShortcuts", "RemoteDesktop", "--refuse-shortcuts",
                         "--decline-remote"});
    REQUIRE_PORTAL(refusing);
    FakePortal none({});
    REQUIRE_PORTAL(none);
    struct Case {
        FakePortal* fake;
        const char* screenshot;
        const char* shortcuts;
        const char* keyboard;
    };
    const Case cases[] = {
        {&none, "the desktop has no screenshot portal", "the desktop has no global shortcuts portal",
         "the desktop has no remote-desktop portal"},
        // Offered but no picture to give, the shortcuts refused, the consent dialog declined.
        {&refusing, "the desktop refused the screenshot", "the desktop refused the shortcuts", "the user cancelled"},
    };
    for (const auto& c : cases) {
        // A new client for each case, since a client remembers a declined dialog and would carry
        // it into the next case.
        DesktopPortal portal({c.fake->address()});
        std::optional<std::string> shot, keyboard;
        portal.screenshot([&](std::optional<std::string> path, std::string error) {
            EXPECT_FALSE(path);
            shot = error;
        });
        portal.startKeyboard([&](bool ok, std::string error) {
            EXPECT_FALSE(ok);
            keyboard = error;
        });
        int answers = 0;
        // Subscribed before the shortcut is set, so the answer can't be missed. The notice comes
        // after a failed binding too; shortcutsError() then tells the reason and boundShortcuts()
        // stays empty.
        auto sub = portal.onShortcutsBound([&] { ++answers; });
        portal.setShortcut({"keys-ctrl-alt-space", "LedgeFinch: Ctrl+Alt+Space", "CTRL+ALT+space"});
        ASSERT_TRUE(test::spinUntil([&] { return shot && keyboard && answers > 0; }, 10000)) << c.screenshot;
        EXPECT_EQ(*shot, c.screenshot);
        EXPECT_EQ(*keyboard, c.keyboard);
        EXPECT_EQ(portal.shortcutsError(), c.shortcuts);
        EXPECT_TRUE(portal.boundShortcuts().empty());
        EXPECT_FALSE(portal.keyboardReady());
        EXPECT_FALSE(portal.sendKeysym(XK_v, true));
        // A declined dialog is not shown again in the same run.
        std::optional<std::string> again;
        // No wait follows: the remembered answer has to reach the callback before startKeyboard
        // returns.
        portal.startKeyboard([&](bool, std::string error) { again = error; });
        EXPECT_EQ(again, c.keyboard);
    }
    // The sendKeysym call that returned false must not have reached the desktop either.
    EXPECT_TRUE(keys(refusing).empty());
}

TEST(DesktopPortal, GlobalShortcutsCarryHotKeysAndTheDictationHoldKey) {
    FakePortal fake({"--serve", "GlobalShortcuts"});
    REQUIRE_PORTAL(fake);
    DesktopPortal portal({fake.address()});
    auto hotKeys = portalHotKeys(portal);
    std::vector<std::uint32_t> presses;
    hotKeys->setPressHandler([&](std::uint32_t id) { presses.push_back(id); });
    // ⌃⌥Space and ⇧⌘N in the stored encoding.
    EXPECT_EQ(hotKeys->registerHotKey(7, 49, 0xC0000), host::HotKeyResult::ok);
    // 0x120000 is 0x20000 for Shift plus 0x100000 for the logo key, and key 45 is n, hence the
    // trigger SHIFT+LOGO+n below.
    EXPECT_EQ(hotKeys->registerHotKey(8, 45, 0x120000), host::HotKeyResult::ok);
    EXPECT_EQ(hotKeys->registerHotKey(9, 0x7777, 0xC0000), host::HotKeyResult::invalid);  // no such key
    auto dictation = portalDictationKeys(portal);
    std::vector<DictationKeyEvent> held;
    auto sub = dictation->subscribe([&](const DictationKeyEvent& e) { held.push_back(e); });

    // The hold key is bound with an empty trigger, so no key is suggested for it. The list is in
    // order of id, not of registration: dictation was added last and stands first. The invalid key
    // 0x7777 is absent.
    const std::vector<std::pair<std::string, std::string>> all = {
        {"dictation", ""}, {"keys-ctrl-alt-space", "CTRL+ALT+space"}, {"keys-shift-logo-n", "SHIFT+LOGO+n"}};
    // One binding for the burst of registrations.
    ASSERT_TRUE(test::spinUntil([&] { return portal.boundShortcuts().size() == 3; }, 10000)) << portal.shortcutsError();
    EXPECT_EQ(bound(fake), all);
    EXPECT_EQ(portal.shortcutsError(), "");

    fake.control("Press", {QString("keys-ctrl-alt-space"), true});
    fake.control("Press", {QString("keys-ctrl-alt-space"), false});  // a release is no press
    fake.control("Press", {QString("keys-unknown"), true});
    fake.control("Press", {QString("dictation"), true});
    // Signals from one sender arrive in order, so once the dictation press is here the three
    // hot-key signals before it have been handled, and the check of presses below can rely on
    // that.
    ASSERT_TRUE(test::spinUntil([&] { return held.size() == 1; }, 10000));
    fake.control("Press", {QString("dictation"), false});
    ASSERT_TRUE(test::spinUntil([&] { return held.size() == 2; }, 10000));
    EXPECT_EQ(presses, std::vector<std::uint32_t>{7});
    // The hold key is reported like a modifier: both press and release are flagsChanged events,
    // the press with the right Option bit set and the release with no flags.
    EXPECT_EQ(held[0].type, DictationKeyEvent::Type::flagsChanged);
    EXPECT_EQ(held[0].keyCode, kDictationHoldKey);
    EXPECT_NE(held[0].flags & DictationKeyFlag::rightOption, 0u);
    EXPECT_EQ(held[1].flags, 0u);

    // Dropping one binds the rest again.
    hotKeys->unregisterHotKey(8);
    // Checked on both sides: the client's own list shrinks to two, and the service was given just
    // those two.
    ASSERT_TRUE(test::spinUntil([&] { return portal.boundShortcuts().size() == 2; }, 10000));
    EXPECT_EQ(bound(fake), (std::vector<std::pair<std::string, std::string>>{all[0], all[1]}));
}

TEST(DesktopPortal, PasteGoesThroughOneRemoteDesktopKeyboardSession) {
    FakePortal fake({"--serve", "RemoteDesktop"});
    REQUIRE_PORTAL(fake);
    DesktopPortal portal({fake.address()});
    auto input = portalKeystrokes(portal);
    EXPECT_FALSE(input->sendPaste(PasteKeys::controlV));  // nothing before the desktop agreed
    // The call returns the present state and, as a side effect, starts the request for consent.
    // The wait below repeats it many times, which must not open further sessions.
    EXPECT_FALSE(input->trusted());                      // asks the desktop
    ASSERT_TRUE(test::spinUntil([&] { return input->trusted(); }, 10000));
    ASSERT_TRUE(input->sendPaste(PasteKeys::controlShiftV));
    ASSERT_TRUE(input->sendPaste(PasteKeys::shiftInsert));
    // Modifiers go down before the key and come up after it in reverse order. Ctrl+Shift+V makes
    // six events and Shift+Insert four, ten in all.
    const std::vector<std::pair<int, unsigned>> want = {
        {XK_Control_L, 1}, {XK_Shift_L, 1}, {XK_v, 1}, {XK_v, 0}, {XK_Shift_L, 0}, {XK_Control_L, 0},
        {XK_Shift_L, 1},   {XK_Insert, 1},  {XK_Insert, 0}, {XK_Shift_L, 0}};
    // Waiting for at least ten lets surplus events through to the exact comparison, which then
    // prints them, instead of running into the timeout.
    ASSERT_TRUE(test::spinUntil([&] { return keys(fake).size() >= want.size(); }, 10000));
    EXPECT_EQ(keys(fake), want);
    // The session was asked for the keyboard and nothing else, once.
    const auto calls = fake.control("Calls").value(0).toStringList();
    // One session takes three calls, so a second one would make six.
    EXPECT_EQ(calls.count("RemoteDesktop"), 3) << calls.join(",").toStdString();  // create, devices, start
}

TEST(PortalInput, TriggersInThePortalsNotation) {
    struct Case {
        std::uint16_t key;
        std::uint64_t flags;
        const char* want;
    };
    // The flags add up by bits: 0xC0000 is 0x40000 for Ctrl plus 0x80000 for Alt. Keys take their
    // X keysym name, as in bracketright, and an unknown key gives an empty trigger, not a partial
    // one.
    const Case cases[] = {
        {49, 0xC0000, "CTRL+ALT+space"}, {1, 0x120000, "SHIFT+LOGO+s"}, {17, 0x40000, "CTRL+t"},
        {30, 0xC0000, "CTRL+ALT+bracketright"}, {0x7777, 0x40000, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(portalTrigger(c.key, c.flags), c.want) << c.want;
}

}  // namespace
