#pragma once
// The island cards of the Resend, Notion, Stripe, Vercel and n8n pills. They read what the pollers published and
// never fetch; links leave through `openURL`, which the card host gives them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class AppState;

// The common card header: a 7 pt accent dot, the service name and a section word.
ui::View integrationCardHeader(const std::string& dotHex, const char* titleKey, const char* subtitleKey);
// Whole minutes, hours or days since `date`, as the records' timeAgo; "just now" under a minute.
std::string integrationAmount(int64_t minorUnits);  // "%.2f" of minor units / 100

struct ResendCardView {
    std::vector<ResendEmail> emails;
    std::optional<int64_t> total;
    double now = 0;  // 0: the clock's time

    static std::string statusHex(const ResendEmail& e);
    ui::View body(ui::Context&) const;
};

// A small green dot blinking between 20 % and full opacity.
struct ResendPulseDot {
    ui::View body(ui::Context&) const;
};

struct NotionCardView {
    AppState* appState = nullptr;
    std::function<void(const std::string&)> openURL;
    double now = 0;

    // Opens the page's link when it is a web address.
    void open(const NotionPage& page) const;
    ui::View body(ui::Context&) const;
};

struct StripeCardView {
    AppState* appState = nullptr;
    double now = 0;

    static std::string balanceText(int64_t displayBalance);
    static std::string statusHex(const std::string& status);
    ui::View body(ui::Context&) const;
};

struct VercelDeploymentListView {
    std::vector<VercelDeployment> deployments;
    std::function<void()> onOpenDetail;
    double now = 0;

    static std::string stateHex(const std::string& state);
    ui::View body(ui::Context&) const;
};

struct VercelDetailView {
    VercelDeployment deployment;
    std::function<void()> onClose;
    std::function<void(const std::string&)> openURL;
    double now = 0;

    static std::string stateLabel(const std::string& state);
    // timeAgo followed by " ago", or "just now" alone.
    static std::string ageText(const std::string& timeAgo);
    void openLink() const;
    ui::View body(ui::Context&) const;
};

struct N8nDetailView {
    AgentTask task;
    std::function<void()> onClose;

    std::string statusLabel() const;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
