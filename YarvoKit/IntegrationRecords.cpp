/*
 * Turns the integration records into display text and JSON. The JSON side writes an object from
 * the required members and then adds the optionals that hold a value; reading runs through the
 * strict helpers of json_coding, so bad input ends in an exception rather than a half-filled
 * record. Dates stay seconds since 1970 in memory and are shifted to the 2001 epoch on the way out
 * and back on the way in. The records' timeAgo members all end in shortAge, while dayKey depends
 * on the process's local time zone.
 */
#include "YarvoKit/IntegrationRecords.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "YarvoKit/JsonCoding.h"

namespace lf {

using namespace json_coding;

namespace {
// Whole units, truncated toward zero; clamped so absurd dates cannot overflow the conversion.
std::string wholeUnits(double value, const char* unit) {
    // Callers pass at least 1, so only the upper end needs a clamp: casting a double beyond the
    // int64_t range is undefined.
    double t = std::trunc(value);
    int64_t n = t >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(t);
    return std::to_string(n) + unit;
}
}  // namespace

std::string shortAge(double date, double now, const char* justNowText) {
    // Each limit is tested on the raw age and the quotient is cut, not rounded: 3599 s gives 59.98
    // and "59m", 3600 s gives "1h", 86399 s still "23h".
    const double a = now - date;
    // Written as a negated >= because comparisons with NaN are false; a plain a < 60 would let NaN
    // through to the day branch.
    if (!(a >= 60)) return justNowText;  // also future dates and NaN
    if (a < 3600) return wholeUnits(a / 60, "m");
    if (a < 86400) return wholeUnits(a / 3600, "h");
    return wholeUnits(a / 86400, "d");
}

std::string ResendEmail::recipientShort() const {
    if (to.empty()) return "?";
    const std::string& first = to.front();
    // Without an '@', find returns npos and substr keeps the whole address.
    return first.substr(0, first.find('@'));
}

std::string CalcomBooking::dayKey() const {
    std::tm tm{};
    // Rounds down, so an instant before 1970 stays in the second it belongs to: -0.5 becomes -1,
    // where a plain cast would give 0.
    const double seconds = std::floor(startTime);
    // Must come before the cast to time_t, which is undefined for NaN, infinity or values out of
    // range. An unusable date gives an empty key, so two such bookings compare as the same day.
    if (!std::isfinite(seconds) || seconds < -9.2e18 || seconds > 9.2e18) return "";
    const auto t = static_cast<std::time_t>(seconds);
    if (localtime_r(&t, &tm) == nullptr) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld-%02d-%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return buf;
}

void to_json(nlohmann::json& j, const VercelDeployment& v) {
    // This assignment replaces whatever j held, so the optional members have to be added after it.
    j = {{"id", v.id},
         {"projectName", v.projectName},
         {"url", v.url},
         {"state", v.state},
         {"createdAt", encodeDate(v.createdAt)}};
    putOptional(j, "commitMessage", v.commitMessage);
    putOptional(j, "branch", v.branch);
}
void from_json(const nlohmann::json& j, VercelDeployment& v) {
    // The initializer is positional and must follow the member order of the struct; several
    // neighbours are strings, so a swap would still compile. The temporary is complete before the
    // assignment, so a throwing field leaves v as it was.
    v = VercelDeployment{field<std::string>(j, "id"),
                         field<std::string>(j, "projectName"),
                         field<std::string>(j, "url"),
                         field<std::string>(j, "state"),
                         dateField(j, "createdAt"),
                         optionalField<std::string>(j, "commitMessage"),
                         optionalField<std::string>(j, "branch")};
}

void to_json(nlohmann::json& j, const ResendEmail& v) {
    j = {{"id", v.id},
         {"to", v.to},
         {"subject", v.subject},
         {"createdAt", encodeDate(v.createdAt)},
         {"lastEvent", v.lastEvent}};
}
void from_json(const nlohmann::json& j, ResendEmail& v) {
    // An empty "to" array is accepted, but an element that isn't a string throws.
    v = ResendEmail{field<std::string>(j, "id"), field<std::vector<std::string>>(j, "to"),
                    field<std::string>(j, "subject"), dateField(j, "createdAt"), field<std::string>(j, "lastEvent")};
}

void to_json(nlohmann::json& j, const GitHubStats& v) {
    j = {{"totalRepos", v.totalRepos}, {"totalStars", v.totalStars}};
}
void from_json(const nlohmann::json& j, GitHubStats& v) {
    // Counts may arrive as 12 or 12.0; 12.5 throws.
    v = GitHubStats{field<int64_t>(j, "totalRepos"), field<int64_t>(j, "totalStars")};
}

void to_json(nlohmann::json& j, const StripePayment& v) {
    j = {{"id", v.id},
         {"amount", v.amount},
         {"currency", v.currency},
         {"createdAt", encodeDate(v.createdAt)},
         {"status", v.status}};
    putOptional(j, "description", v.description);
}
void from_json(const nlohmann::json& j, StripePayment& v) {
    // Here the optional description sits between currency and createdAt, as in the struct,
    // although to_json adds it last.
    v = StripePayment{field<std::string>(j, "id"),       field<int64_t>(j, "amount"),
                      field<std::string>(j, "currency"), optionalField<std::string>(j, "description"),
                      dateField(j, "createdAt"),         field<std::string>(j, "status")};
}

void to_json(nlohmann::json& j, const CalcomBooking& v) {
    j = {{"id", v.id},
         {"title", v.title},
         {"startTime", encodeDate(v.startTime)},
         {"endTime", encodeDate(v.endTime)},
         {"status", v.status}};
    putOptional(j, "attendeeName", v.attendeeName);
    putOptional(j, "attendeeEmail", v.attendeeEmail);
    putOptional(j, "attendeeNotes", v.attendeeNotes);
}
void from_json(const nlohmann::json& j, CalcomBooking& v) {
    v = CalcomBooking{field<int64_t>(j, "id"),
                      field<std::string>(j, "title"),
                      dateField(j, "startTime"),
                      dateField(j, "endTime"),
                      field<std::string>(j, "status"),
                      optionalField<std::string>(j, "attendeeName"),
                      optionalField<std::string>(j, "attendeeEmail"),
                      optionalField<std::string>(j, "attendeeNotes")};
}

void to_json(nlohmann::json& j, const NotionPage& v) {
    j = {{"id", v.id}, {"title", v.title}, {"lastEditedAt", encodeDate(v.lastEditedAt)}, {"url", v.url}};
    putOptional(j, "emoji", v.emoji);
}
void from_json(const nlohmann::json& j, NotionPage& v) {
    v = NotionPage{field<std::string>(j, "id"), field<std::string>(j, "title"), optionalField<std::string>(j, "emoji"),
                   dateField(j, "lastEditedAt"), field<std::string>(j, "url")};
}

void to_json(nlohmann::json& j, const N8nRun& v) {
    j = {{"workflow", v.workflow}, {"success", v.success}, {"date", encodeDate(v.date)}};
    putOptional(j, "detail", v.detail);
}
void from_json(const nlohmann::json& j, N8nRun& v) {
    v = N8nRun{field<std::string>(j, "workflow"), optionalField<std::string>(j, "detail"), field<bool>(j, "success"),
               dateField(j, "date")};
}

}  // namespace lf
