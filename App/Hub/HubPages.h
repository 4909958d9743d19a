#pragma once
// The hub window's frame and its own pages: the page scaffold, the sidebar, the root view that picks the page, the
// home page with its cards and the insights page. Every page reads the dictation store and controller and changes
// them only through their own operations. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Dictation/FlowStore.h"
#include "App/Hub/HubHero.h"
#include "App/Hub/HubRouter.h"
#include "App/Hub/HubTheme.h"
#include "Platform/Host/RunningApplication.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/UI/View.h"

namespace lf {

class FlowDictation;
class Parakeet;

// What the hub shows of subsystems it does not own; the composition root fills it.
struct HubNeighbours {
    // One section of the settings window, without its own sidebar and title ("general", "activepills", ...).
    std::function<ui::View(const std::string& section)> settingsSection;
    // The notes page's content under its header; none: the header alone.
    std::function<ui::View()> notesPage;
    // Whether a recording of a note runs, and starting one (the home page's record-call button).
    std::function<bool()> isRecordingNote;
    std::function<void()> startNote;
    // Whether the note taker has a recogniser other than the on-device model (the system one).
    std::function<bool()> canRecordNote;
    // What the header's mascots are made with (their engines' loop and clock); its loop (the shared one when none)
    // also runs the pages' short waits, and its random source (the system's when none) also places the lights.
    BotEngineDeps engineDeps;
    MainLoop& loop() const;
    // The user's first name for the greeting.
    std::function<std::optional<std::string>()> firstName;
    // Copies text to the desktop's clipboard.
    std::function<void(const std::string&)> copy;
    // Whether the language-model key that clean-up, prompt mode and translation need is stored.
    std::function<bool()> hasAnthropicKey;
    // Posts "open the settings on this section" (the hub opens on it).
    std::function<void(const std::string& section)> openSettings;
    // The desktop's running applications, and the icon file of an installed application by its identifier.
    std::function<std::vector<RunningApplication>()> runningApplications;
    std::function<std::optional<std::string>(const std::string& bundleID)> appIconPath;

    static HubNeighbours& shared();
};

// The standard page: a scrolling column at most 1100 wide holding the header and the page's blocks, 22 apart.
struct HubPageScaffold {
    std::string title;
    std::optional<std::string> subtitle;
    ui::View trailing;
    std::vector<ui::View> content;
    ui::View body(ui::Context& ctx) const;
};

// The fixed left column: the mark, the pages in two groups and the dictation status box.
struct HubSidebar {
    HubRouter* router = nullptr;
    FlowDictation* flow = nullptr;
    ui::View body(ui::Context& ctx) const;

    enum class Status { ready, needsAccess, off };
    static Status status(bool enabled, bool trusted);
    static std::string statusText(Status status, const std::string& keyLabel);
};

// One day of the history: a run of consecutive entries of one calendar day.
struct HubDayGroup {
    std::string id;  // "yyyy-MM-dd"
    Date date;       // of the group's newest entry
    std::vector<FlowEntry> entries;
};

struct HubHomePage {
    HubRouter* router = nullptr;
    FlowStore* store = nullptr;
    FlowDictation* flow = nullptr;
    Parakeet* parakeet = nullptr;  // none: the model is not ready
    ui::View body(ui::Context& ctx) const;

    static constexpr size_t kListLimit = 400;
    // The history entries whose text holds the query (spaces and tabs trimmed; case ignored, accents kept), at
    // most the first 400.
    static std::vector<FlowEntry> filtered(const std::vector<FlowEntry>& history, const std::string& query,
                                           const Locale& locale = Locale::current());
    static std::vector<HubDayGroup> groups(const std::vector<FlowEntry>& entries,
                                           const Calendar& calendar = Calendar::current());
    // "Today", "Yesterday", else the weekday, the day and the month.
    static std::string dayTitle(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
    static std::string greeting(const std::optional<std::string>& firstName);
};

// The lifetime figures: words, words per minute and the streak.
struct HubTotalsCard {
    FlowStore* store = nullptr;
    ui::View body(ui::Context& ctx) const;
};

// Walks the user through switching dictation on and granting access.
struct HubSetupCard {
    FlowDictation* flow = nullptr;
    ui::View body(ui::Context& ctx) const;
};

// Leads to the notes page.
struct HubNotesPromo {
    HubRouter* router = nullptr;
    ui::View body(ui::Context& ctx) const;
};

struct HubInsightsPage {
    FlowStore* store = nullptr;
    ui::View body(ui::Context& ctx) const;

    enum class Period { week, month, all };
    // The first day a period covers: today and the 6 or 29 days before it; none for everything.
    static std::optional<Date> periodStart(Period period, Date now = Date::now(),
                                           const Calendar& calendar = Calendar::current());
    // Minutes as "hub.minutes %lld" below an hour, else "hub.hours %lld %lld".
    static std::string duration(double minutes);
    // The minutes typing at 45 words per minute would have taken, less the minutes spoken; never below 0.
    static double minutesSaved(long long words, double seconds);

    struct Bar {
        double height = 0;
        bool highlighted = false;
        bool labelled = false;
    };
    // The day chart's bars for a chart `height` high: scaled to the busiest day, at least 4 for a day with words
    // and 2 without; today's highlighted; all labelled up to 10 bars, else every fifth and today.
    static std::vector<Bar> bars(const std::vector<long long>& words, double height);
    struct AppShare {
        std::string name;
        long long words = 0;
        double share = 0;
    };
    // The six applications with the most words, each with its share of all words.
    static std::vector<AppShare> topApps(const std::map<std::string, long long>& apps);
};

// The whole window: the sidebar beside the page panel.
struct FlowHubView {
    HubRouter* router = nullptr;
    HubWindowState* windowState = nullptr;
    ui::View body(ui::Context& ctx) const;
    // The view of one page (what the page panel shows).
    static ui::View page(HubPage page, HubRouter* router);
};

}  // namespace lf
