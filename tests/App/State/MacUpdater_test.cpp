/*
 * Checks how releases are compared, which hosts a redirect may lead to, and how the updater's
 * phase, newest known release and stored answers decide what the user sees. Tests assign phase and
 * latest directly, then read hintActive or call the card operations and look at the resulting
 * phase. A manual clock drives the one-day postponement, and the rig counts island-collapse
 * notifications and records opened addresses. Consent and postponement live in preferences, so
 * some checks write those keys by hand.
 */
#include "App/State/MacUpdater.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/UrlHost.h"
#include "tests/App/Shell/ShellFixture.h"

using namespace lf;
using Release = MacUpdate::Release;

namespace {

// Each field but the headline is fixed or derived from the version, so two calls with the same
// arguments build equal releases; the phase comparisons below rely on that.
Release release(std::string version, std::optional<std::string> headline = std::nullopt) {
    return Release{version,
                   "v" + version,
                   "https://github.com/o/r/releases/download/v" + version + "/app.zip",
                   1000,
                   "https://github.com/o/r/releases/tag/v" + version,
                   std::move(headline)};
}

// Declaration order matters: the updater is given pointers to members above it, so they must be
// built before it and destroyed after it. The lambdas capture this, so a Rig has to stay where it
// was built.
struct Rig {
    ManualMainLoop loop;
    test::FastTempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    int collapses = 0;
    Subscription watch = center.addObserver("ledgeFinch.islandCollapse", [this](const std::any&) { ++collapses; });
    std::vector<std::string> opened;
    MacUpdater updater{MacUpdater::Environment{&defaults, &loop.clock(), &center,
                                               [this](const std::string& url) { opened.push_back(url); }}};
};

}  // namespace

TEST(MacUpdate, VersionComparison) {
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } rows[] = {
        {"1.10", "1.9", true},  {"1.9", "1.10", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true}, {"2", "10", false},     {"10", "2", true},       {"1.b", "1.0", false},
        {"1.0", "1.b", false},  {"", "", false},        {"1..2", "1.1", true},   {"1.2", "1..2", false},
        {"0.0.1", "0", true},   {"+2", "1", true},      {"-1", "0", false},      {"0", "-1", true},
        {"1.0.0.1", "1", true}, {"1 .1", "1.0", false}, {"2.0", "0", true},      {"v2", "1", false},
    };
    for (const auto& r : rows) EXPECT_EQ(MacUpdate::isNewer(r.a, r.b), r.newer) << r.a << " vs " << r.b;
}

TEST(MacUpdate, RedirectsMayOnlyGoToTheCodeHost) {
    // github.com and its api host must match in full, ignoring letter case, so gist.github.com is
    // refused. For githubusercontent.com a subdomain is required: the name alone, or behind a bare
    // dot, is refused.
    const struct {
        std::optional<std::string_view> host;
        bool allowed;
    } hosts[] = {
        {std::nullopt, false},
        {"github.com", true},
        {"GitHub.COM", true},
        {"api.github.com", true},
        {"objects.githubusercontent.com", true},
        {"release-assets.githubusercontent.com", true},
        {"githubusercontent.com", false},
        {".githubusercontent.com", false},
        {"githubusercontent.com.evil.example", false},
        {"evilgithubusercontent.com", false},
        {"gist.github.com", false},
        {"github.com.evil.example", false},
        {"", false},
    };
    for (const auto& h : hosts) EXPECT_EQ(MacUpdate::allowedHost(h.host), h.allowed) << (h.host ? *h.host : "none");

    // Every hop is vetted on its own host, however the address is written.
    const UpdateGitHubOnly rule;
    // Only the host part counts: text before an @, in the query or in the fragment does not, and
    // an address without a scheme has no host to accept.
    const struct {
        const char* url;
        bool followed;
    } hops[] = {
        {"https://github.com/o/r/releases/download/v2/app.zip", true},
        {"https://objects.githubusercontent.com/github-production-release-asset/1?x=1", true},
        {"https://GITHUB.com:443/o/r", true},
        {"https://github.com@evil.example/o/r", false},
        {"https://evil.example/?github.com", false},
        {"https://evil.example/#.githubusercontent.com", false},
        {"/o/r/releases/latest", false},
        {"github.com/o/r", false},
        {"not a url", false},
    };
    for (const auto& h : hops) {
        auto next = rule.willPerformHTTPRedirection(h.url);
        EXPECT_EQ(next.has_value(), h.followed) << h.url;
        if (next) {
            EXPECT_EQ(*next, h.url);
        }
    }
    // User info and port are cut off but the letter case stays, so allowedHost() must ignore case
    // itself.
    EXPECT_EQ(urlHost("https://user:pw@Api.GitHub.com:8443/x"), "Api.GitHub.com");

    const UpdateSessionConfiguration session;
    EXPECT_EQ(session.requestTimeout, 30);
    EXPECT_EQ(session.resourceTimeout, 900);
    EXPECT_TRUE(session.ephemeral && !session.urlCache && !session.cookieStorage && !session.setsCookies);
}

TEST(MacUpdater, StartsIdleWithTheFeedOff) {
    Rig rig;
    auto& u = rig.updater;
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));
    EXPECT_EQ(u.lastCheck.get(), MacUpdater::CheckResult::none);
    EXPECT_FALSE(u.latest->has_value());
    EXPECT_FALSE(u.hintActive.get());
    EXPECT_FALSE(u.timer || u.downloadTask);
    EXPECT_EQ(MacUpdater::currentVersion(), Bundle::version());
    EXPECT_EQ(u.consent(), std::nullopt);
    rig.defaults.setString("updateCheckConsent", "yes");  // not a Boolean: never answered
    EXPECT_EQ(u.consent(), std::nullopt);
}

TEST(MacUpdater, TheHintNeedsConsentANewerReleaseAndNoFreshPostponement) {
    Rig rig;
    auto& u = rig.updater;
    int hintChanges = 0;
    auto watch = u.hintActive.onChange([&](const bool&) { ++hintChanges; });

    // latest is assigned again after answers, clock moves and hand-written keys, even with an
    // equal release, so that the hint is read against the new state.
    u.latest = release("2.0");
    EXPECT_FALSE(u.hintActive.get());  // no consent yet
    u.answer(false);
    u.latest = release("2.0");
    EXPECT_FALSE(u.hintActive.get());
    u.answer(true);
    EXPECT_EQ(rig.defaults.findBool("updateCheckConsent"), true);
    u.latest = release("0.0.9");  // older than the running version
    EXPECT_FALSE(u.hintActive.get());
    u.latest = release("2.0");
    EXPECT_TRUE(u.hintActive.get());
    u.latest = release("2.0", "Faster");
    EXPECT_EQ(hintChanges, 1);  // written only when it changes

    // Postponing at T hides 2.0 for a day.
    u.prepareCard();
    const double t = rig.loop.clock().now();
    // later() stores a postponement only for a release on offer, so prepareCard() had to move the
    // phase from idle to available first.
    u.later();
    EXPECT_FALSE(u.hintActive.get());
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));
    EXPECT_EQ(rig.defaults.findString("updateLaterVersion"), "2.0");
    EXPECT_EQ(rig.defaults.findDate("updateLaterAt"), t);
    // 82800 s and then 3599 s make 86399 s, still hidden; one more second reaches 86400 and the
    // hint returns, so the postponement no longer covers the full day's last instant.
    rig.loop.advance(23 * 3600);
    u.latest = release("2.0");
    EXPECT_FALSE(u.hintActive.get());
    rig.loop.advance(3600 - 1);
    u.latest = release("2.0");
    EXPECT_FALSE(u.hintActive.get());
    rig.loop.advance(1);  // exactly a day later
    u.latest = release("2.0");
    EXPECT_TRUE(u.hintActive.get());

    // A postponement of 2.0 does not hide 2.1, nor one dated in the future, nor a date that is not a date.
    rig.defaults.setDate("updateLaterAt", rig.loop.clock().now() - 60);
    u.latest = release("2.0");
    EXPECT_FALSE(u.hintActive.get());
    u.latest = release("2.1");
    EXPECT_TRUE(u.hintActive.get());
    rig.defaults.setString("updateLaterVersion", "2.1");
    rig.defaults.setDate("updateLaterAt", rig.loop.clock().now() + 3600);
    u.latest = release("2.1");
    EXPECT_TRUE(u.hintActive.get());
    // The same moment would be a valid postponement from a minute ago, but stored as a plain
    // number it is not taken for a date, so the hint stays.
    rig.defaults.setDouble("updateLaterAt", rig.loop.clock().now() - 60);
    u.latest = release("2.1");
    EXPECT_TRUE(u.hintActive.get());

    // A busy phase silences the hint; leaving it brings the hint back.
    u.phase = MacUpdater::Downloading{release("2.1"), 0.2};
    // latest is untouched here: assigning the phase alone must update the hint.
    EXPECT_FALSE(u.hintActive.get());
    u.phase = MacUpdater::Verifying{release("2.1")};
    EXPECT_FALSE(u.hintActive.get());
    u.phase = MacUpdater::Failed{release("2.1"), "checksum"};
    EXPECT_TRUE(u.hintActive.get());
}

TEST(MacUpdater, CardOperationsKeepBusyPhasesAndAlwaysCloseTheIsland) {
    Rig rig;
    auto& u = rig.updater;

    u.prepareCard();  // nothing known
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));

    u.later();  // in idle: no keys, still idle, the island closes
    EXPECT_FALSE(rig.defaults.has("updateLaterVersion") || rig.defaults.has("updateLaterAt"));
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));
    EXPECT_EQ(rig.collapses, 1);

    u.dismiss();
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));
    EXPECT_EQ(rig.collapses, 2);

    u.latest = release("1.5");
    u.phase = MacUpdater::Available{release("1.4")};
    u.prepareCard();  // an offer on the card stays
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Available{release("1.4")}));
    u.phase = MacUpdater::Asking{};
    u.prepareCard();
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Available{release("1.5")}));

    const MacUpdater::Phase downloading = MacUpdater::Downloading{release("1.5"), 0.4};
    u.phase = downloading;
    u.prepareCard();
    u.later();
    u.dismiss();
    EXPECT_EQ(u.phase.get(), downloading);
    // later() and dismiss() each collapse the island even while a download runs, taking the count
    // from 2 to 4; prepareCard() adds none.
    EXPECT_EQ(rig.collapses, 4);
    EXPECT_FALSE(rig.defaults.has("updateLaterVersion"));
    // Unlike the three calls above, answering resets even a downloading phase to idle.
    u.answer(true);
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Idle{}));
    EXPECT_EQ(rig.collapses, 5);

    // The first dismiss() stayed idle because no release was known; with 1.5 known, it leads to
    // the offer instead.
    u.dismiss();  // back to the offer of the newest known release
    EXPECT_EQ(u.phase.get(), MacUpdater::Phase(MacUpdater::Available{release("1.5")}));

    // Downloads compare their fractions as numbers.
    EXPECT_EQ(MacUpdater::Phase(MacUpdater::Downloading{release("1"), 0.5}),
              MacUpdater::Phase(MacUpdater::Downloading{release("1"), 0.5}));
    EXPECT_NE(MacUpdater::Phase(MacUpdater::Downloading{release("1"), 0.5}),
              MacUpdater::Phase(MacUpdater::Downloading{release("1"), 0.6}));
}

TEST(MacUpdater, TheReleasePageIsThePhasesReleaseThenTheNewestThenTheProjectsLatest) {
    Rig rig;
    auto& u = rig.updater;
    u.openReleasePage();
    u.latest = release("3.0");
    u.openReleasePage();
    u.phase = MacUpdater::Failed{release("2.9"), "no space"};
    u.openReleasePage();
    // Asking carries no release, so the page falls back to latest, 3.0, and not to the earlier
    // failure's 2.9.
    u.phase = MacUpdater::Asking{};
    u.openReleasePage();
    ASSERT_EQ(rig.opened.size(), 4u);
    EXPECT_TRUE(rig.opened[0].ends_with("/releases/latest"));
    EXPECT_EQ(urlHost(rig.opened[0]), "github.com");
    EXPECT_EQ(rig.opened[1], release("3.0").pageURL);
    EXPECT_EQ(rig.opened[2], release("2.9").pageURL);
    EXPECT_EQ(rig.opened[3], release("3.0").pageURL);
    EXPECT_EQ(rig.collapses, 0);  // the island stays open
}
