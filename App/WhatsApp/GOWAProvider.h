#pragma once
// The provider of a GOWA gateway: one device of it, found or created on first use, with basic authentication.
#include "App/WhatsApp/WhatsAppProvider.h"

namespace lf {

class GOWAProvider final : public WhatsAppProvider {
  public:
    GOWAProvider(std::string base, std::optional<std::string> basicAuth, Http& http);

    WAGatewayKind kind() const override { return WAGatewayKind::gowa; }
    Task<WAStatus> status() override;
    Task<std::optional<WAQRCode>> qrCode() override;
    Task<void> registerWebhook(std::string url, std::string secret) override;
    Task<std::vector<WAMessage>> recentMessages(Date since, std::optional<std::string> me) override;
    Task<std::vector<WAMessage>> messages(std::string chat, int limit, std::optional<std::string> me) override;
    Task<std::optional<std::string>> send(std::string text, std::string to) override;
    Task<void> markRead(std::string chat, std::optional<std::string> lastIncoming) override;
    Task<std::optional<std::string>> groupName(std::string jid) override;

    static constexpr const char* createdDevice = "vimbel";
    // Answers through the status check: nothing for 2xx, else the error.
    static void check(const WAHTTPAnswer& answer);

  private:
    Task<std::pair<std::string, WAStatus>> device();
    Task<std::string> deviceId();
    WAHTTP http_;
    std::optional<std::string> deviceId_;
};

}  // namespace lf
