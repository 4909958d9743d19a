/*
 * Keeps the one process-wide slot that holds the installed pollers, and maps a poller's name to
 * the start call of the matching member.
 */
#include "App/Integrations/IntegrationPollers.h"

namespace lf {

Installed<IntegrationPollers>& IntegrationPollers::installed() {
    static Installed<IntegrationPollers> slot("IntegrationPollers");
    return slot;
}

IntegrationPollers& IntegrationPollers::shared() {
    return installed().get();
}

// Names are compared exactly, case included, so "N8N" starts nothing and returns false.
bool IntegrationPollers::start(const std::string& name) {
    if (name == "n8n") n8n.start();
    else if (name == "vercel") vercel.start();
    else if (name == "resend") resend.start();
    else if (name == "github") github.start();
    else if (name == "stripe") stripe.start();
    else if (name == "calcom") calcom.start();
    else if (name == "notion") notion.start();
    else return false;
    return true;
}

}  // namespace lf
