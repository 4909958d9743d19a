// The web services' answers as the integration pollers read them: the first byte picks the reader, the rest is the
// body. Whatever comes, nothing throws, pull request ids are unique within a list, calendar weeks are never empty
// and levels stay within 0 to 4, and the n8n detail texts are built without fault.
#include <set>

#include "App/Integrations/CalcomPoller.h"
#include "App/Integrations/GitHubPulse.h"
#include "App/Integrations/N8nPoller.h"
#include "App/Integrations/NotionPoller.h"
#include "App/Integrations/ResendPoller.h"
#include "App/Integrations/StripePoller.h"
#include "App/Integrations/VercelPoller.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

namespace {

void uniqueIds(const std::vector<GitHubPR>& list) {
    std::set<std::string> ids;
    for (const auto& p : list) check(ids.insert(p.id).second, "a pull request listed twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t pick = in.byte();
    const std::string_view body = in.rest();
    switch (pick % 4) {
        case 0: {
            auto pulse = parseGitHubPulse(body, 1);
            if (pulse) {
                uniqueIds(pulse->myPRs);
                uniqueIds(pulse->toReview);
                (void)gitHubPulseEvents(pulse, *pulse);
                (void)gitHubPulseEvents(GitHubPulse{}, *pulse);
            }
            break;
        }
        case 1: {
            auto activity = parseGitHubActivity(body, 1);
            if (activity)
                for (const auto& week : activity->weeks) {
                    check(!week.empty(), "an empty week");
                    for (const auto& d : week) check(d.level >= 0 && d.level <= 4, "a level outside 0 to 4");
                }
            break;
        }
        default: {
            auto json = poller::object(body);
            if (!json) break;
            (void)ResendPoller::parseEmail(*json, 1);
            (void)NotionPoller::parsePage(*json);
            (void)CalcomPoller::parseBooking(*json);
            (void)StripePoller::parseCharge(*json);
            (void)VercelPoller::parseDeployment(*json);
            (void)N8nPoller::extractWorkflowName(*json);
            (void)N8nPoller::parseDetail(*json, pick % 2 == 0);
            if (const poller::Json* result = poller::objectMember(*json, "resultData")) {
                (void)N8nPoller::parseSuccessDetail(*result);
                (void)N8nPoller::parseErrorDetail(*result);
            }
            break;
        }
    }
    return 0;
}
