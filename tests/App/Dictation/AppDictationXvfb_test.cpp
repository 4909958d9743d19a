// Dictation in the built app on a real X server: the right Alt key held through XTest records speech that espeak-ng
// spoke into a WAV file played as the microphone, the pill goes from rest to listening to thinking and back, and the
// recognised words land in a Qt text field of another process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "App/Dictation/FlowPill.h"
#include "App/Dictation/ParakeetWorker.h"
#include "App/Dictation/FlowText.h"
#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Services/AudioOut.h"
#include "support/AudioFiles.h"
#include "support/PasteTarget.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "support/FakeMprisPlayer.h"
#include "support/SpawnLogged.h"
#include "support/TempHome.h"

#include <X11/Xatom.h>

namespace {

using namespace lf;
using namespace lf::test;

// The share of pixels that differ visibly between two grabs of the same rectangle.
double changed(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1;
    long differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 48)
                ++differ;
        }
    return static_cast<double>(differ) / (a.width() * a.height());
}

// The pixels of `image` within a few steps of `colour`.
int pixelsOf(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                    std::abs(qBlue(p) - qBlue(colour)) < 40)
                ++n;
        }
    return n;
}

// Dictation switched on with the engine in English (the system recogniser unless told), and espeak-ng's "hello world"
// as the microphone; false when espeak-ng is missing.
bool dictationHome(AppHome& home, const std::string& engine = "apple") {
    const auto speech = home.home() / "speech.wav";
    if (!speakToWav(speech, "hello world")) return false;
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + speech.string());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    EXPECT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     R"({"flowDictationEnabled":true,"flowEngine":")" + engine +
                                         R"(","dictationLanguage":"en-US"})"));
    return true;
}

// Once the pill listens (it has left its rest, its bars following the voice), the microphone says the home's spoken
// file in real time: the key stays down until the file and a little silence after it are said.
void holdUntilSaid(const AppHome& home, std::chrono::steady_clock::time_point listening) {
    const auto clip = decodeAudioFile(home.home() / "speech.wav");
    const double said = (clip ? clip->duration() : 2.0) + 0.5;
    const double left = said - secondsSince(listening);
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Where the app's dictation pill shows, once it does.
std::optional<ScreenRect> waitForPill(Display* d, const AppProcess& app) {
    const auto size = FlowPillController::size(FlowPillEdge::bottom);
    std::optional<ScreenRect> pill;
    WindowManager::waitUntil(
        [&] { return (pill = findAppWindow(d, app.pid(), int(size.width), int(size.height))).has_value(); },
        kAppStartLimit);
    return pill;
}

void keyDown(Display* d, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, 0);
    XSync(d, 0);
}

}  // namespace

TEST(DictationInTheApp, AHeldKeyRecordsSpeechAndPastesItIntoAnotherApp) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    if (!dictationHome(home)) GTEST_SKIP() << "espeak-ng is not installed";

    PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return target.find("ready ").has_value(); }, 30));
    const ::Window field = std::stoull(*target.find("ready "));

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> pill = waitForPill(d, app);
    ASSERT_TRUE(pill) << "the pill never showed\n" << app.output() << home.logText();

    // The text field has the keyboard, as the front application would.
    XSetInputFocus(d, field, RevertToParent, CurrentTime);
    XSync(d, 0);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == field;
        },
        20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QImage rest = screen.grab(*pill);

    // Held: the pill listens, its bars following the speech, until "hello world" and a little silence are said.
    keyDown(d, XK_Alt_R, true);
    const bool listened =
        WindowManager::waitUntil([&] { return changed(rest, screen.grab(*pill)) > 0.01; }, 10);
    EXPECT_TRUE(listened) << "the pill did not leave its rest while the key was held";
    const QImage listening = screen.grab(*pill);
    holdUntilSaid(home, std::chrono::steady_clock::now());
    keyDown(d, XK_Alt_R, false);

    // Released: thinking (a wave instead of the levels), then the words land in the other app's field.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const QImage thinking = screen.grab(*pill);
    EXPECT_GT(changed(rest, thinking), 0.01) << "the pill rested before the text was pasted";
    std::optional<std::string> typed;
    ASSERT_TRUE(WindowManager::waitUntil([&] { return (typed = target.find("text ")).has_value(); }, 60))
        << "nothing reached the text field\n"
        << home.logText();
    // What pocketsphinx makes of espeak-ng's voice varies ("hello world" has come back as "oh wow really"): some
    // words were heard, prepared and pasted whole.
    EXPECT_GE(FlowText::wordCount(*typed), 1) << *typed;
    std::printf("heard: %s\n", typed->c_str());

    // Back at rest, and the dictation is in the store.
    EXPECT_TRUE(WindowManager::waitUntil([&] { return changed(rest, screen.grab(*pill)) < 0.01; }, 10));
    const auto history = readFile(home.home() / ".local/share/LedgeFinch/Flow/history.json");
    ASSERT_TRUE(history.has_value());
    const auto entries = nlohmann::json::parse(*history);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["text"], *typed);
    (void)listening;

    // Ctrl+Super+V pastes it again, once, after the chord is let go: the window manager holds the keyboard while
    // Super is down, and a paste sent meanwhile would arrive as Ctrl+Super+V and be heard as the chord again.
    keyDown(d, XK_Control_L, true);
    keyDown(d, XK_Super_L, true);
    keyDown(d, XK_v, true);
    keyDown(d, XK_v, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    keyDown(d, XK_Super_L, false);
    keyDown(d, XK_Control_L, false);
    EXPECT_TRUE(WindowManager::waitUntil([&] { return target.saw("text " + *typed + *typed); }, 20))
        << "the last dictation was not pasted again";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(target.lines().back(), "text " + *typed + *typed) << "pasted more than once";
}

// On a German layout the right Alt key is AltGr: AltGr+Q types "@" into the front application and the microphone stays
// closed; right Ctrl, which types nothing, is the dictation key there.
TEST(DictationInTheApp, AltGrOnAGermanLayoutTypesWithoutOpeningTheMicrophone) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    const KeyCode rightAlt = XKeysymToKeycode(d, XK_Alt_R), q = XKeysymToKeycode(d, XK_q);
    const KeyCode rightControl = XKeysymToKeycode(d, XK_Control_R);
    ASSERT_EQ(std::system(("setxkbmap -display " + std::string(DisplayString(d)) + " de").c_str()), 0)
        << "setxkbmap is not installed";

    AppHome home;
    home.display = std::getenv("DISPLAY");
    if (!dictationHome(home)) GTEST_SKIP() << "espeak-ng is not installed";

    PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return target.find("ready ").has_value(); }, 30));
    const ::Window field = std::stoull(*target.find("ready "));

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> pill = waitForPill(d, app);
    ASSERT_TRUE(pill) << "the pill never showed\n" << app.output() << home.logText();
    XSetInputFocus(d, field, RevertToParent, CurrentTime);
    XSync(d, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const QImage rest = screen.grab(*pill);

    // AltGr held, Q typed, AltGr held on a little as a hand does: "@" in the field, the pill at rest throughout.
    XTestFakeKeyEvent(d, rightAlt, 1, 0);
    XTestFakeKeyEvent(d, q, 1, 0);
    XTestFakeKeyEvent(d, q, 0, 0);
    XSync(d, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const double whileHeld = changed(rest, screen.grab(*pill));
    XTestFakeKeyEvent(d, rightAlt, 0, 0);
    XSync(d, 0);
    EXPECT_TRUE(WindowManager::waitUntil([&] { return target.saw("text @"); }, 10)) << "AltGr+Q did not type @";
    EXPECT_LT(whileHeld, 0.01) << "AltGr opened the microphone";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LT(changed(rest, screen.grab(*pill)), 0.01);
    EXPECT_EQ(target.lines().back(), "text @");

    // Right Ctrl is the key on this layout: held, the pill listens.
    XTestFakeKeyEvent(d, rightControl, 1, 0);
    XSync(d, 0);
    EXPECT_TRUE(WindowManager::waitUntil([&] { return changed(rest, screen.grab(*pill)) > 0.01; }, 10))
        << "right Ctrl did not start a dictation\n"
        << home.logText();
    XTestFakeKeyEvent(d, rightControl, 0, 0);
    XSync(d, 0);
    std::system(("setxkbmap -display " + std::string(DisplayString(d)) + " us").c_str());
}

// Dictated with a button in front: the accessibility bus says the focused element takes no text, so the words are
// left on the clipboard as an ordinary item (clipboard history keeps it), and the pill shows the card that says so.
TEST(DictationInTheApp, WithNoTextFieldInFrontTheWordsStayOnTheClipboardAndTheCardSaysSo) {
    LF_RUN_ON_XVFB();
    if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\"); from gi.repository import "
                    "Gtk' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
    // The app and the other program on one session bus of their own, started on the display as a desktop session
    // starts it: the accessibility bus it starts on demand needs the display.
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
    const char* busAddress = bus.address().c_str();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + busAddress);
    if (!dictationHome(home)) GTEST_SKIP() << "espeak-ng is not installed";

    // The desktop's accessibility bus runs before the applications, as a session starts it.
    ASSERT_EQ(std::system(("dbus-send --bus='" + std::string(busAddress) +
                           "' --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null")
                              .c_str()),
              0)
        << "at-spi2-core is not installed";

    // A GTK window whose only control, a button, has the keyboard focus.
    const auto script = home.home() / "buttons.py";
    ASSERT_FALSE(writeFileAtomically(script, R"(import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
win = Gtk.Window(title="only a button")
button = Gtk.Button(label="Press")
win.add(button)
win.set_default_size(300, 80)
win.show_all()
button.grab_focus()
win.present()
GLib.idle_add(lambda: print("ready", flush=True))
Gtk.main()
)"));
    const pid_t gtk = spawnLogged({"/usr/bin/python3", script.string()},
                                  {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(),
                                   "DISPLAY=" + std::string(std::getenv("DISPLAY")),
                                   std::string("DBUS_SESSION_BUS_ADDRESS=") + busAddress},
                                  home.home() / "gtk.txt");
    ASSERT_GT(gtk, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { stopSpawned(pid); }
    } stopGtk{gtk};
    std::optional<ScreenRect> buttons;
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return (buttons = windowNamed(d, DefaultRootWindow(d), "only a button")).has_value(); }, 30))
        << readFile(home.home() / "gtk.txt").value_or("");

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> pill = waitForPill(d, app);
    ASSERT_TRUE(pill) << "the pill never showed\n" << app.output() << home.logText();
    // The GTK window in front, as a user's click would put it.
    screen.click(buttons->x + 20, buttons->y + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const QRgb cardTint = qRgb(0xFB, 0x92, 0x3C);
    EXPECT_LT(pixelsOf(screen.grab(*pill), cardTint), 5) << "the card showed before any dictation";

    const QImage rest = screen.grab(*pill);
    keyDown(d, XK_Alt_R, true);
    WindowManager::waitUntil([&] { return changed(rest, screen.grab(*pill)) > 0.01; }, 10);
    holdUntilSaid(home, std::chrono::steady_clock::now());
    keyDown(d, XK_Alt_R, false);

    // The card: its clipboard symbol in the announcement's orange.
    const bool card = WindowManager::waitUntil([&] { return pixelsOf(screen.grab(*pill), cardTint) > 20; }, 60);
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / "DictationNoTextField.png").string()));
    EXPECT_TRUE(card) << "no card\n" << home.logText();
    EXPECT_NE(home.logText().find("[Flow] no text field in"), std::string::npos) << home.logText();
    EXPECT_NE(home.logText().find("(AXButton): the words stay on the clipboard"), std::string::npos);

    // What another program reads from the clipboard: the dictated words, with no hint that would keep them out of
    // the clipboard history, and they stay there.
    const auto history = nlohmann::json::parse(
        readFile(home.home() / ".local/share/LedgeFinch/Flow/history.json").value_or("[]"));
    ASSERT_EQ(history.size(), 1u);
    const std::string words = history[0]["text"];
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // past the 0.7 s a pasted text is put back after
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().toStdString(), words);
    EXPECT_FALSE(data->hasFormat("x-kde-passwordManagerHint")) << data->formats().join(' ').toStdString();
    for (const QString& f : data->formats()) EXPECT_FALSE(f.contains("nspasteboard")) << f.toStdString();
}

// The on-device engine with its model in the models folder (the tests' tiny model, random weights, a few tokens,
// where a user has the downloaded one): the held key records the speech, the model's worker transcribes it and the
// words are typed into an xterm. What the tiny model hears is meaningless, but only its own tokens make up the text:
// none of the system recogniser's words.
TEST(DictationInTheApp, TheOnDeviceModelsWordsReachATerminal) {
    LF_RUN_ON_XVFB();
    namespace fs = std::filesystem;
    if (std::system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "xterm is not installed";
    if (!ParakeetWorkerRuntime::findModules()) GTEST_SKIP() << "the speech runtime is not installed";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    if (!dictationHome(home, "parakeet")) GTEST_SKIP() << "espeak-ng is not installed";
    const fs::path models = home.home() / ".local/share/LedgeFinch/Models";
    {
        ProcessSpec spec;
        spec.executable = "/usr/bin/python3";
        spec.arguments = {(sourceDir() / "tests" / "support" / "tiny_transducer.py").string(),
                          (models / ParakeetModelSource::multilingual().folderName).string()};
        const ProcessResult made = Process::run(spec, 120);
        if (!made.exit || made.exit->exitCode != 0) GTEST_SKIP() << "python3-onnx is not installed";
    }

    // An xterm whose shell writes every character it is given, as it comes, to a file.
    const fs::path typed = home.home() / "typed";
    const pid_t xterm = spawnLogged({"/usr/bin/xterm", "-T", "dictated", "-geometry", "60x10+50+50", "-e", "sh", "-c",
                                     "stty -icanon; exec cat > '" + typed.string() + "'"},
                                    {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(),
                                     "DISPLAY=" + std::string(std::getenv("DISPLAY"))},
                                    home.home() / "xterm.txt");
    ASSERT_GT(xterm, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { stopSpawned(pid); }
    } stopXterm{xterm};

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(waitForPill(d, app)) << "the pill never showed\n" << app.output() << home.logText();
    // The xterm has the keyboard, as the terminal the user types in.
    std::optional<ScreenRect> terminal;
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return (terminal = windowNamed(d, DefaultRootWindow(d), "dictated")).has_value(); }, 30))
        << readFile(home.home() / "xterm.txt").value_or("");
    screen.click(terminal->x + 40, terminal->y + 40);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            XClassHint hint{};
            if (focus <= 1 || !XGetClassHint(d, focus, &hint)) return false;
            const bool isXterm = hint.res_class && std::string(hint.res_class) == "XTerm";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return isXterm;
        },
        20))
        << "the xterm never took the keyboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    keyDown(d, XK_Alt_R, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // "hello world" and a little silence
    keyDown(d, XK_Alt_R, false);

    // The dictation is stored once the model has answered (the worker starts and loads it at this first use).
    std::string words;
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            const auto history = nlohmann::json::parse(
                readFile(home.home() / ".local/share/LedgeFinch/Flow/history.json").value_or("[]"), nullptr, false);
            if (!history.is_array() || history.empty()) return false;
            words = history[0].value("text", "");
            return true;
        },
        90))
        << "no dictation was stored\n"
        << home.logText();
    ASSERT_FALSE(words.empty());
    std::printf("heard: %s\n", words.c_str());
    EXPECT_TRUE(WindowManager::waitUntil([&] { return readFile(typed).value_or("") == words; }, 20))
        << "the xterm got \"" << readFile(typed).value_or("<nothing>") << "\", not \"" << words << "\"\n"
        << home.logText();
    // Only the tiny model's tokens ("the", "a", "on", "b", "c", "d"), however the text was then prepared.
    for (const char c : words)
        EXPECT_NE(std::string("theaonbcdTHEAONBCD .,!?'-").find(c), std::string::npos) << "'" << c << "' in " << words;
    // The worker that heard it is recorded while it runs.
    std::error_code ec;
    EXPECT_FALSE(fs::is_empty(home.home() / ".local/share/LedgeFinch/Speech/workers", ec)) << home.logText();
    EXPECT_EQ(home.logText().find("[Parakeet] dictation failed"), std::string::npos) << home.logText();
}
