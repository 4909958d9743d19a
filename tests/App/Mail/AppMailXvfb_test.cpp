// The compose card end to end: the built app on a private X server with a window manager, Resend's address
// redirected to a loopback server and its key in a private keyring. A file dragged onto the island asks what to do
// with it; "Send by email" opens the compose card with the file's name for a subject. Send without a recipient shows
// the card's hint and sends nothing; with another application holding the keyboard, a click into the To field and
// a typed address, Send hands Resend the mail for that address with the file attached.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// Before X11's headers, whose macros clash with the server's names.
#include "support/LoopbackHttpServer.h"

#include <QDrag>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <fstream>
#include <mutex>

#include "App/Mail/MailCompose.h"
#include "App/Shell/AppChild.h"
#include "App/Shell/LoopbackHostOverrides.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Services/SecretBackend.h"
#include "support/PasteTarget.h"
#include "support/PrivateKeyring.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>

using namespace lf;
using namespace lf::test;

namespace {

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

// Drags a file out of a window of this process along a path of screen points, as a person's hand would, lingering
// at the end until `arrived` holds and the target accepts, then releases; the source answers the target's requests
// for the file until `handled` holds.
Qt::DropAction dragFileAlong(const ScreenProbe& screen, const QUrl& file, const std::vector<QPoint>& path,
                             const std::function<bool()>& arrived, const std::function<bool()>& handled) {
    QWidget source;
    source.setGeometry(20, 640, 100, 100);
    source.show();
    spinUntil([&] { return source.isVisible() && source.windowHandle() && source.windowHandle()->isExposed(); });
    spinFor(200);
    Display* d = screen.display();
    XTestFakeMotionEvent(d, -1, 70, 690, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XFlush(d);
    spinFor(100);
    size_t step = 0;
    int lingered = 0;
    bool accepted = false;
    bool released = false;
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (step < path.size()) {
            XTestFakeMotionEvent(d, -1, path[step].x(), path[step].y(), 0);
        } else if (lingered < 12 && step < path.size() + 300) {
            lingered = accepted && arrived() ? lingered + 1 : 0;
            const QPoint& end = path.back();
            XTestFakeMotionEvent(d, -1, end.x() + int(step % 2), end.y(), 0);
        } else {
            XTestFakeButtonEvent(d, 1, 0, 0);
            hand.stop();
            released = true;
        }
        XFlush(d);
        ++step;
    });
    Qt::DropAction result = Qt::IgnoreAction;
    QTimer::singleShot(0, &source, [&] {
        auto* drag = new QDrag(&source);
        QObject::connect(drag, &QDrag::actionChanged, [&](Qt::DropAction a) { accepted = a == Qt::CopyAction; });
        auto* mime = new QMimeData;
        mime->setUrls({file});
        drag->setMimeData(mime);
        hand.start(60);
        result = drag->exec(Qt::CopyAction);
    });
    spinUntil([&] { return released; }, 60000);
    spinUntil(handled);
    return result;
}

// The primary capsules (#F5F6F8) of the panel with a dark title inside, left to right.
std::vector<ScreenRect> primaryButtons(const QImage& panel) {
    std::vector<ScreenRect> out;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0xF5, 0xF6, 0xF8), 12)) {
        if (b.width < 40 || b.width > 200 || b.height < 18 || b.height > 40) continue;
        int dark = 0;
        for (int x = b.x; x < b.x + b.width; ++x) dark += qGray(panel.pixel(x, b.centreY())) < 90;
        if (dark >= 3) out.push_back(b);
    }
    std::sort(out.begin(), out.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.x < b.x; });
    return out;
}

// The card's single-line fields (a lighter fill, #222326, across the card's text column), top to bottom.
std::vector<ScreenRect> fields(const QImage& panel) {
    std::vector<ScreenRect> out;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0x22, 0x23, 0x26), 40, 3))
        if (b.width > 300 && b.height >= 18 && b.height <= 40) out.push_back(b);
    std::sort(out.begin(), out.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.y < b.y; });
    return out;
}

// The caret (the accent blue) inside `r` of the panel, drawn only while that field has the keyboard.
bool caretIn(const QImage& panel, const ScreenRect& r) {
    int blue = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const QRgb p = panel.pixel(x, y);
            blue += std::abs(qRed(p) - 0x0A) < 40 && std::abs(qGreen(p) - 0x84) < 40 && qBlue(p) > 215;
        }
    return blue >= 6;
}

// Types `text` (lower-case letters, digits, '.', '-' and '@') as key presses, Shift held for '@'.
void typeText(const ScreenProbe& screen, const std::string& text) {
    Display* d = screen.display();
    for (char c : text) {
        const bool shifted = c == '@';
        const KeySym sym = c == '@'   ? XK_2
                           : c == '.' ? XK_period
                           : c == '-' ? XK_minus
                           : c >= '0' && c <= '9' ? KeySym(XK_0 + (c - '0'))
                                                  : KeySym(XK_a + (c - 'a'));
        const unsigned shift = XKeysymToKeycode(d, XK_Shift_L), code = XKeysymToKeycode(d, sym);
        if (shifted) XTestFakeKeyEvent(d, shift, 1, 0);
        XTestFakeKeyEvent(d, code, 1, 0);
        XTestFakeKeyEvent(d, code, 0, 0);
        if (shifted) XTestFakeKeyEvent(d, shift, 0, 0);
        XSync(d, 0);
    }
}

}  // namespace

TEST(AppMailOnX11, AMailTypedIntoTheComposeCardGoesOutThroughResend) {
    LF_RUN_ON_XVFB();
    if (!onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") || !onPath("dbus-send"))
        GTEST_SKIP() << "no session bus or keyring daemon to hold the Resend key";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> mails;  // authorization, body
    LoopbackHttpServer resend;  // after what its handlers touch, so it stops first
    resend.server().Post("/emails", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            mails.emplace_back(req.get_header_value("Authorization"), req.body);
        }
        res.set_content(R"({"id":"mail-1"})", "application/json");
    });
    resend.start();
    auto sent = [&] {
        std::lock_guard lock(mutex);
        return mails;
    };

    AppHome home;
    home.display = std::getenv("DISPLAY");
    PrivateKeyring keyring(home);
    if (!keyring.ready()) GTEST_SKIP() << "the private keyring did not start";
    {
        setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
        LibsecretSecretBackend secrets;
        ASSERT_EQ(secrets.save("resend-api-key", "re_e2e_key"), SecretStatus::success);
        ASSERT_EQ(secrets.save("resend-from", "files@ledgefinch.test"), SecretStatus::success);
    }
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring.address());
    home.extraEnvironment.push_back(std::string(kLoopbackHostsVariable) + "=" + kResendAPIBase + "=" + resend.baseUrl());

    // Another application, with the keyboard before the island is used.
    PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(waitFor([&] { return target.find("ready ").has_value(); }, 30));
    const ::Window other = std::stoull(*target.find("ready "));
    // Given the keyboard directly: a click into it would move the pointer off the island, which then closes.
    auto focusOther = [&] {
        XSetInputFocus(screen.display(), other, RevertToParent, CurrentTime);
        XSync(screen.display(), 0);
        return waitFor(
            [&] {
                ::Window focus = 0;
                int revert = 0;
                XGetInputFocus(screen.display(), &focus, &revert);
                return focus == other;
            },
            5);
    };
    {
        std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
        Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
        prefs.setBool("soundEnabled", false);
    }
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    spinFor(500);
    ASSERT_TRUE(focusOther());

    const std::filesystem::path file = home.home() / "report.txt";
    std::ofstream(file) << "quarterly numbers\n";
    std::vector<QPoint> path;
    for (int i = 1; i <= 10; ++i) path.emplace_back(70 + (640 - 70) * i / 10, 690 - (690 - 14) * i / 10);
    const std::filesystem::path copy = home.home() / ".local/share/LedgeFinch/inbox/report.txt";
    dragFileAlong(
        screen, QUrl::fromLocalFile(QString::fromStdString(file.string())), path,
        [&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, [&] { return std::filesystem::exists(copy); });

    // The upload scene ends on the choice of what to do with the file: "Ask a question about it" is the primary
    // capsule, "Send by email" the outlined one beside it. The app turns to its choice page a few seconds after the
    // drop; the scene's own buttons stay on top until one is pressed.
    std::vector<ScreenRect> buttons;
    const bool choice = waitFor(
        [&] {
            screen.pointer(640, 60);
            buttons = primaryButtons(screen.grab(kIslandPanelOn1280));
            return buttons.size() == 1 && buttons[0].width > 95;
        },
        30);
    saveScreen(screen, "AppMailOnX11-choose.png");
    ASSERT_TRUE(choice) << "no choice after the drop\n" << home.logText();
    spinFor(6000);
    const ScreenRect ask = buttons[0];
    screen.click(kIslandPanelOn1280.x + ask.x + ask.width + 8 + 55, kIslandPanelOn1280.y + ask.centreY());

    // The compose card: Send is the primary capsule now, narrower.
    const bool compose = waitFor(
        [&] {
            buttons = primaryButtons(screen.grab(kIslandPanelOn1280));
            return buttons.size() == 1 && buttons[0].width < 90;
        },
        20);
    saveScreen(screen, "AppMailOnX11-compose.png");
    ASSERT_TRUE(compose) << "no compose card\n" << home.logText();
    EXPECT_EQ(home.logText().find("[Mail] mail not available"), std::string::npos);

    // Send with no recipient: the hint in #FF8D97 under the body, nothing sent.
    const ScreenRect send = buttons[0];
    auto hintPixels = [&] {
        const QImage panel = screen.grab(kIslandPanelOn1280);
        int n = 0;
        for (int y = 0; y < panel.height(); ++y)
            for (int x = 0; x < panel.width(); ++x) {
                const QRgb p = panel.pixel(x, y);
                n += std::abs(qRed(p) - 0xFF) < 30 && std::abs(qGreen(p) - 0x8D) < 30 && std::abs(qBlue(p) - 0x97) < 30;
            }
        return n;
    };
    const int before = hintPixels();  // the mascot's cheeks are of that pink too
    // The card may still be settling into place: the button is looked for again before each press.
    const bool hinted = waitFor(
        [&] {
            if (hintPixels() > before + 40) return true;
            auto now = primaryButtons(screen.grab(kIslandPanelOn1280));
            const ScreenRect b = now.size() == 1 ? now[0] : send;
            screen.pointer(kIslandPanelOn1280.x + b.centreX(), kIslandPanelOn1280.y + b.centreY());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen.click(kIslandPanelOn1280.x + b.centreX(), kIslandPanelOn1280.y + b.centreY());
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return hintPixels() > before + 40;
        },
        20);
    saveScreen(screen, "AppMailOnX11-missing-recipient.png");
    EXPECT_TRUE(hinted) << "no \"Missing recipient.\" on the card\n" << home.logText();
    spinFor(500);
    EXPECT_TRUE(sent().empty()) << "a mail without a recipient went out";

    // The other application has the keyboard again; a click into the To field gives it to the island, and the
    // address typed goes into the form.
    ASSERT_TRUE(focusOther());
    spinFor(300);
    std::vector<ScreenRect> rows = fields(screen.grab(kIslandPanelOn1280));
    ASSERT_GE(rows.size(), 2u) << "no To and Subject fields on the card";
    const ScreenRect to = rows[0];
    screen.click(kIslandPanelOn1280.x + to.x + to.width / 2, kIslandPanelOn1280.y + to.centreY());
    const bool caret = waitFor([&] { return caretIn(screen.grab(kIslandPanelOn1280), to); }, 10);
    saveScreen(screen, "AppMailOnX11-to.png");
    ASSERT_TRUE(caret) << "the To field took no caret from the click\n" << home.logText();
    typeText(screen, "ann@example.org");
    spinFor(500);
    // Focus moves on to the body: what was typed stays.
    rows = fields(screen.grab(kIslandPanelOn1280));
    ASSERT_GE(rows.size(), 2u);
    screen.click(kIslandPanelOn1280.x + rows[1].x + rows[1].width / 2,
                 kIslandPanelOn1280.y + rows[1].y + rows[1].height + 30);
    spinFor(500);
    saveScreen(screen, "AppMailOnX11-typed.png");

    const bool out = waitFor(
        [&] {
            if (!sent().empty()) return true;
            auto now = primaryButtons(screen.grab(kIslandPanelOn1280));
            if (now.size() != 1) return false;
            screen.click(kIslandPanelOn1280.x + now[0].centreX(), kIslandPanelOn1280.y + now[0].centreY());
            return waitFor([&] { return !sent().empty(); }, 3);
        },
        20);
    saveScreen(screen, "AppMailOnX11-sent.png");
    ASSERT_TRUE(out) << "Resend received no mail\n" << home.logText();
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "Bearer re_e2e_key");
    const auto mail = nlohmann::json::parse(got[0].second);
    EXPECT_EQ(mail.value("from", ""), "files@ledgefinch.test");
    EXPECT_EQ(mail["to"], nlohmann::json::array({"ann@example.org"}));
    EXPECT_EQ(mail.value("subject", ""), "report.txt");
    ASSERT_TRUE(mail.contains("attachments"));
    EXPECT_EQ(mail["attachments"][0].value("filename", ""), "report.txt");

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
