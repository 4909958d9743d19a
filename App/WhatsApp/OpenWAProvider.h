#pragma once
// The provider of an OpenWA gateway: one session of it (the ready one, else ours), started when it is stopped, with
// an API key.
#include "App/WhatsApp/WAReaders.h"
#include "App/WhatsApp/WhatsAppProvider.h"

namespace lf {

class OpenWAProvider final : public WhatsAppProvider {
  public:
    OpenWAProvider(std::string base, std::optional<std::string> apiKey, Http& http);

    WAGatewayKind kind() const override { return WAGatewayKind::openwa; }
    Task<WAStatus> status() override;
    Task<std::optional<WAQRCode>> qrCode() override;
    Task<void> registerWebhook(std::string url, std::string secret) override;
    Task<std::vector<WAMessage>> recentMessages(Date since, std::optional<std::string> me) override;
    Task<std::vector<WAMessage>> messages(std::string chat, int limit, std::optional<std::string> me) override;
    Task<std::optional<std::string>> send(std::string text, std::string to) override;
    Task<void> markRead(std::string chat, std::optional<std::string> lastIncoming) override;
    Task<std::optional<std::string>> groupName(std::string jid) override;

    static constexpr const char* sessionName = "vimbel";
    static void check(const WAHTTPAnswer& answer);
    // A personal chat id in the form this gateway writes.
    static std::string chatId(const std::string& jid);

  private:
    Task<WAOpenWASession> session();
    Task<std::string> sessionPath();
    WAHTTP http_;
    std::optional<std::string> sessionId_;
};

}  // namespace lf
