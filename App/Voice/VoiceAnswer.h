/*
 * Holds the facts behind one spoken answer and declares the functions that put them into words. A
 * caller fills a VoiceSnapshot and passes it with a topic and a language flag to text, which reads
 * it through a const reference and returns an owned string. The smaller functions take single
 * values, such as a state or a weather code, so one part of an answer can be worded without a
 * snapshot.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Voice/VoiceIntent.h"

namespace lf {

// The read-only record of the user's data for one spoken answer; amounts, dates and durations arrive already
// formatted in the answer's language.
struct VoiceSnapshot {
    struct Payment {
        std::string amount;
        std::optional<std::string> description;
        std::string ago;
        bool succeeded = true;
    };
    struct Stripe {
        std::string balance;
        std::optional<std::string> today;
        int todayCount = 0;
        std::vector<Payment> last;
    };
    struct PR {
        std::string title, repo, ci, review;
    };
    struct GitHub {
        // Empty means the number is not known, which differs from a known count of 0.
        std::optional<int> stars;
        std::optional<int> repos;
        std::vector<PR> myPRs;
        int toReview = 0;
        std::vector<std::string> failingRepos;
    };
    struct Deploy {
        std::string project, state, ago;
        std::optional<std::string> commit;
    };
    struct Email {
        std::string to, subject, state;
    };
    struct Run {
        std::string workflow;
        bool ok = true;
        std::string ago;
    };
    struct Page {
        std::string title, ago;
    };
    struct Booking {
        std::string title, when;
        std::optional<std::string> with;
    };
    struct Session {
        std::string name, state;
        std::optional<std::string> detail;
    };
    struct Plan {
        // Each percentage is optional on its own, so a plan can carry one window without the
        // other.
        std::optional<int> fiveHourPct, sevenDayPct;
        std::optional<std::string> resetsIn;
    };
    struct NowPlaying {
        std::string title;
        std::optional<std::string> artist;
    };
    struct Weather {
        std::string city;
        std::optional<int> nowTemp;
        // These have no absent state, and 0 is also a real temperature, so whoever creates a
        // Weather must fill them.
        int code = 0, min = 0, max = 0;
        std::optional<int> rainChance, wind;
    };

    bool configured = true;
    // An empty optional says there is no such section at all; the plain lists below can only say
    // that they hold nothing.
    std::optional<Stripe> stripe;
    std::optional<GitHub> github;
    std::vector<Deploy> deploys;
    std::optional<int> emailsTotal;
    std::vector<Email> emails;
    std::vector<Run> runs;
    std::vector<Page> pages;
    std::vector<Booking> bookings;
    std::vector<Session> sessions;
    std::optional<std::string> approvalPending;
    std::optional<Plan> plan;
    std::optional<NowPlaying> nowPlaying;
    std::optional<std::string> mainPill;
    std::vector<std::string> activePills;
    std::optional<Weather> weather;
    bool weatherOff = false;
    bool weatherNoCity = false;
};

// The fixed French and English sentences that answer a data question.
namespace VoiceAnswer {
std::string text(VoiceTopic topic, const VoiceSnapshot& snapshot, bool french);
std::string serviceName(VoiceTopic topic);
std::string stateText(std::string_view state, bool fr);
std::string weatherText(int code, bool fr);
}  // namespace VoiceAnswer

}  // namespace lf
