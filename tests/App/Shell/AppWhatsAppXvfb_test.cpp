// WhatsApp, end to end, on a private X server: the built app links a GOWA gateway on 127.0.0.1 (a stand-in serving
// the gateway's REST routes), registers its webhook, takes a signed message the gateway posts, shows it in the
// island's WhatsApp card, and sends the reply typed in the conversation view back to the gateway.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include "App/Shell/AppChild.h"
#include "App/WhatsApp/WAReaders.h"
#include "Platform/Foundation/Crypto.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"
// Last: its X11 headers define names the HTTP library uses.
#include "App/Shell/IslandHand.h"

using namespace lf;
using namespace lf::test;

namespace {

constexpr QRgb kGreen = qRgb(0x25, 0xD3, 0x66);

// The GOWA routes the app uses, answering for one logged-in device; it keeps the webhook the app registers and the
// messages it is asked to send.
struct StandInGateway {
    httplib::Server server;
    std::thread thread;
    std::mutex m;
    std::string webhookURL, webhookSecret;
    std::vector<std::string> sent;
    bool bound = false;

    explicit StandInGateway(int port) {
        server.Get("/devices", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"results":[{"id":"d1","state":"logged_in","jid":"33600000001@s.whatsapp.net"}]})",
                            "application/json");
        });
        server.Patch("/devices/d1/webhook", [this](const httplib::Request& req, httplib::Response& res) {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            std::lock_guard g(m);
            if (body.is_object()) {
                webhookURL = body.value("webhook_url", "");
                webhookSecret = body.value("webhook_secret", "");
            }
            res.set_content("{}", "application/json");
        });
        server.Get("/chats", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"results":{"data":[]}})", "application/json");
        });
        server.Get(R"(/chat/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"results":{"data":[]}})", "application/json");
        });
        server.Post("/send/message", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard g(m);
            sent.push_back(req.body);
            res.set_content(R"({"results":{"message_id":"GW-1"}})", "application/json");
        });
        server.Post(R"(/message/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        // Without the library's SO_REUSEPORT: a port another process holds (another copy of this test) fails the
        // bind, instead of the kernel handing the app's requests to either server.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        bound = server.bind_to_port("127.0.0.1", port);
        if (bound) thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~StandInGateway() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    std::pair<std::string, std::string> webhook() {
        std::lock_guard g(m);
        return {webhookURL, webhookSecret};
    }
    std::vector<std::string> replies() {
        std::lock_guard g(m);
        return sent;
    }
};

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

std::vector<ScreenRect> greenBlobs(const QImage& panel, int minRun) {
    return ScreenProbe::solidBlobs(panel, kGreen, minRun, 6);
}

// The WhatsApp pill's mascot in the open island's pill grid, right of the card and below the header.
std::optional<ScreenRect> pillMascot(const QImage& panel) {
    std::optional<ScreenRect> largest;
    for (const ScreenRect& b : greenBlobs(panel, 4))
        if (inPillGrid(b) && b.width >= 10 && (!largest || b.width * b.height > largest->width * largest->height))
            largest = b;
    return largest;
}

}  // namespace

TEST(AppWhatsAppOnX11, ASignedWebhookMessageShowsInTheIslandAndTheReplyReachesTheGateway) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    // Without a stored address the client asks the local GOWA gateway's own port.
    StandInGateway gateway(3000);
    ASSERT_TRUE(gateway.bound) << "port 3000 of 127.0.0.1, where the GOWA gateway answers, is taken";
    AppHome home;
    home.display = std::getenv("DISPLAY");
    const int webhookPort = freeLoopbackPort();
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".config/LedgeFinch/defaults.json",
        nlohmann::json{{"openOnHover", true},
                       {"whatsappEnabled", true},
                       {"whatsappPort", webhookPort},
                       // Stored as data: the JSON text of the set.
                       {"activeIntegrations", {{"$data", Crypto::base64Encode(R"(["integration_whatsapp"])")}}}}
            .dump()));

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    // Linked, the client registers its webhook with the gateway.
    ASSERT_TRUE(waitFor([&] { return !gateway.webhook().second.empty(); }, 30)) << home.logText();
    const auto [url, secret] = gateway.webhook();
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(webhookPort) + "/whatsapp");

    // The gateway posts a new message, signed with the registered secret; a wrong signature is turned away.
    const std::string body = nlohmann::json{{"event", "message"},
                                            {"payload",
                                             {{"id", "IN-1"},
                                              {"chat_id", "33611111111@s.whatsapp.net"},
                                              {"from_name", "Nora"},
                                              {"body", "are you there?"}}}}
                                 .dump();
    httplib::Client client("127.0.0.1", webhookPort);
    auto refused = client.Post("/whatsapp", {{"X-Hub-Signature-256", "sha256=" + std::string(64, '0')}}, body,
                               "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto taken = client.Post("/whatsapp", {{"X-Hub-Signature-256", WAWebhook::signature(body, secret)}}, body,
                             "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200);

    // The island opens; the WhatsApp pill (its green mascot) brings up the WhatsApp card.
    ASSERT_TRUE(hoverOpen(screen, [&] { return pillMascot(screen.grab(kIslandPanelOn1280)).has_value(); }))
        << home.logText();
    saveScreen(screen, "AppWhatsAppOnX11-open.png");
    // The pill's mascot is the largest green shape in the open island's pill grid (the compact island's green mark
    // sits higher); a click beside it, once the opening island has come to rest, focuses the pill.
    const std::optional<ScreenRect> mascot = settled([&] { return pillMascot(screen.grab(kIslandPanelOn1280)); });
    ASSERT_TRUE(mascot) << "the WhatsApp pill never came to rest\n" << home.logText();
    const ScreenRect m = *mascot;
    const int pillX = kIslandPanelOn1280.x + m.centreX() + 40, pillY = kIslandPanelOn1280.y + m.centreY();
    screen.pointer(pillX, pillY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.click(pillX, pillY);

    // The card, left of the pill grid, shows its header's green dot and the chat below it; a click on the chat's row
    // opens the conversation.
    const auto headerDot = [&]() -> std::optional<ScreenRect> {
        std::optional<ScreenRect> dot;
        for (const ScreenRect& b : greenBlobs(screen.grab(kIslandPanelOn1280), 3))
            if (b.x > 130 && b.x < 370 && b.y > 40 && b.y < 80 && b.width >= 4 && b.width <= 9 && b.height >= 4 &&
                b.height <= 9)
                dot = b;
        return dot;
    };
    // Aimed at once the card has come to rest.
    const std::optional<ScreenRect> dot = settled(headerDot);
    saveScreen(screen, "AppWhatsAppOnX11-card.png");
    ASSERT_TRUE(dot) << "no WhatsApp card\n" << home.logText();
    const int rowX = kIslandPanelOn1280.x + dot->centreX() + 40, rowY = kIslandPanelOn1280.y + dot->centreY() + 24;
    screen.pointer(rowX, rowY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.click(rowX, rowY);
    // The conversation takes the card's place (its header has no dot); the reply is typed once it shows.
    int gone = 0;
    const bool conversing = waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            gone = headerDot() ? 0 : gone + 1;
            return gone >= 3;
        },
        20);
    saveScreen(screen, "AppWhatsAppOnX11-conversation.png");
    ASSERT_TRUE(conversing) << "the chat's row did not open the conversation\n" << home.logText();

    // The reply field has the focus: the typed reply and Return send it through the gateway.
    for (char c : std::string("on my way")) screen.key(c == ' ' ? XK_space : static_cast<unsigned long>(c));
    screen.key(XK_Return);
    ASSERT_TRUE(waitFor([&] { return !gateway.replies().empty(); }, 20)) << home.logText();
    EXPECT_EQ(gateway.replies().front(), R"({"message":"on my way","phone":"33611111111@s.whatsapp.net"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    saveScreen(screen, "AppWhatsAppOnX11-replied.png");
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
