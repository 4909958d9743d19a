/*
 * Turns a snapshot of already gathered data into a short reply in French or English, one topic at
 * a time. text() is the way in: it turns away a topic that is not configured, then either hands
 * the snapshot to that topic's helper or builds the sentence in place. The helpers read the
 * snapshot without changing it and keep no state between calls, so the same input gives the same
 * words. Lists are read from the front as the latest or next entry, so whoever fills the snapshot
 * must order them that way. Missing data gets a sentence of its own.
 */
#include "App/Voice/VoiceAnswer.h"

#include "App/Voice/VoiceText.h"

namespace lf::VoiceAnswer {

namespace {

// Keeps the long concatenations below readable; numbers come out as plain digits with no grouping
// or locale formatting.
std::string n(int v) { return std::to_string(v); }

// Prefers today's takings and falls back to the balance with the last payment. No Stripe record at
// all means the data has not arrived, which is worded differently from a day without sales.
std::string stripeText(const VoiceSnapshot& s, bool fr) {
    if (!s.stripe) return fr ? "Je n'ai pas encore les données Stripe." : "I don't have Stripe data yet.";
    const auto& st = *s.stripe;
    // A present today figure selects the daily wording even with zero payments; the last payment
    // is then left out.
    if (st.today) {
        std::string out;
        if (st.todayCount > 0) {
            // The count is at least 1 here, so one threshold serves both languages: 1 gives "1
            // payment", 3 gives "3 payments".
            const std::string plural = st.todayCount >= 2 ? "s" : "";
            out = fr ? "Aujourd'hui : " + *st.today + ", " + n(st.todayCount) + " paiement" + plural + "."
                     : "Today: " + *st.today + " from " + n(st.todayCount) + " payment" + plural + ".";
        } else {
            out = fr ? "Aucune vente aujourd'hui pour l'instant." : "No sales yet today.";
        }
        // Both daily branches end here, so the balance follows the no-sales sentence too. The
        // leading space separates the two sentences.
        return out + (fr ? " Solde : " + st.balance + "." : " Balance: " + st.balance + ".");
    }
    std::string out = fr ? "Ton solde Stripe est de " + st.balance + "." : "Your Stripe balance is " + st.balance + ".";
    // The list may be empty, and front() on an empty vector is undefined, so this test has to stay
    // ahead of it.
    if (!st.last.empty()) {
        const auto& p = st.last.front();
        out += fr ? " Dernier paiement : " + p.amount + ", il y a " + p.ago + "."
                  : " Last payment: " + p.amount + ", " + p.ago + " ago.";
    }
    return out;
}

// Collects one sentence per fact that is worth saying, in a fixed order: stars, own pull requests,
// reviews waiting, red CI. Facts that are absent or zero add nothing, and the closing test covers
// the case where none was added.
std::string githubText(const VoiceSnapshot& s, bool fr) {
    if (!s.github) return fr ? "Je n'ai pas encore les données GitHub." : "I don't have GitHub data yet.";
    const auto& g = *s.github;
    std::vector<std::string> parts;
    // The repo count is spoken as part of the star sentence, so without a star count it is
    // dropped.
    if (g.stars) {
        const int stars = *g.stars;
        std::string repos;
        if (g.repos) repos = fr ? " sur " + n(*g.repos) + " repos" : " across " + n(*g.repos) + " repos";
        // The plural rules differ at zero: French says "0 étoile" and English "0 stars", hence >=
        // 2 for one and != 1 for the other.
        parts.push_back(fr ? "Tu as " + n(stars) + " étoile" + (stars >= 2 ? "s" : "") + repos + "."
                           : "You have " + n(stars) + " star" + (stars != 1 ? "s" : "") + repos + ".");
    }
    if (!g.myPRs.empty()) {
        const int count = static_cast<int>(g.myPRs.size());
        int failing = 0;
        for (const auto& pr : g.myPRs)
            if (pr.ci == "failure") ++failing;
        // Stays empty when no pull request fails, so the sentence closes right after the count.
        // Three open with one failing gives "3 open PRs, 1 with failing CI."
        std::string failingText;
        if (failing > 0)
            failingText = fr ? ", dont " + n(failing) + " avec la CI en échec" : ", " + n(failing) + " with failing CI";
        const std::string plural = count != 1 ? "s" : "";
        parts.push_back(fr ? n(count) + " PR ouverte" + plural + failingText + "."
                           : n(count) + " open PR" + plural + failingText + ".");
    }
    if (g.toReview > 0) parts.push_back(fr ? n(g.toReview) + " à relire." : n(g.toReview) + " waiting for your review.");
    // Names the first failing repo and stays silent about the others, which keeps the reply short.
    if (!g.failingRepos.empty())
        parts.push_back(fr ? "La CI de " + g.failingRepos.front() + " est rouge." : "CI is red on " + g.failingRepos.front() + ".");
    // Reached with GitHub data present but nothing to report, unlike the first return, where there
    // is no data yet.
    if (parts.empty()) return fr ? "Rien de spécial sur GitHub." : "Nothing new on GitHub.";
    return voicetext::join(parts);
}

// Describes the front deployment and, when that one is not live, adds which earlier one is.
std::string vercelText(const VoiceSnapshot& s, bool fr) {
    if (s.deploys.empty()) return fr ? "Aucun déploiement Vercel récent." : "No recent Vercel deployment.";
    const auto& d = s.deploys.front();
    std::string state;
    // The comparison is exact and case-sensitive. A state other than these three, including an
    // empty one, is spoken as in progress.
    if (d.state == "READY")
        state = fr ? "est en ligne" : "is live";
    else if (d.state == "ERROR")
        state = fr ? "a échoué" : "failed";
    else if (d.state == "CANCELED")
        state = fr ? "a été annulé" : "was canceled";
    else
        state = fr ? "est en cours" : "is in progress";
    std::string out = fr ? "Le dernier déploiement de " + d.project + " " + state + ", il y a " + d.ago + "."
                         : "The last " + d.project + " deployment " + state + ", " + d.ago + " ago.";
    if (d.state != "READY") {
        // Starts at 1 because entry 0 has just been described, and stops at the first READY. With
        // ERROR, ERROR, READY it skips index 1 and reports the age of index 2. If none is live,
        // nothing is added.
        for (std::size_t i = 1; i < s.deploys.size(); ++i) {
            if (s.deploys[i].state == "READY") {
                out += fr ? " Le précédent en ligne date de " + s.deploys[i].ago + "."
                          : " The previous live one is from " + s.deploys[i].ago + " ago.";
                break;
            }
        }
    }
    return out;
}

// Gives the total when it is known, then the subject, recipient and state of the front email. The
// state is spoken as it stands, without translation.
std::string resendText(const VoiceSnapshot& s, bool fr) {
    if (s.emails.empty()) return fr ? "Aucun mail envoyé récemment avec Resend." : "No recent email sent with Resend.";
    const auto& e = s.emails.front();
    std::string out;
    if (s.emailsTotal)
        out = fr ? n(*s.emailsTotal) + " mails envoyés au total." : n(*s.emailsTotal) + " emails sent in total.";
    out += fr ? " Le dernier, « " + e.subject + " » à " + e.to + " : " + e.state + "."
              : " Last one, “" + e.subject + "” to " + e.to + ": " + e.state + ".";
    // Without a total, the text starts with the space meant to separate the two sentences; the
    // trim removes it.
    return voicetext::trimChars(out, U" ");
}

// Reports the front run, and mentions failures among the others when that run succeeded.
std::string n8nText(const VoiceSnapshot& s, bool fr) {
    if (s.runs.empty()) return fr ? "Aucune exécution n8n récente." : "No recent n8n run.";
    const auto& r = s.runs.front();
    std::string out = fr ? "Dernier workflow : " + r.workflow + ", " + (r.ok ? "réussi" : "en échec") + ", il y a " +
                               r.ago + "."
                         : "Last workflow: " + r.workflow + ", " + (r.ok ? "succeeded" : "failed") + ", " + r.ago +
                               " ago.";
    // The front run is a success here, so the count can only come from the remaining runs: ok,
    // failed, failed gives "2 recent failures." When the front run failed, its own sentence
    // already carries the bad news.
    if (r.ok) {
        int failures = 0;
        for (const auto& run : s.runs)
            if (!run.ok) ++failures;
        if (failures > 0) {
            const std::string plural = failures >= 2 ? "s" : "";
            out += fr ? " " + n(failures) + " échec" + plural + " récent" + plural + "."
                      : " " + n(failures) + " recent failure" + plural + ".";
        }
    }
    return out;
}

// A pending permission request replaces the whole session report, since it is the one thing that
// needs the user to act.
std::string agentsText(const VoiceSnapshot& s, bool fr) {
    if (s.approvalPending)
        return fr ? "Une demande d'autorisation attend ton clic : " + *s.approvalPending + "."
                  : "A permission request is waiting for your click: " + *s.approvalPending + ".";
    std::vector<std::string> parts;
    for (const auto& session : s.sessions) {
        // Resting sessions are skipped before the cap is tested, so they take up none of the three
        // places. Idle, working, thinking, error, finished speaks working, thinking and error.
        if (session.state == "idle" || session.state == "sleeping") continue;
        if (parts.size() == 3) break;
        std::string line = session.name + " " + stateText(session.state, fr);
        // The detail goes in before the full stop, which is added last, so state and detail form
        // one sentence.
        if (session.detail) line += " : " + *session.detail;
        parts.push_back(line + ".");
    }
    if (parts.empty()) return fr ? "Aucun agent ne travaille en ce moment." : "No agent is working right now.";
    return voicetext::join(parts);
}

// Shared by the Claude and Codex topics, which differ in the name passed in. Both read the same
// plan field, so the snapshot must hold the plan of the topic being asked about.
std::string planText(const VoiceSnapshot& s, bool fr, const std::string& name) {
    // One percentage is enough to answer. Past this test at least one part exists, so the joined
    // sentence below cannot be empty.
    if (!s.plan || (!s.plan->fiveHourPct && !s.plan->sevenDayPct))
        return fr ? "Je n'ai pas encore l'usage de ton plan " + name + "."
                  : "I don't have your " + name + " plan usage yet.";
    std::vector<std::string> parts;
    if (s.plan->fiveHourPct)
        parts.push_back(fr ? n(*s.plan->fiveHourPct) + " % sur 5 heures" : n(*s.plan->fiveHourPct) + "% of the 5-hour window");
    if (s.plan->sevenDayPct)
        parts.push_back(fr ? n(*s.plan->sevenDayPct) + " % sur la semaine" : n(*s.plan->sevenDayPct) + "% of the week");
    // With 40 and 12 this reads "Claude plan: 40% of the 5-hour window and 12% of the week."; with
    // a single figure the joining word does not appear.
    std::string out = fr ? "Plan " + name + " : " + voicetext::join(parts, " et ") + "."
                         : name + " plan: " + voicetext::join(parts, " and ") + ".";
    if (s.plan->resetsIn)
        out += fr ? " Remise à zéro dans " + *s.plan->resetsIn + "." : " Resets in " + *s.plan->resetsIn + ".";
    return out;
}

// The settings problems come first because the user can solve them, and only then the lack of a
// forecast. The tomorrow flag changes the wording but not the fields read, so the snapshot's code,
// minimum and maximum must already be those of the requested day.
std::string weatherAnswer(const VoiceSnapshot& s, bool fr, bool tomorrow) {
    if (s.weatherOff)
        return fr ? "Active la météo dans les réglages de Yarvo, section Voix."
                  : "Turn on weather in Yarvo's settings, Voice section.";
    if (s.weatherNoCity)
        return fr ? "Indique ta ville dans les réglages de Yarvo, section Voix."
                  : "Set your city in Yarvo's settings, Voice section.";
    if (!s.weather) return fr ? "Je n'arrive pas à avoir la météo pour l'instant." : "I can't get the weather right now.";
    const auto& w = *s.weather;
    const std::string sky = weatherText(w.code, fr);
    std::string out;
    // Tested before the current temperature, so a reading taken now never ends up in tomorrow's
    // sentence.
    if (tomorrow)
        out = fr ? "Demain à " + w.city + " : " + sky + ", de " + n(w.min) + " à " + n(w.max) + " degrés."
                 : "Tomorrow in " + w.city + ": " + sky + ", " + n(w.min) + " to " + n(w.max) + " degrees.";
    else if (w.nowTemp)
        out = fr ? "À " + w.city + ", " + n(*w.nowTemp) + " degrés, " + sky + ". Entre " + n(w.min) + " et " +
                       n(w.max) + " aujourd'hui."
                 : "In " + w.city + ", " + n(*w.nowTemp) + " degrees, " + sky + ". Between " + n(w.min) + " and " +
                       n(w.max) + " today.";
    else
        out = fr ? "Aujourd'hui à " + w.city + " : " + sky + ", de " + n(w.min) + " à " + n(w.max) + " degrés."
                 : "Today in " + w.city + ": " + sky + ", " + n(w.min) + " to " + n(w.max) + " degrees.";
    // A low chance of rain is left unsaid: 29 adds nothing, 30 is spoken. An unknown chance adds
    // nothing either.
    if (w.rainChance && *w.rainChance >= 30)
        out += fr ? " " + n(*w.rainChance) + " % de risque de pluie." : " " + n(*w.rainChance) + "% chance of rain.";
    return out;
}

}  // namespace

// Supplies the name for the not-connected reply. The switch has no default, so a compiler that
// warns about unhandled enumerators can point here when a topic is added.
std::string serviceName(VoiceTopic topic) {
    switch (topic) {
        case VoiceTopic::stripe: return "Stripe";
        case VoiceTopic::github: return "GitHub";
        case VoiceTopic::vercel: return "Vercel";
        case VoiceTopic::resend: return "Resend";
        case VoiceTopic::n8n: return "n8n";
        case VoiceTopic::notion: return "Notion";
        case VoiceTopic::calcom: return "Cal.com";
        case VoiceTopic::agents: return "Claude Code";
        case VoiceTopic::claudePlan: return "Claude";
        case VoiceTopic::codexPlan: return "Codex";
        case VoiceTopic::music: return "Music";
        case VoiceTopic::pills: return "Yarvo";
        case VoiceTopic::weatherToday:
        case VoiceTopic::weatherTomorrow: return "Météo";
    }
    return "";
}

// Looks the state up by exact match. Idle and sleeping have no row, so they would read as active;
// agentsText drops them before calling.
std::string stateText(std::string_view state, bool fr) {
    struct Row {
        const char* state;
        const char* french;
        const char* english;
    };
    static const Row rows[] = {
        {"working", "travaille", "is working"},
        {"thinking", "réfléchit", "is thinking"},
        {"searching", "cherche", "is searching"},
        {"approval", "attend ton autorisation", "is waiting for your approval"},
        {"question", "te pose une question", "has a question for you"},
        {"error", "est en erreur", "hit an error"},
        {"finished", "a terminé", "is done"},
        {"ratelimit", "a atteint sa limite", "hit its rate limit"},
    };
    for (const auto& row : rows)
        if (state == row.state) return fr ? row.french : row.english;
    return fr ? "est actif" : "is active";
}

// Groups several numeric codes under one phrase. Codes that are not listed get a neutral phrase,
// so the sentence in weatherAnswer always has a sky description.
std::string weatherText(int code, bool fr) {
    auto pick = [&](const char* f, const char* e) { return std::string(fr ? f : e); };
    switch (code) {
        case 0: return pick("ciel dégagé", "clear sky");
        case 1:
        case 2: return pick("quelques nuages", "partly cloudy");
        case 3: return pick("couvert", "overcast");
        case 45:
        case 48: return pick("brouillard", "fog");
        case 51:
        case 53:
        case 55:
        case 56:
        case 57: return pick("bruine", "drizzle");
        case 61:
        case 63:
        case 66: return pick("pluie", "rain");
        case 65:
        case 67: return pick("forte pluie", "heavy rain");
        case 71:
        case 73:
        case 75:
        case 77: return pick("neige", "snow");
        case 80:
        case 81: return pick("averses", "showers");
        case 82: return pick("fortes averses", "heavy showers");
        case 85:
        case 86: return pick("averses de neige", "snow showers");
        case 95:
        case 96:
        case 99: return pick("orages", "thunderstorms");
        default: return pick("temps variable", "mixed weather");
    }
}

// Builds the whole reply for one topic from a snapshot that was filled for that topic.
std::string text(VoiceTopic topic, const VoiceSnapshot& s, bool fr) {
    // Applies to every topic, including music, pills and weather, so configured must be set for
    // those as well or the reply speaks of a missing connection.
    if (!s.configured) {
        const std::string name = serviceName(topic);
        return fr ? name + " n'est pas connecté dans les réglages de Yarvo." : name + " isn't connected in Yarvo's settings.";
    }
    switch (topic) {
        case VoiceTopic::stripe: return stripeText(s, fr);
        case VoiceTopic::github: return githubText(s, fr);
        case VoiceTopic::vercel: return vercelText(s, fr);
        case VoiceTopic::resend: return resendText(s, fr);
        case VoiceTopic::n8n: return n8nText(s, fr);
        case VoiceTopic::notion:
            if (s.pages.empty()) return fr ? "Aucune page Notion récente." : "No recent Notion page.";
            return fr ? "Dernière page modifiée : " + s.pages.front().title + ", il y a " + s.pages.front().ago + "."
                      : "Last edited page: " + s.pages.front().title + ", " + s.pages.front().ago + " ago.";
        // The braces give the locals their own scope; without them the later case labels would
        // jump over their initialisation, which C++ rejects.
        case VoiceTopic::calcom: {
            if (s.bookings.empty()) return fr ? "Aucun rendez-vous à venir." : "No upcoming booking.";
            const auto& b = s.bookings.front();
            std::string with = b.with ? (fr ? " avec " : " with ") + *b.with : "";
            std::string out = fr ? "Prochain rendez-vous : " + b.title + with + ", " + b.when + "."
                                 : "Next booking: " + b.title + with + ", " + b.when + ".";
            // The total includes the booking just named: with three bookings the reply ends in "3
            // in total." A single one needs no count.
            if (s.bookings.size() >= 2)
                out += fr ? " " + n(static_cast<int>(s.bookings.size())) + " au total."
                          : " " + n(static_cast<int>(s.bookings.size())) + " in total.";
            return out;
        }
        case VoiceTopic::agents: return agentsText(s, fr);
        case VoiceTopic::claudePlan: return planText(s, fr, "Claude");
        case VoiceTopic::codexPlan: return planText(s, fr, "Codex");
        case VoiceTopic::music:
            if (!s.nowPlaying) return fr ? "Rien ne joue en ce moment." : "Nothing is playing right now.";
            if (s.nowPlaying->artist)
                return fr ? "C'est " + s.nowPlaying->title + ", de " + *s.nowPlaying->artist + "."
                          : "It's " + s.nowPlaying->title + " by " + *s.nowPlaying->artist + ".";
            // With no artist the title stands alone, so both languages share this return.
            return s.nowPlaying->title;
        case VoiceTopic::pills: {
            std::string out;
            if (s.mainPill) out = fr ? "Pilule principale : " + *s.mainPill + "." : "Main pill: " + *s.mainPill + ".";
            if (!s.activePills.empty())
                out += fr ? " Actives : " + voicetext::join(s.activePills, ", ") + "."
                          : " Active: " + voicetext::join(s.activePills, ", ") + ".";
            else
                out += fr ? " Aucune autre pilule." : " No other pill.";
            // When there is no main pill the text begins with a separating space, which is trimmed
            // here.
            return voicetext::trimChars(out, U" ");
        }
        case VoiceTopic::weatherToday: return weatherAnswer(s, fr, false);
        case VoiceTopic::weatherTomorrow: return weatherAnswer(s, fr, true);
    }
    // Reached when the value matches no case above; it also gives the function a return on every
    // path.
    return "";
}

}  // namespace lf::VoiceAnswer
