#pragma once
// The seven pollers of the process, made together with one environment. The composition root installs the
// process's own; the launch sequence starts them one by one.
#include <string>

#include "App/Integrations/CalcomPoller.h"
#include "App/Integrations/GithubPoller.h"
#include "App/Integrations/N8nPoller.h"
#include "App/Integrations/NotionPoller.h"
#include "App/Integrations/ResendPoller.h"
#include "App/Integrations/StripePoller.h"
#include "App/Integrations/VercelPoller.h"
#include "App/State/Installed.h"

namespace lf {

class IntegrationPollers {
  public:
    explicit IntegrationPollers(PollerEnvironment env = {})
        : n8n(env), vercel(env), resend(env), github(env), stripe(env), calcom(env), notion(env) {}

    static IntegrationPollers& shared();
    static Installed<IntegrationPollers>& installed();

    // Starts one poller by its name ("n8n", "vercel", "resend", "github", "stripe", "calcom", "notion"); false for
    // another name.
    bool start(const std::string& name);

    N8nPoller n8n;
    VercelPoller vercel;
    ResendPoller resend;
    GithubPoller github;
    StripePoller stripe;
    CalcomPoller calcom;
    NotionPoller notion;
};

}  // namespace lf
