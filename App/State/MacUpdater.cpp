/*
 * Decides whether an update hint shows and which phase the update card is in. The answers to the
 * card (consent, or a postponed version with its time) are kept in Defaults, and recomputeHint()
 * derives the hint from them together with phase, latest and the clock. Observers set up in the
 * constructor rerun it when latest is set or phase enters or leaves a busy state; other changes
 * that affect the hint must call it themselves. The version and host rules at the top are free
 * functions without state.
 */
#include "App/State/MacUpdater.h"

#include <charconv>
#include <vector>

#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UrlHost.h"
#include "Platform/Host/DesktopServices.h"

namespace lf {

namespace {

constexpr const char* kConsentKey = "updateCheckConsent";
constexpr const char* kLaterVersionKey = "updateLaterVersion";
constexpr const char* kLaterAtKey = "updateLaterAt";
constexpr double kPostponement = 86'400;

// Splits at dots and drops empty parts, so "1..2" gives {1, 2}. A part with a suffix is not partly
// read: "1.2-beta" gives {1, 0}.
std::vector<int64_t> versionParts(std::string_view v) {
    std::vector<int64_t> parts;
    size_t start = 0;
    // Equality is let through so that an empty text or a trailing dot still makes one last pass,
    // where substr at the end is valid and yields an empty part. After the last part, start is
    // size + 1 and the loop ends.
    while (start <= v.size()) {
        size_t dot = v.find('.', start);
        if (dot == std::string_view::npos) dot = v.size();
        std::string_view part = v.substr(start, dot - start);
        if (!part.empty()) {
            // A plain decimal parse: an optional sign, then digits only; anything else counts as 0.
            std::string_view digits = part;
            bool negative = false;
            if (digits.front() == '+' || digits.front() == '-') {
                negative = digits.front() == '-';
                digits.remove_prefix(1);
            }
            int64_t n = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            const bool ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
            parts.push_back(ok ? (negative ? -n : n) : 0);
        }
        start = dot + 1;
    }
    return parts;
}

}  // namespace

// Parts compare as numbers, not text: "1.10" beats "1.9" because 10 > 9. The shorter list is
// padded with zeros, so "1.2" and "1.2.0" are equal and neither is newer.
bool MacUpdate::isNewer(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const int64_t x = i < pa.size() ? pa[i] : 0;
        const int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool MacUpdate::allowedHost(std::optional<std::string_view> host) {
    if (!host) return false;
    std::string h(*host);
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The suffix begins with a dot, so a name that merely ends in the same letters does not match,
    // and the length test turns down the suffix on its own.
    return h == kWebHost || h == kApiHost || (h.size() > kUserContentSuffix.size() && h.ends_with(kUserContentSuffix));
}

std::optional<std::string> UpdateGitHubOnly::willPerformHTTPRedirection(const std::string& newURL) const {
    auto host = urlHost(newURL);
    // An address without a host becomes an empty optional, which allowedHost() refuses. The view
    // borrows from host, which outlives the call.
    if (!MacUpdate::allowedHost(host ? std::optional<std::string_view>(*host) : std::nullopt)) return std::nullopt;
    return newURL;
}

Installed<MacUpdater>& MacUpdater::installed() {
    static Installed<MacUpdater> slot("MacUpdater");
    return slot;
}

MacUpdater& MacUpdater::shared() {
    return installed().get();
}

// A null pointer in the environment selects the shared object. The chosen ones are held by
// reference, so objects passed in must outlive this one.
MacUpdater::MacUpdater(Environment env)
    : defaults_(env.defaults ? *env.defaults : Defaults::shared()),
      clock_(env.clock ? *env.clock : Clock::shared()),
      notifications_(env.notifications ? *env.notifications : NotificationCenter::shared()),
      openURL_(std::move(env.openURL)) {
    phase.setDidSet([this](const Phase& old) {
        // Only crossing the busy boundary matters to the hint: Downloading to Failed recomputes
        // it, Available to Idle does not.
        if (isBusy(old) != isBusy(phase.get())) recomputeHint();
    });
    latest.setDidSet([this](const auto&) { recomputeHint(); });
}

std::string MacUpdater::currentVersion() {
    std::string v = Bundle::version();
    return v.empty() ? "0" : v;
}

std::optional<bool> MacUpdater::consent() const {
    return defaults_.findBool(kConsentKey);
}

// These are the phases that prepareCard(), later() and dismiss() must not replace. Manual and
// Failed carry a release too but do not count as busy.
bool MacUpdater::isBusy(const Phase& p) {
    return std::holds_alternative<Downloading>(p) || std::holds_alternative<Verifying>(p) ||
           std::holds_alternative<Installing>(p) || std::holds_alternative<Relaunching>(p);
}

// Picks the release by testing for a member of that name, so a new phase that has one is covered
// without a change here; Idle and Asking give null. The pointer leads into the phase passed in and
// dangles once that is replaced.
const MacUpdate::Release* MacUpdater::release(const Phase& p) {
    return std::visit(
        [](const auto& v) -> const Release* {
            if constexpr (requires { v.release; })
                return &v.release;
            else
                return nullptr;
        },
        p);
}

void MacUpdater::recomputeHint() {
    bool hint = false;
    // An unanswered consent question compares unequal to true, so it keeps the hint off just as a
    // refusal does.
    if (!isBusy(phase.get()) && consent() == true && latest.get() &&
        MacUpdate::isNewer(latest.get()->version, currentVersion())) {
        hint = true;
        // A release postponed within the last day stays quiet; a postponement dated in the future counts for none.
        const auto laterVersion = defaults_.findString(kLaterVersionKey);
        const auto laterAt = defaults_.findDate(kLaterAtKey);
        const double now = clock_.now();
        // A postponement silences only the version it was made for. Postponed at 1000, it holds
        // through 87399 seconds; from 87400 the difference is no longer below 86400 and the next
        // recomputation can raise the hint.
        if (laterVersion == latest.get()->version && laterAt && *laterAt <= now && now - *laterAt < kPostponement)
            hint = false;
    }
    if (hint != hintActive.get()) hintActive = hint;
}

void MacUpdater::postCollapse() {
    notifications_.post(IslandNotification::islandCollapse);
}

// Moves a phase that is neither busy nor already Available to Available, provided a release is
// known.
void MacUpdater::prepareCard() {
    if (!latest.get()) return;
    if (isBusy(phase.get())) return;
    if (std::holds_alternative<Available>(phase.get())) return;
    phase = Available{*latest.get()};
}

void MacUpdater::answer(bool yes) {
    defaults_.setBool(kConsentKey, yes);
    phase = Idle{};
    postCollapse();
}

void MacUpdater::later() {
    // The pointer leads into phase, so the version must be stored before phase becomes Idle below.
    // The hint is recomputed by hand because that change does not cross the busy boundary.
    if (const auto* offered = std::get_if<Available>(&phase.get())) {
        defaults_.setString(kLaterVersionKey, offered->release.version);
        defaults_.setDate(kLaterAtKey, clock_.now());
        recomputeHint();
    }
    if (!isBusy(phase.get())) phase = Idle{};
    postCollapse();
}

// Unlike later(), this records no postponement: a known release stays on offer, and only the
// island closes.
void MacUpdater::dismiss() {
    if (!isBusy(phase.get())) {
        if (latest.get())
            phase = Available{*latest.get()};
        else
            phase = Idle{};
    }
    postCollapse();
}

void MacUpdater::openReleasePage() {
    // The release in the current phase wins over latest, so the page opened matches the card; with
    // neither, the general releases page is used.
    const Release* r = release(phase.get());
    if (!r && latest.get()) r = &*latest.get();
    if (openURL_) openURL_(r ? r->pageURL : std::string(MacUpdate::kLatestReleasePage));
}

}  // namespace lf
