// The chat in the built app on a real X server: the chat key opens the island's chat page, which reads the model
// list of a local Ollama server (a loopback server speaking its OpenAI-compatible protocol); a question typed into
// the page goes to the server, whose answer streams back in pieces and ends up drawn as markdown, its code block
// in the code box.
#include <gtest/gtest.h>

#include "App/Chat/LocalChat.h"
#include "App/Shell/AppChild.h"
#include "ChatServer.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using namespace lf::test;

void keyDown(Display* d, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, 0);
    XSync(d, 0);
}

// The chat key, moved to Ctrl+Alt+K: the window manager holds the default Ctrl+Alt+Space.
void pressChatKey(Display* d) {
    keyDown(d, XK_Control_L, true);
    keyDown(d, XK_Alt_L, true);
    keyDown(d, XK_k, true);
    keyDown(d, XK_k, false);
    keyDown(d, XK_Alt_L, false);
    keyDown(d, XK_Control_L, false);
}

// Lower-case letters and spaces, one key each.
void typeText(const ScreenProbe& screen, const std::string& text) {
    for (char c : text) screen.key(c == ' ' ? XK_space : XK_a + (c - 'a'));
}

// The answer's code box (#0D0E12): a solid block wider than any text run in the island's page.
std::optional<ScreenRect> codeBox(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0x0D, 0x0E, 0x12), 120, 1))
        if (b.width >= 200 && b.height >= 20) return b;
    return std::nullopt;
}

// Light pixels of the code's text (#C8CDD4 and its antialiasing) inside the box.
int codeTextPixels(const QImage& panel, const ScreenRect& box) {
    int light = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width - 40; ++x) light += qGray(panel.pixel(x, y)) > 120;  // not the copy button
    return light;
}

// The question field's caret (the accent blue), drawn only while the field has the keyboard.
bool caretShows(const QImage& panel) {
    int blue = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x) {
            const QRgb p = panel.pixel(x, y);
            blue += std::abs(qRed(p) - 0x0A) < 40 && std::abs(qGreen(p) - 0x84) < 40 && qBlue(p) > 215;
        }
    return blue >= 6;
}

std::optional<SeenRequest> seenRequest(ChatServer& server, const std::string& method, const std::string& path) {
    for (const auto& r : server.seen())
        if (r.method == method && r.path == path) return r;
    return std::nullopt;
}

TEST(AppChatOnX11, AQuestionTypedIntoTheIslandGetsItsStreamedAnswerDrawnAsMarkdown) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    TerminalWindow terminal(screen);
    ASSERT_TRUE(terminal.hasKeyboard());

    ChatServer server;
    server.can("GET /v1/models", {200, R"({"data":[{"id":"qwen3:4b"},{"id":"nomic-embed-text"}]})"});
    server.streamOn("POST /v1/chat/completions");

    AppHome home;
    home.display = std::getenv("DISPLAY");
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     nlohmann::json{{"chatProvider", "ollama"},
                                                    {"ollamaServerURL", " " + server.baseUrl() + "/v1/ "},
                                                    {"ollamaChatModel", "gone-model"},
                                                    {"shortcut.openChat.keyCode", 40},
                                                    {"shortcut.openChat.flags", 0x40000 | 0x80000},
                                                    {"shortcut.openChat.enabled", true}}
                                         .dump()));
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();

    // The chat key opens the page, which asks the server for its models; the model not listed is replaced.
    ASSERT_TRUE(waitFor(
        [&] {
            pressChatKey(screen.display());
            return waitFor([&] { return seenRequest(server, "GET", "/v1/models").has_value(); }, 3);
        },
        40))
        << "the chat page never asked for the models\n"
        << home.logText();
    EXPECT_EQ(seenRequest(server, "GET", "/v1/models")->header("Authorization"),
              std::string("Bearer ") + LocalChat::kPlaceholderToken);
    screen.pointer(640, 120);  // over the island, so it stays open while the test types
    ASSERT_TRUE(waitFor([&] { return !terminal.hasKeyboard(); }, 20)) << "the chat page did not take the keyboard";

    // A person starts typing once the caret shows in the field.
    ASSERT_TRUE(waitFor([&] { return caretShows(screen.grab(kIslandPanelOn1280)); }, 20)) << "the field has no caret";
    typeText(screen, "how do i sum a vector");
    screen.key(XK_Return);
    ASSERT_TRUE(waitFor([&] { return seenRequest(server, "POST", "/v1/chat/completions").has_value(); }, 30))
        << home.logText();
    const nlohmann::json body = seenRequest(server, "POST", "/v1/chat/completions")->json();
    EXPECT_EQ(body["model"], "qwen3:4b");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"].back(), nlohmann::json({{"role", "user"}, {"content", "how do i sum a vector"}}));
    EXPECT_EQ(terminal.typed(), "") << "the question's keys went to the terminal";

    // The first piece shows while the stream is still open: the fence already opened an (empty) code box.
    server.feed(sseLine("Use a loop:\n\n```cpp\n"));
    std::optional<ScreenRect> box;
    ASSERT_TRUE(waitFor([&] { return (box = codeBox(screen.grab(kIslandPanelOn1280))).has_value(); }, 20))
        << "the streamed text never showed\n"
        << home.logText();
    const QImage streaming = screen.grab(kIslandPanelOn1280);
    streaming.save(QString::fromStdString((artifactsDir() / "AppChatOnX11-streaming.png").string()));
    EXPECT_LT(codeTextPixels(streaming, *box), 10) << "code in the box before it arrived";

    // The rest, then the end of the stream: the code sits in its box.
    server.feed(sseLine("for (int x : v) total += x;\n"));
    server.feed(sseLine("```\n\nThat is **all**."));
    server.end();
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage panel = screen.grab(kIslandPanelOn1280);
            box = codeBox(panel);
            return box && codeTextPixels(panel, *box) >= 40;
        },
        20))
        << "no code in the code box\n"
        << home.logText();
    // The picture for a person to look at, once the island has finished growing to its conversation height.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    screen.grab({0, 0, 1280, 800})
        .save(QString::fromStdString((artifactsDir() / "AppChatOnX11-answer.png").string()));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

}  // namespace
