// The voice turn in the built app on a real X server: spoken commands, fed as transcripts, put a pill in the
// island, lead the mail dialogue to the mail card, whose Send opens the draft with its file in the desktop's mail
// client, answer a weather question from a loopback weather service aloud (espeak-ng into a file that stands for the
// speakers), and without an Anthropic key go to the user's local model server, whose tool call acts.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "App/Shell/AppChild.h"
#include "App/Voice/VoiceDataSources.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using namespace lf::test;

// The active pills as the app's central state stored them (a JSON list kept as data).
std::string storedActivePills(const AppHome& home) {
    auto json = nlohmann::json::parse(readFile(home.home() / ".config/LedgeFinch/defaults.json").value_or(""), nullptr,
                                      false);
    if (!json.is_object() || !json.contains("activeIntegrations")) return std::string();
    const auto& stored = json["activeIntegrations"];
    if (!stored.is_object() || !stored.contains("$data") || !stored["$data"].is_string()) return std::string();
    auto bytes = Crypto::base64Decode(stored["$data"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(VoiceTurnInTheApp, SpokenCommandsOpenAPillDraftAMailAndAnswerAloud) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";

    // The weather services on loopback.
    std::atomic<int> geocodings{0}, forecasts{0};
    LoopbackHttpServer weather;  // after what its handlers touch, so it stops first
    weather.server().Get("/v1/search", [&](const httplib::Request&, httplib::Response& res) {
        ++geocodings;
        res.set_content(R"({"results":[{"name":"Lyon","latitude":45.75,"longitude":4.85}]})", "application/json");
    });
    weather.server().Get("/v1/forecast", [&](const httplib::Request&, httplib::Response& res) {
        ++forecasts;
        res.set_content(R"({"current":{"temperature_2m":21,"weather_code":0,"wind_speed_10m":5},
            "daily":{"weather_code":[0,61],"temperature_2m_max":[24,18],"temperature_2m_min":[12,9],
                     "precipitation_probability_max":[0,70]}})",
                        "application/json");
    });
    weather.start();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    const auto transcripts = home.home() / "transcripts.txt";
    const auto speakers = home.home() / "speakers.wav";
    home.extraEnvironment.push_back("LEDGEFINCH_VOICE_TRANSCRIPTS=" + transcripts.string());
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_SPEAKER=" + speakers.string());
    home.extraEnvironment.push_back(std::string("LEDGEFINCH_LOOPBACK_HOSTS=") + VoiceDataHosts::geocoding + "=" +
                                    weather.baseUrl() + " " + VoiceDataHosts::forecast + "=" + weather.baseUrl());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     R"({"voiceLanguage":"en","voiceWeatherEnabled":true,"voiceWeatherCity":"Lyon",
                                         "activeIntegrations":{"$data":"W10="}})"));
    ASSERT_FALSE(writeFileAtomically(transcripts, ""));
    // The desktop's mail client: a program that opens mailto: links, found through the desktop's own lists.
    std::filesystem::create_directories(home.home() / ".local/share/applications");
    const auto mailClient = home.home() / "mail-client";
    const auto mailed = home.home() / "mailed.txt";
    ASSERT_FALSE(writeFileAtomically(mailClient, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + mailed.string() + "'\n"));
    std::filesystem::permissions(mailClient, std::filesystem::perms::owner_all);
    ASSERT_FALSE(writeFileAtomically(home.home() / ".local/share/applications/mail-client.desktop",
                                     "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + mailClient.string() +
                                         " %u\nMimeType=x-scheme-handler/mailto;\n"));
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/mimeapps.list",
                                     "[Default Applications]\nx-scheme-handler/mailto=mail-client.desktop\n"));
    auto say = [&](const std::string& line) { std::ofstream(transcripts, std::ios::app) << line << "\n"; };
    auto defaults = [&] { return readFile(home.home() / ".config/LedgeFinch/defaults.json").value_or(""); };
    auto activePills = [&] { return storedActivePills(home); };
    auto turns = [&] {
        const std::string log = home.logText();
        int n = 0;
        for (auto at = log.find("[Voice] turn: "); at != std::string::npos; at = log.find("[Voice] turn: ", at + 1)) ++n;
        return n;
    };

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(readsSpokenCommands(home)) << app.output() << home.logText();

    // A pill: the command reaches the central state, which keeps the pill among the active ones.
    say("add GitHub");
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return activePills() == R"(["integration_github"])"; }, 30))
        << home.logText() << defaults();
    EXPECT_TRUE(WindowManager::waitUntil([&] { return turns() == 1; }, 10)) << home.logText();
    ASSERT_TRUE(WindowManager::waitUntil([&] { return std::filesystem::exists(speakers); }, 30));
    screen.grab({0, 0, 1280, 400}).save(QString::fromStdString((artifactsDir() / "voice-turn-pill.png").string()));

    // A mail: the recipient is spelled, the subject and the wish are answered, the attachment is named as a file in
    // the user's Documents folder, and the card opens.
    std::filesystem::create_directories(home.home() / "Documents");
    const auto report = home.home() / "Documents/report.pdf";
    ASSERT_FALSE(writeFileAtomically(report, "%PDF-1.4\n"));
    for (const char* line :
         {"Send an email to john at example dot com", "lunch", "tell him that I will be late", "report dot pdf"})
        say(line);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return home.logText().find("[Voice] mail card opened") != std::string::npos; }, 40))
        << home.logText();
    // Once the confirmation is said, the turn closes and the island stays on the mail page while the draft waits.
    WindowManager::waitUntil([] { return false; }, 3);
    screen.grab({0, 0, 1280, 400}).save(QString::fromStdString((artifactsDir() / "voice-turn-mail.png").string()));
    // Send hands the draft with its file to the desktop's mail client (a voice draft: xdg-email, which opens the
    // mailto: link).
    const bool handed = WindowManager::waitUntil(
        [&] {
            if (std::filesystem::exists(mailed)) return true;
            // The compose card's Send starts at x 142 of the panel, left of where other cards' buttons start; the
            // mascot's light body ends before x 130.
            auto send = findCardPrimaryButton(screen.grab(kIslandPanelOn1280), 130);
            if (!send) return false;
            screen.click(kIslandPanelOn1280.x + send->centreX(), kIslandPanelOn1280.y + send->centreY());
            return WindowManager::waitUntil([&] { return std::filesystem::exists(mailed); }, 3);
        },
        30);
    screen.grab({0, 0, 1280, 400}).save(QString::fromStdString((artifactsDir() / "voice-turn-mail-sent.png").string()));
    ASSERT_TRUE(handed) << "the mail client got nothing\n" << home.logText();
    const std::string link = readFile(mailed).value_or("");
    EXPECT_EQ(link.rfind("mailto:john@example.com?", 0), 0u) << link;
    EXPECT_NE(link.find("subject=lunch"), std::string::npos) << link;
    EXPECT_NE(link.find("body="), std::string::npos) << link;
    // xdg-email puts the attachment into the link it opens, as the path given to it.
    EXPECT_NE(link.find("attach=" + report.string()), std::string::npos) << link;

    // A data question, answered from the weather service and said aloud.
    const auto spokenBefore = std::filesystem::file_size(speakers);
    say("What's the weather tomorrow?");
    ASSERT_TRUE(WindowManager::waitUntil([&] { return forecasts.load() == 1; }, 30)) << home.logText();
    EXPECT_EQ(geocodings.load(), 1);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(speakers, ec) > spokenBefore + 16000;
        },
        30))
        << home.logText();
    const std::string log = home.logText();
    EXPECT_EQ(log.find("voice turn not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("voice actions not available"), std::string::npos) << log;
}

// Without an Anthropic key, a command the parser does not know goes to the model on the user's local model server
// connected in Settings → Chat (here a loopback server speaking Ollama's chat API): its tool call adds the pill, and
// its words after the call are spoken.
TEST(VoiceTurnInTheApp, AnUnknownCommandGoesToTheLocalModelServerWhoseToolCallActs) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";

    std::mutex mutex;
    std::vector<nlohmann::json> asked;  // the chat requests with messages (a request without any loads the model)
    LoopbackHttpServer ollama;          // after what its handlers touch, so it stops first
    ollama.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        size_t n = 0;
        {
            std::lock_guard lock(mutex);
            if (body.is_object() && body.contains("messages") && !body["messages"].empty()) asked.push_back(body);
            n = asked.size();
        }
        std::vector<nlohmann::json> lines;
        if (n == 1) {
            const nlohmann::json call = {{"name", "pill"}, {"arguments", {{"action", "add"}, {"pillName", "GitHub"}}}};
            lines.push_back({{"role", "assistant"}, {"content", ""}, {"tool_calls", {{{"function", call}}}}});
        } else if (n == 2) {
            lines.push_back({{"role", "assistant"}, {"content", "GitHub is on your island now."}});
        }
        std::string out;
        for (const auto& m : lines) out += nlohmann::json{{"message", m}, {"done", false}}.dump() + "\n";
        out += nlohmann::json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n";
        res.set_content(out, "application/x-ndjson");
    });
    ollama.start();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    const auto transcripts = home.home() / "transcripts.txt";
    const auto speakers = home.home() / "speakers.wav";
    home.extraEnvironment.push_back("LEDGEFINCH_VOICE_TRANSCRIPTS=" + transcripts.string());
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_SPEAKER=" + speakers.string());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    // Ollama connected in Settings → Chat with its model, no pill on (an empty list kept as data).
    const nlohmann::json prefs = {{"voiceLanguage", "en"},
                                  {"activeIntegrations", {{"$data", "W10="}}},
                                  {"ollamaServerURL", ollama.baseUrl()},
                                  {"ollamaChatModel", "qwen3:4b"}};
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json", prefs.dump()));
    ASSERT_FALSE(writeFileAtomically(transcripts, ""));

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(readsSpokenCommands(home)) << app.output() << home.logText();
    std::ofstream(transcripts, std::ios::app) << "I would love to keep an eye on my repositories\n";

    ASSERT_TRUE(
        WindowManager::waitUntil([&] { return storedActivePills(home) == R"(["integration_github"])"; }, 40))
        << home.logText();
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(speakers, ec) > 16000;
        },
        30))
        << home.logText();
    // The turn ends as the brain's: its line in the log once the answer is complete.
    EXPECT_TRUE(WindowManager::waitUntil(
        [&] { return home.logText().find("ms brain=") != std::string::npos; }, 30))
        << home.logText();
    std::lock_guard lock(mutex);
    ASSERT_GE(asked.size(), 2u) << home.logText();
    // The first request carries the model, the spoken words and the tools; the second the tool's result.
    EXPECT_EQ(asked[0]["model"], "qwen3:4b");
    EXPECT_NE(asked[0]["messages"].dump().find("keep an eye on my repositories"), std::string::npos);
    ASSERT_TRUE(asked[0].contains("tools"));
    EXPECT_EQ(asked[0]["tools"].size(), 5u);
    EXPECT_EQ(asked[1]["messages"].back()["role"], "tool");
}

}  // namespace
