/*
 * Decides at launch whether an update has notes to show, and opens them when the island is free.
 * noteLaunch() compares the stored version with the running one and keeps the matching release
 * from the notes file; tryShow() then looks again at intervals until show() can gather the figures
 * and ask the island to expand. The release member is the shared switch: while it is empty nothing
 * opens, so dismiss() clearing it also ends a retry still queued. The free functions parse the
 * notes, pick a language and work out the figures without touching that state.
 */
#include "App/WhatsNew/WhatsNew.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Json.h"

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/MacUpdater.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Animation.h"

namespace lf {

namespace WhatsNew {

const std::map<std::string, std::string>& symbols() {
    static const std::map<std::string, std::string> table = {
        {"update", "arrow.down.circle.fill"},
        {"languages", "globe"},
        {"terminal", "terminal.fill"},
        {"checklist", "checklist"},
        {"bell", "bell.badge.fill"},
        {"chat", "bubble.left.and.bubble.right.fill"},
        {"mic", "mic.fill"},
        {"phone", "iphone"},
        {"shield", "lock.shield.fill"},
        {"sparkles", "sparkles"},
        {"bolt", "bolt.fill"},
        {"puzzle", "puzzlepiece.extension.fill"},
        {"paint", "paintpalette.fill"},
        {"eye", "eye.fill"},
        {"keyboard", "keyboard.fill"},
        {"heart", "heart.fill"},
        {"clock", "clock.fill"},
        {"download", "shippingbox.fill"},
        {"bug", "ladybug.fill"},
    };
    return table;
}

std::string symbolFor(const std::string& icon) {
    auto it = symbols().find(icon);
    return it == symbols().end() ? "sparkles" : it->second;
}

namespace {

// Throws on a wrong type and leaves the catching to parseFile, so one non-text value discards the
// whole file.
std::map<std::string, std::string> languageMap(const nlohmann::json& j) {
    if (!j.is_object()) throw std::runtime_error("language map");
    std::map<std::string, std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!it.value().is_string()) throw std::runtime_error("language text");
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

}  // namespace

// All or nothing: at() throws on a missing key and the catch turns that, like malformed JSON, into
// an empty list. Releases already read are dropped too.
std::vector<Release> parseFile(const std::string& bytes) {
    try {
        const nlohmann::json root = nlohmann::json::parse(bytes);
        const nlohmann::json& releases = root.at("releases");
        if (!releases.is_array()) return {};
        std::vector<Release> out;
        for (const auto& r : releases) {
            Release release;
            const auto& version = r.at("version");
            if (!version.is_string()) return {};
            release.version = version.get<std::string>();
            const auto& items = r.at("items");
            if (!items.is_array()) return {};
            for (const auto& i : items) {
                const auto& icon = i.at("icon");
                if (!icon.is_string()) return {};
                release.items.push_back(Item{icon.get<std::string>(), languageMap(i.at("title")),
                                             languageMap(i.at("detail"))});
            }
            out.push_back(std::move(release));
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Two versions count as equal when neither is newer, so the match follows isNewer's ordering and
// not the spelling.
std::optional<Release> release(const std::string& version, const std::vector<Release>& releases) {
    for (const Release& r : releases)
        if (!MacUpdate::isNewer(r.version, version) && !MacUpdate::isNewer(version, r.version)) return r;
    return std::nullopt;
}

// Tries each language from its longest form down: "pt_BR" becomes "pt-BR", then "pt", before the
// next language gets its turn. Keys must match in case, and an empty text counts as missing here,
// though not in the English fallback.
std::string text(const std::map<std::string, std::string>& map, const std::vector<std::string>& languages) {
    for (std::string language : languages) {
        std::replace(language.begin(), language.end(), '_', '-');
        std::vector<std::string> pieces;
        size_t start = 0;
        // The <= lets an empty code or a trailing dash through: substr at the very end gives an
        // empty piece, which is skipped, and the loop breaks.
        while (start <= language.size()) {
            const size_t dash = language.find('-', start);
            const std::string piece = language.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
            if (!piece.empty()) pieces.push_back(piece);
            if (dash == std::string::npos) break;
            start = dash + 1;
        }
        for (size_t n = pieces.size(); n > 0; --n) {
            std::string key = pieces[0];
            for (size_t i = 1; i < n; ++i) key += "-" + pieces[i];
            auto it = map.find(key);
            if (it != map.end() && !it->second.empty()) return it->second;
        }
    }
    if (auto it = map.find("en"); it != map.end()) return it->second;
    // Compares the texts, not the language codes, so the choice is the same on each run; an empty
    // map gives an empty string.
    std::optional<std::string> smallest;
    for (const auto& [key, value] : map)
        if (!smallest || value < *smallest) smallest = value;
    return smallest.value_or("");
}

std::vector<Chip> chips(const Stats& s, std::size_t max) {
    std::vector<Chip> out;
    // The order here is the priority: once max chips are taken, later figures are left out. With
    // all seven above zero and a max of 6, notes is dropped.
    const std::pair<Chip::Kind, std::int64_t> all[] = {
        {Chip::Kind::sessions, s.sessions}, {Chip::Kind::agentTime, s.agentMinutes},
        {Chip::Kind::lines, s.linesAdded},  {Chip::Kind::approvals, s.approvals},
        {Chip::Kind::words, s.words},       {Chip::Kind::saved, s.minutesSaved},
        {Chip::Kind::notes, s.notes},
    };
    for (const auto& [kind, value] : all)
        if (value > 0 && out.size() < max) out.push_back(Chip{kind, value});
    return out;
}

std::int64_t minutesSaved(std::int64_t words, double seconds) {
    // Typing time less speaking time, in minutes: 450 words in 120 seconds give 10 - 2 = 8. The
    // check below comes before the cast because converting NaN or infinity to an integer is
    // undefined.
    const double saved = static_cast<double>(words) / 45.0 - seconds / 60.0;
    if (!std::isfinite(saved) || saved < 0) return 0;
    return static_cast<std::int64_t>(std::trunc(saved));
}

}  // namespace WhatsNew

// ---- The centre

WhatsNewCenter::WhatsNewCenter(Environment env)
    : env_(std::move(env)), alive_(std::make_shared<WhatsNewCenter*>(this)) {}

// Releasing alive_ here expires the weak pointers held by queued callbacks, which then return
// without touching the centre.
WhatsNewCenter::~WhatsNewCenter() = default;

Installed<WhatsNewCenter>& WhatsNewCenter::installed() {
    static Installed<WhatsNewCenter> slot("WhatsNewCenter");
    return slot;
}

WhatsNewCenter& WhatsNewCenter::shared() {
    return installed().get();
}

bool WhatsNewCenter::usedBefore(const Defaults& defaults, const std::vector<std::filesystem::path>& traces) {
    for (const char* key : {"vimbelHooksInstalled", "updateCheckConsent", "activeIntegrations", "recapLastShownWeek",
                            "settingsSection", "soundEnabled", "openOnHover", "hotkeyEnabled"})
        if (defaults.has(key)) return true;
    // With the error code exists() does not throw for a failed lookup; such a trace counts as
    // absent.
    std::error_code ec;
    for (const auto& trace : traces)
        if (std::filesystem::exists(trace, ec)) return true;
    return false;
}

void WhatsNewCenter::noteLaunch() {
    const std::string current = env_.currentVersion ? env_.currentVersion() : "0";
    const std::optional<std::string> stored = env_.defaults->findString("whatsNewLastVersion");
    // Without a stored version, a fresh installation and an update from a version that stored none
    // look alike; usedBefore tells them apart, and only the latter gets notes.
    const bool due = stored ? MacUpdate::isNewer(current, *stored) : env_.usedBefore;
    // Written before any return, so a version is considered at one launch only, even if it has no
    // notes or the app quits before they appear.
    env_.defaults->setString("whatsNewLastVersion", current);
    if (!due) return;
    const std::vector<WhatsNew::Release> releases = WhatsNew::parseFile(readFile(env_.notesFile).value_or(""));
    std::optional<WhatsNew::Release> entry = WhatsNew::release(current, releases);
    if (!entry) return;
    release = std::move(entry);
    appendAppLog("[WhatsNew] updated from " + stored.value_or("an earlier version") + " to " + current);
    // First look after 4 seconds, then up to 12 more at 15-second steps, so the last comes about
    // 184 seconds after launch. If the island is busy each time, the notes are not shown.
    tryShow(4.0, 12);
}

// A pending approval or question and the greeting take precedence. An expanded island is also
// busy, unless it already shows this page.
bool WhatsNewCenter::islandFree() const {
    const AppState& s = *env_.state;
    return !s.pendingApproval.get() && !s.pendingQuestion.get() && s.view.get() != IslandView::greeting &&
           (s.mode.get() != IslandMode::expanded || s.view.get() == IslandView::whatsNew);
}

void WhatsNewCenter::tryShow(double after, int attempts) {
    std::weak_ptr<WhatsNewCenter*> weak = alive_;
    env_.loop->postAfter(after, [weak, attempts] {
        auto alive = weak.lock();
        if (!alive) return;
        WhatsNewCenter& c = **alive;
        // Checked at each look, because the release may have been dismissed while the callback
        // waited.
        if (!c.release.get()) return;
        if (c.islandFree())
            c.show();
        else if (attempts > 0)
            c.tryShow(15.0, attempts - 1);
    });
}

void WhatsNewCenter::show() {
    if (!release.get()) return;
    // Figures and page are set before the expand request, so the card opens on its first page with
    // current numbers.
    stats = env_.collectStats ? env_.collectStats() : WhatsNew::Stats{};
    page = 0;
    if (env_.center) {
        env_.center->post(IslandNotification::hookExpand, IslandView::whatsNew);
        env_.center->post(IslandNotification::triggerEmote, BotEmote::proud);
    }
    if (env_.play) env_.play("proud");
}

void WhatsNewCenter::next() {
    // The page changes inside the animation block so that the card's page transitions are
    // animated.
    ui::withAnimation(ui::Animation::spring(0.35, 0.85, 0), [this] { page = 1; });
}

void WhatsNewCenter::dismiss() {
    // Cleared before the collapse is posted; the card must therefore cope with an empty release if
    // it is drawn once more while closing.
    release = std::nullopt;
    if (env_.center) env_.center->post(IslandNotification::islandCollapse);
}

}  // namespace lf
