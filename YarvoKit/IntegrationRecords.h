#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Clock.h"

// The records the integration pollers publish into the central state. Dates are seconds since 1970; the display
// properties read the current time (or the given one) and the local time zone.
namespace lf {

// Short age: "just now" (or justNowText) under a minute, then whole minutes "m", hours "h" and days "d".
std::string shortAge(double date, double now, const char* justNowText = "just now");

struct VercelDeployment {
    std::string id;
    std::string projectName;
    std::string url;    // the deployment's host name
    std::string state;  // "READY", "ERROR", "CANCELED", ...
    double createdAt = 0;
    std::optional<std::string> commitMessage;
    std::optional<std::string> branch;

    std::string timeAgo(double now = Clock::shared().now()) const { return shortAge(createdAt, now); }
    bool operator==(const VercelDeployment&) const = default;
};

struct ResendEmail {
    std::string id;
    std::vector<std::string> to;
    std::string subject;
    double createdAt = 0;
    std::string lastEvent;

    std::string timeAgo(double now = Clock::shared().now()) const { return shortAge(createdAt, now); }
    // The first recipient up to its first '@'; "?" without recipients.
    std::string recipientShort() const;
    bool operator==(const ResendEmail&) const = default;
};

struct GitHubStats {
    int64_t totalRepos = 0;
    int64_t totalStars = 0;
    bool operator==(const GitHubStats&) const = default;
};

struct StripePayment {
    std::string id;
    int64_t amount = 0;  // minor units
    std::string currency;
    std::optional<std::string> description;
    double createdAt = 0;
    std::string status;

    std::string timeAgo(double now = Clock::shared().now()) const { return shortAge(createdAt, now); }
    bool operator==(const StripePayment&) const = default;
};

struct CalcomBooking {
    int64_t id = 0;
    std::string title;
    double startTime = 0;
    double endTime = 0;
    std::string status;
    std::optional<std::string> attendeeName;
    std::optional<std::string> attendeeEmail;
    std::optional<std::string> attendeeNotes;

    // The local calendar day of startTime, "YYYY-MM-DD"; equal keys mean the same local day.
    std::string dayKey() const;
    bool operator==(const CalcomBooking&) const = default;
};

struct NotionPage {
    std::string id;
    std::string title;
    std::optional<std::string> emoji;
    double lastEditedAt = 0;
    std::string url;

    std::string timeAgo(double now = Clock::shared().now()) const { return shortAge(lastEditedAt, now, "now"); }
    bool operator==(const NotionPage&) const = default;
};

struct N8nRun {
    std::string workflow;
    std::optional<std::string> detail;
    bool success = false;
    double date = 0;
    bool operator==(const N8nRun&) const = default;
};

void to_json(nlohmann::json& j, const VercelDeployment& v);
void from_json(const nlohmann::json& j, VercelDeployment& v);
void to_json(nlohmann::json& j, const ResendEmail& v);
void from_json(const nlohmann::json& j, ResendEmail& v);
void to_json(nlohmann::json& j, const GitHubStats& v);
void from_json(const nlohmann::json& j, GitHubStats& v);
void to_json(nlohmann::json& j, const StripePayment& v);
void from_json(const nlohmann::json& j, StripePayment& v);
void to_json(nlohmann::json& j, const CalcomBooking& v);
void from_json(const nlohmann::json& j, CalcomBooking& v);
void to_json(nlohmann::json& j, const NotionPage& v);
void from_json(const nlohmann::json& j, NotionPage& v);
void to_json(nlohmann::json& j, const N8nRun& v);
void from_json(const nlohmann::json& j, N8nRun& v);

}  // namespace lf
