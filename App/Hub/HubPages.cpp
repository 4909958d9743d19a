/*
 * Turns one router value into a whole window. The root view observes the router and window state,
 * puts the sidebar beside the view that page() picks, and passes the current page down in the
 * environment, where the scaffold reads it for its header. Clicks in the sidebar and on the notes
 * card write the router's page, and that change redraws the window. The home page runs the stored
 * history through filtered() and then groups(), and lays the result out as one flat lazy list.
 * Subsystems outside the hub are reached through hooks in the shared HubNeighbours, which are
 * tested before each call because they may be unset.
 */
#include "App/Hub/HubPages.h"

#include <algorithm>
#include <memory>

#include "App/Dictation/FlowDictation.h"
#include "App/Dictation/ParakeetEngine.h"
#include "App/Hub/HubEditingPages.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// Looked up at each call rather than kept, so a loop placed in engineDeps later serves the next
// wait. The result is a reference into something this struct does not own, so the loop in
// engineDeps must outlive its use here.
MainLoop& HubNeighbours::loop() const {
    return engineDeps.loop ? *engineDeps.loop : MainLoop::shared();
}

// The instance is built on the first call and lives until the program ends. Its hooks start empty,
// and calling an empty std::function throws, so test a hook before using it, as the views below
// do.
HubNeighbours& HubNeighbours::shared() {
    static HubNeighbours neighbours;
    return neighbours;
}

// ---- Scaffold

View HubPageScaffold::body(Context& ctx) const {
    // The page comes from the environment value that FlowHubView::body sets, so the pages that use
    // the scaffold pass only their title, subtitle and blocks. A scaffold shown outside that root
    // needs kHubPage set by whoever shows it.
    const HubPage page = ctx.environment(kHubPage);
    std::vector<View> blocks{HubHero{page, title, subtitle, false, trailing}};
    // The body is const, so the blocks are copied behind the header instead of moved out of the
    // struct.
    for (const View& v : content) blocks.push_back(v);
    return ScrollView(ScrollAxes::vertical, true,
                      VStack(22, HAlign::leading, std::move(blocks))
                          .padding(EdgeInsets{24, 28, 28, 28})
                          .frame(FrameLimits{.maxWidth = 1100, .alignment = Alignment::topLeading()}));
}

// ---- Sidebar

HubSidebar::Status HubSidebar::status(bool enabled, bool trusted) {
    // Being switched off wins over missing access: status(false, false) and status(false, true)
    // both give off, and needsAccess is reported only while dictation is enabled.
    if (!enabled) return Status::off;
    return trusted ? Status::ready : Status::needsAccess;
}

// Only the ready text names the key, so callers may pass an empty label in the other two states,
// as the sidebar does when it has no controller.
std::string HubSidebar::statusText(Status s, const std::string& keyLabel) {
    switch (s) {
        case Status::ready: return L("hub.status-ready %@", keyLabel);
        case Status::needsAccess: return L("hub.status-access");
        case Status::off: return L("hub.status-off");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new status is added without a text.
    return {};
}

namespace {

View sidebarHeader(const std::string& text) {
    return ui::Text::verbatim(hubUppercased(text))
        .font(Font::system(10.5, Weight::bold))
        .tracking(1.2)
        .foregroundColor(HubTheme::muted())
        .padding(EdgeInsets{0, 10, 4, 10});
}

// One clickable row of the sidebar. It holds no router: the caller passes whether the row is
// selected and what a click does, and the row keeps only its own hover state.
struct HubSidebarItem {
    HubPage page;
    bool selected = false;
    std::function<void()> action;

    View body(Context& ctx) const {
        auto hover = ctx.state(false);
        // Opacity of the white row background. Selection wins over hover, so a selected row stays
        // at 0.08 under the pointer, another row goes from 0 to 0.04, and a row that is neither
        // has a fully transparent fill.
        const double fill = selected ? 0.08 : (*hover ? 0.04 : 0);
        const Color fg = selected ? HubTheme::text() : Color::hex("#B7BBC2");
        return Button(action, HStack(10, VAlign::center,
                                     {
                                         Image::systemName(std::string(hubPageSymbol(page)))
                                             .font(Font::system(14, Weight::medium))
                                             .frame(20, std::nullopt),
                                         ui::Text::verbatim(hubPageTitle(page))
                                             .font(Font::system(14, selected ? Weight::semibold : Weight::regular)),
                                         Spacer(),
                                     })
                                  .foregroundColor(fg)
                                  .padding(Edges::horizontal, 10)
                                  .frame(std::nullopt, 32)
                                  .background(RoundedRectangle(9).fill(Color::white(1, fill)))
                                  .contentShape(Rectangle()))
            .buttonStyle(ButtonStyle::plain)
            .onHover([hover](bool in) { hover.set(in); })
            .testTag(std::string("hub.sidebar.") + std::string(rawValue(page)));
    }
};

}  // namespace

View HubSidebar::body(Context& ctx) const {
    // The pointers are copied into locals so that the click handlers capture them and not this
    // view struct, which is a short-lived value that may be gone by the time of a click.
    HubRouter* r = router;
    FlowDictation* f = flow;
    ctx.observe(*r);
    // Observing the controller rebuilds the sidebar when dictation is switched or access changes,
    // which keeps the status box current. The controller may be null; the router may not.
    if (f) ctx.observe(*f);
    const HubPage current = *r->page;

    std::vector<View> list{sidebarHeader("Flow")};
    auto item = [&](HubPage p) {
        // Selecting a page is nothing more than this write. The root view observes the router too,
        // so the page panel and the highlighted row change together.
        list.push_back(HubSidebarItem{p, p == current, [r, p] { r->page = p; }});
    };
    for (HubPage p : kHubFlowPages) item(p);
    list.push_back(sidebarHeader(L("hub.section.notch")).padding(Edges::top, 14));
    for (HubPage p : kHubNotchPages) item(p);

    // Without a controller the box reads as off, and the key label below is empty, which the off
    // text does not use.
    const Status s = f ? status(*f->isEnabled, *f->trusted) : Status::off;
    const Color dot = s == Status::ready ? HubTheme::green() : s == Status::needsAccess ? HubTheme::accent() : HubTheme::muted();
    const std::string text = statusText(s, f ? flowKeyLabel(*f->key) : std::string());
    // The box leads to the settings page in all three states, not only when something needs
    // attention.
    View statusBox = Button([r] { r->page = HubPage::settings; },
                            HStack(8, VAlign::center,
                                   {
                                       Circle().fill(dot).frame(7, 7),
                                       ui::Text::verbatim(text)
                                           .font(Font::system(12))
                                           .foregroundColor(Color::hex("#A4A9B1"))
                                           .lineLimit(2)
                                           .testTag("hub.sidebar.status-text"),
                                       Spacer(),
                                   })
                                .padding(10)
                                .background(RoundedRectangle(10).fill(HubTheme::card()))
                                .overlay(RoundedRectangle(10).strokeBorder(Color::white(1, 0.06), 1))
                                .contentShape(Rectangle()))
                         .buttonStyle(ButtonStyle::plain)
                         .testTag("hub.sidebar.status");

    return VStack(3, HAlign::leading,
                  {
                      HStack(10, VAlign::center,
                             {
                                 View(HubLiveDudad{"#F5F6F8", 28, BotState::idle, Outfit::none}).offset(0, -4),
                                 ui::Text::verbatim(Bundle::displayName).font(Font::system(18, Weight::bold)),
                             })
                          .padding(EdgeInsets{25, 8, 31, 8}),
                      ScrollView(ScrollAxes::vertical, false, VStack(2, HAlign::leading, std::move(list))),
                      statusBox.padding(Edges::top, 8),
                  })
        .padding(EdgeInsets{0, 12, 14, 12})
        .frame(228, std::nullopt)
        .frame(FrameLimits{.maxHeight = infinity, .alignment = Alignment::top()})
        .background(HubTheme::sidebar())
        .testTag("hub.sidebar");
}

// ---- Home page

std::vector<FlowEntry> HubHomePage::filtered(const std::vector<FlowEntry>& history, const std::string& query,
                                             const Locale& locale) {
    // Trims spaces and tabs from both ends by moving two indexes; blanks inside the query stay.
    // For " a b " b stops at 1 and e at 4, giving "a b". An all-blank query moves b up to e and
    // yields an empty string, so it counts as no query.
    size_t b = 0, e = query.size();
    while (b < e && (query[b] == ' ' || query[b] == '\t')) ++b;
    while (e > b && (query[e - 1] == ' ' || query[e - 1] == '\t')) --e;
    const std::string q = query.substr(b, e - b);
    std::vector<FlowEntry> out;
    if (q.empty()) {
        // With no query the list is the first 400 entries, or all of them when there are fewer.
        // The min keeps the end iterator inside a short or empty history.
        out.assign(history.begin(), history.begin() + long(std::min(history.size(), kListLimit)));
        return out;
    }
    // The query and each entry are lowercased with the same locale, which the match depends on:
    // lowercasing rules differ between languages, so mixing locales could make equal words differ.
    const std::string needle = lf::Text::lowercased(q, locale);
    for (const FlowEntry& entry : history) {
        if (lf::Text::lowercased(entry.text, locale).find(needle) == std::string::npos) continue;
        out.push_back(entry);
        // The limit counts matches, not entries looked at. A single match at position 5000 is
        // still found, while a common word stops the scan at its 400th hit.
        if (out.size() == kListLimit) break;
    }
    return out;
}

// Makes one pass and compares each entry only with the last group, so entries of one day must be
// next to each other. Days A, A, B give two groups, but A, B, A gives three, two of them with the
// same id, and the home page builds view ids from it. The group's date is that of its first entry,
// which is the newest only when the input runs from newest to oldest.
std::vector<HubDayGroup> HubHomePage::groups(const std::vector<FlowEntry>& entries, const Calendar& calendar) {
    std::vector<HubDayGroup> out;
    for (const FlowEntry& entry : entries) {
        const std::string key = FlowText::dayKey(entry.date, calendar);
        if (out.empty() || out.back().id != key)
            out.push_back({key, entry.date, {entry}});
        else
            out.back().entries.push_back(entry);
    }
    return out;
}

std::string HubHomePage::dayTitle(Date date, Date now, const Calendar& calendar) {
    // Compares calendar days, not elapsed hours: at 00:10 an entry from 23:50 is twenty minutes
    // old and still belongs to yesterday.
    if (calendar.isDateInSameDay(date, now)) return L("hub.today");
    // Yesterday is found by stepping the calendar back one day instead of subtracting 24 hours,
    // since a day with a clock change is longer or shorter. If the calendar gives no such date,
    // the title falls through to the weekday form.
    if (auto yesterday = calendar.dateByAdding(CalendarComponent::day, -1, now);
        yesterday && calendar.isDateInSameDay(date, *yesterday))
        return L("hub.yesterday");
    // The weekday, the day and the month, in the order the language writes them.
    DateFormatter f(Locale::current().languageCode() == "fr" ? "EEEE d MMMM" : "EEEE, MMMM d");
    // The formatter must use the calendar's time zone, the one the day comparisons above go by.
    // With another zone, an entry near midnight could get a heading that names the neighbouring
    // day.
    f.setTimeZone(calendar.timeZone());
    return f.string(date);
}

std::string HubHomePage::greeting(const std::optional<std::string>& firstName) {
    return firstName ? L("hub.hello %@", *firstName) : L("hub.hello");
}

namespace {

// The formatter is made once, on the first call, and kept for the rest of the program, so a long
// list does not build one per row.
std::string timeText(Date date) {
    static DateFormatter* f = [] {
        auto* d = new DateFormatter();
        d->setDateStyle(DateFormatter::Style::none);
        d->setTimeStyle(DateFormatter::Style::short_);
        return d;
    }();
    return f->string(date);
}

// One history entry: the time and, if known, the application on the left, the selectable text in
// the middle, and the copy and delete buttons on the right. The struct holds its own copy of the
// entry, but only a pointer to the store.
struct HubEntryRow {
    FlowEntry entry;
    FlowStore* store = nullptr;

    View body(Context& ctx) const {
        auto copied = ctx.state(false);
        std::vector<View> left{ui::Text::verbatim(timeText(entry.date)).font(Font::system(12)).foregroundColor(HubTheme::muted())};
        if (entry.app && !entry.app->empty())
            left.push_back(ui::Text::verbatim(*entry.app)
                               .font(Font::system(11))
                               .foregroundColor(Color::hex("#A4A9B1"))
                               .lineLimit(1)
                               .padding(EdgeInsets{1, 6, 1, 6})
                               .background(RoundedRectangle(5).fill(Color::white(1, 0.06))));
        // The button handlers capture these copies by value, so they stay valid after the row
        // struct is gone, and deleting hands the store an entry that does not live in the history
        // being changed.
        const std::string text = entry.text;
        FlowStore* s = store;
        FlowEntry e = entry;
        const std::string id = entry.id.uuidString();
        return HStack(18, VAlign::top,
                      {
                          VStack(7, HAlign::leading, std::move(left)).frame(FrameLimits{.minWidth = 70, .maxWidth = 70, .alignment = Alignment::topLeading()}),
                          ui::Text::verbatim(text)
                              .font(Font::system(14))
                              .lineSpacing(3)
                              .foregroundColor(HubTheme::body())
                              .fixedSize(false, true)
                              .textSelection()
                              .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}),
                          HStack(4, VAlign::center,
                                 {
                                     View(HubIconButton{*copied ? "checkmark" : "doc.on.doc", L("hub.copy"),
                                                        [copied, text] {
                                                            // Bound by reference to avoid copying the function,
                                                            // then tested, so with no clipboard hook nothing is
                                                            // copied. The check mark below is shown either way.
                                                            if (auto& copy = HubNeighbours::shared().copy) copy(text);
                                                            copied.set(true);
                                                            // Each press clears the mark 1.2 s later; the first wait to end wins.
                                                            HubNeighbours::shared().loop().postAfter(1.2, [copied] { copied.set(false); });
                                                        }})
                                         .testTag("hub.entry.copy." + id),
                                     View(HubIconButton{"trash", L("hub.delete"), [s, e] { s->remove(e); }})
                                         .testTag("hub.entry.delete." + id),
                                 }),
                      })
            .padding(EdgeInsets{15, 18, 15, 18})
            .testTag("hub.entry." + id);
    }
};

// One row's part of a day card of corner radius 14: the top corners rounded on the first row, the bottom ones on the
// last.
constexpr double kCardRadius = 14;
// Traces the outline from the bottom left up, across the top, down the right side and, where
// needed, back along the bottom. With closed set it gives a shape to fill; without it, a line to
// stroke that leaves out the edges shared with neighbouring rows.
Path segmentPath(Rect r, bool top, bool bottom, bool closed) {
    // Limits the radius so that corners cannot overlap. Only a row with both top and bottom
    // rounded has to share its height between two corners: a lone row 200 by 20 gets min(14, 100,
    // 10) = 10, while a first row of that size gets 14.
    const double k = std::min({kCardRadius, r.width / 2, r.height / (top && bottom ? 2 : 1)});
    const double c = 0.5523 * k;  // a quarter circle's control length
    Path p;
    p.move({r.minX(), bottom ? r.maxY() - k : r.maxY()});
    p.addLine({r.minX(), top ? r.minY() + k : r.minY()});
    if (top) p.addCurve({r.minX() + k, r.minY()}, {r.minX(), r.minY() + k - c}, {r.minX() + k - c, r.minY()});
    // The top edge is drawn when the card begins here or the shape is filled. Otherwise the pen is
    // lifted to the right side, so an open middle row is just two vertical lines and no border
    // crosses the card between rows.
    if (top || closed) p.addLine({top ? r.maxX() - k : r.maxX(), r.minY()});
    else p.move({r.maxX(), r.minY()});
    if (top) p.addCurve({r.maxX(), r.minY() + k}, {r.maxX() - k + c, r.minY()}, {r.maxX(), r.minY() + k - c});
    p.addLine({r.maxX(), bottom ? r.maxY() - k : r.maxY()});
    if (bottom) {
        p.addCurve({r.maxX() - k, r.maxY()}, {r.maxX(), r.maxY() - k + c}, {r.maxX() - k + c, r.maxY()});
        p.addLine({r.minX() + k, r.maxY()});
        // This last corner ends exactly at the starting point, at minX and maxY - k, so a closed
        // path has no extra segment to add.
        p.addCurve({r.minX(), r.maxY() - k}, {r.minX() + k - c, r.maxY()}, {r.minX(), r.maxY() - k + c});
    } else if (closed) {
        // A filled row that is not the last needs its square bottom edge. An open one stops at the
        // bottom right, and the next row's sides carry on from there.
        p.addLine({r.minX(), r.maxY()});
    }
    if (closed) p.closeSubpath();
    return p;
}
Shape cardSegment(bool top, bool bottom) {
    return CustomShape([top, bottom](Rect r) { return segmentPath(r, top, bottom, true); });
}
// The card's 1-point border inside its edge: the sides, and the top or bottom where the card begins or ends.
Shape cardSegmentEdge(bool top, bool bottom) {
    return CustomShape([top, bottom](Rect r) {
        // A stroke is centred on its path, so moving the path in by half a point keeps the 1-point
        // line inside the card. Edges that join another row are not moved, or gaps would show in
        // the sides: a first row of 200 by 40 at the origin becomes x 0.5, y 0.5, width 199,
        // height 39.5, and still ends at y = 40.
        const Rect in{r.x + 0.5, r.y + (top ? 0.5 : 0), r.width - 1, r.height - (top ? 0.5 : 0) - (bottom ? 0.5 : 0)};
        return segmentPath(in, top, bottom, false);
    });
}

// Opens the notes page and, when a recogniser is available, starts a recording there.
View recordCallButton(HubRouter* router, Parakeet* parakeet) {
    return Button(
               [router, parakeet] {
                   // The page changes before any check, so a press with no recogniser ready still
                   // leads to the notes page.
                   router->page = HubPage::notes;
                   HubNeighbours& n = HubNeighbours::shared();
                   // Either source is enough: the on-device model in its ready state, or the note
                   // taker's own answer. A null model or an unset hook counts as not ready.
                   const bool ready = (parakeet && parakeet->state->kind == Parakeet::State::Kind::ready) ||
                                      (n.canRecordNote && n.canRecordNote());
                   // A press while a note is being recorded only switches the page; it neither
                   // starts a second recording nor stops the running one. With no isRecordingNote
                   // hook, nothing is taken to be running.
                   if (ready && n.startNote && !(n.isRecordingNote && n.isRecordingNote())) n.startNote();
               },
               HStack(7, VAlign::center,
                      {Circle().fill(HubTheme::onAccent()).frame(9, 9), ui::Text::verbatim(L("hub.record-call"))}))
        .buttonStyle(hubButtonStyle(true))
        .testTag("hub.record-call");
}

}  // namespace

View HubHomePage::body(Context& ctx) const {
    // The store is required, while the controller and the model may be null. Observing them
    // rebuilds the page when the history, the key, the access state or the model changes.
    ctx.observe(*store);
    if (flow) ctx.observe(*flow);
    if (parakeet) ctx.observe(*parakeet);
    auto query = ctx.state(std::string());
    const std::string keyLabel = flow ? flowKeyLabel(*flow->key) : std::string();
    const auto& firstName = HubNeighbours::shared().firstName;

    const std::vector<FlowEntry>& history = *store->history;
    // Runs again on each rebuild, so typing in the search field, which writes the query state,
    // refreshes the list. Both helpers copy entries, so the rows do not point into the store's
    // history.
    const auto dayGroups = groups(filtered(history, *query));

    View search = HStack(7, VAlign::center,
                         {
                             Image::systemName("magnifyingglass").font(Font::system(12)).foregroundColor(HubTheme::muted()),
                             TextField(L("hub.search"), query.binding(), TextFieldOptions{.style = TextFieldStyle::plain})
                                 .font(Font::system(13))
                                 .frame(170, std::nullopt)
                                 .testTag("hub.search"),
                         })
                      .padding(Edges::horizontal, 10)
                      .frame(std::nullopt, 30)
                      .background(RoundedRectangle(8).fill(HubTheme::card()))
                      .overlay(RoundedRectangle(8).strokeBorder(HubTheme::line(), 1));

    std::vector<View> section{HStack(VAlign::center, {HubLabel{L("hub.history")}, Spacer(), search})};
    // Two different kinds of empty. With no history at all, the card says either how to begin or,
    // when keepDays is 0, that history is off. With history but no groups, the query matched
    // nothing, since a blank query would have let entries through.
    if (history.empty()) {
        const std::string text = *store->keepDays != 0 ? L("hub.history-empty %@", keyLabel) : L("hub.history-off");
        section.push_back(View(HubCard{18, {HubEmptyState{text, BotState::sleeping, "#F5F6F8"}}}).testTag("hub.history-empty"));
    } else if (dayGroups.empty()) {
        section.push_back(ui::Text::verbatim(L("hub.search-empty"))
                              .font(Font::system(13))
                              .foregroundColor(HubTheme::secondary())
                              .testTag("hub.search-empty"));
    }
    // The day list is one lazy column of headings and rows, so a long day builds only the rows on screen; each row
    // draws its part of the day's rounded card.
    std::vector<View> days;
    // Read once for the whole list, so all headings agree on which day is today even if midnight
    // passes while the list is being built.
    const Date now = Date::now();
    for (size_t d = 0; d < dayGroups.size(); ++d) {
        const HubDayGroup& g = dayGroups[d];
        days.push_back(ui::Text::verbatim(dayTitle(g.date, now))
                           .font(Font::system(12, Weight::semibold))
                           .foregroundColor(HubTheme::secondary())
                           .testTag("hub.day." + g.id)
                           .padding(EdgeInsets{d == 0 ? 0.0 : 18.0, 0, 8, 0})
                           .id("day." + g.id));
        for (size_t i = 0; i < g.entries.size(); ++i) {
            // Tells the row which corners it rounds. A day with one entry is both first and last
            // and draws a complete card; with three entries the middle one draws only straight
            // sides.
            const bool first = i == 0, last = i + 1 == g.entries.size();
            View row = HubEntryRow{g.entries[i], store};
            // The divider is stacked inside the row, before the background and border are applied,
            // so the card's fill and side lines run behind it without a break.
            if (!first) row = VStack(0, HAlign::leading, {HubDivider{}, row});
            days.push_back(row.background(cardSegment(first, last).fill(HubTheme::card()))
                               .overlay(cardSegmentEdge(first, last).stroke(HubTheme::line(), 1))
                               .id(g.entries[i].id.uuidString()));
        }
    }
    if (!days.empty()) section.push_back(LazyVStack(0, HAlign::leading, std::move(days)));

    std::vector<View> content;
    // The setup card stays at the top until dictation is both enabled and trusted, and it also
    // shows when there is no controller. Since the controller is observed, the card goes away once
    // both hold.
    if (!(flow && *flow->isEnabled && *flow->trusted)) content.push_back(View(HubSetupCard{flow}).testTag("hub.setup"));
    content.push_back(HStack(20, VAlign::top,
                             {
                                 VStack(12, HAlign::leading, std::move(section))
                                     .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}),
                                 VStack(14, HAlign::center, {HubTotalsCard{store}, HubNotesPromo{router}}).frame(270, std::nullopt),
                             }));
    return HubPageScaffold{greeting(firstName ? firstName() : std::nullopt), L("hub.hint %@", keyLabel),
                           recordCallButton(router, parakeet), std::move(content)};
}

// ---- Home cards

namespace {

View bigFigure(const std::string& value, const std::string& label, const std::string& tag) {
    return HStack(8, VAlign::firstTextBaseline,
                  {
                      ui::Text::verbatim(value).font(Font::system(30, Weight::bold).monospacedDigit()).tracking(-0.8).testTag(tag),
                      ui::Text::verbatim(label).font(Font::system(14)).foregroundColor(HubTheme::secondary()),
                  });
}

// The accent backdrop with a light that follows the pointer, clipped and bordered.
View litFrame(View content, const std::shared_ptr<HubHeroLight>& light) {
    // The backdrop ignores the pointer, so it does not get in the way of the content it lies
    // behind. The hover handler passes its optional point on unchanged, so the light's target can
    // also be none. The handler shares ownership of the light and keeps it alive.
    return content.background(View(HubHeroBackdrop{HubTheme::accent(), light, 14}).allowsHitTesting(false))
        .clipShape(RoundedRectangle(14))
        .overlay(RoundedRectangle(14).strokeBorder(HubTheme::accent().opacity(0.20), 1))
        .onContinuousHover([light](std::optional<Point> p) { light->target = p; });
}

// Gives the calling card a light of its own, kept in that card's view state. It is created only
// while the state is still null, so later rebuilds go on with the same light instead of starting a
// new one.
std::shared_ptr<HubHeroLight> ownLight(Context& ctx) {
    auto s = ctx.state(std::shared_ptr<HubHeroLight>());
    if (!*s) s.set(std::make_shared<HubHeroLight>(ctx.now(), HubNeighbours::shared().engineDeps.random));
    return *s;
}

}  // namespace

View HubTotalsCard::body(Context& ctx) const {
    ctx.observe(*store);
    // Read once and used for both the total and the speed, so the two figures rest on the same
    // word count.
    const long long words = store->totalWords();
    return HubCard{20,
                   {
                       bigFigure(FlowText::shortCount(words, Locale::current()), L("hub.total-words"), "hub.total-words"),
                       bigFigure(std::to_string(FlowText::wordsPerMinute(int(words), store->totalSeconds())), L("hub.wpm"), "hub.wpm"),
                       bigFigure(std::to_string(store->streak()), L("hub.streak"), "hub.streak"),
                       HubDivider{},
                       HStack(8, VAlign::top,
                              {
                                  Image::systemName("checkmark").font(Font::system(12, Weight::bold)),
                                  ui::Text::verbatim(L("hub.unlimited")).font(Font::system(13, Weight::semibold)).fixedSize(false, true),
                              })
                           .foregroundColor(HubTheme::green()),
                   }};
}

View HubSetupCard::body(Context& ctx) const {
    FlowDictation* f = flow;
    if (f) ctx.observe(*f);
    // Picks which of two steps the card shows: switching dictation on first, then granting access.
    // Enabling it changes the observed controller, so the card rebuilds with the second step in
    // place.
    const bool on = f && *f->isEnabled;
    const std::string keyLabel = f ? flowKeyLabel(*f->key) : std::string();
    // The first handler uses the controller without a test because on is true only when there is
    // one. The second is also built when the controller is null, so it tests first and then does
    // nothing.
    View button = on ? hubButton(L("flow.accessibility-open"), true, [f] { f->openAccessibilitySettings(); })
                     : hubButton(L("hub.setup-enable"), true, [f] {
                           if (f) f->isEnabled = true;
                       });
    View content =
        HStack(14, VAlign::top,
               {
                   Image::systemName(on ? "lock.shield" : "mic.badge.plus")
                       .font(Font::system(20))
                       .foregroundColor(HubTheme::accent())
                       .frame(26, std::nullopt),
                   VStack(8, HAlign::leading,
                          {
                              ui::Text::verbatim(L(on ? "hub.setup-access-title" : "hub.setup-title"))
                                  .font(Font::system(15, Weight::bold))
                                  .testTag("hub.setup.title"),
                              ui::Text::verbatim(on ? L("flow.accessibility") : L("hub.setup %@", keyLabel))
                                  .font(Font::system(13))
                                  .foregroundColor(Color::hex("#C7CAD0"))
                                  .fixedSize(false, true),
                              button.testTag("hub.setup.button"),
                          }),
                   Spacer(0),
               })
            .padding(18);
    // Trust is checked again each time the card appears, so access granted elsewhere in the
    // meantime can be noticed without a press of the button.
    return litFrame(content, ownLight(ctx)).onAppear([f] {
        if (f) f->recheckTrust();
    });
}

View HubNotesPromo::body(Context& ctx) const {
    HubRouter* r = router;
    View content = VStack(10, HAlign::leading,
                          {
                              ui::Text::verbatim(L("hub.notes-promo-title")).font(Font::system(15, Weight::bold)),
                              ui::Text::verbatim(L("hub.notes-promo"))
                                  .font(Font::system(13))
                                  .lineSpacing(2)
                                  .foregroundColor(Color::hex("#A4A9B1"))
                                  .fixedSize(false, true),
                              Button([r] { r->page = HubPage::notes; },
                                     ui::Text::verbatim(L("hub.notes-promo-open"))
                                         .font(Font::system(13, Weight::bold))
                                         .foregroundColor(HubTheme::accent()))
                                  .buttonStyle(ButtonStyle::plain)
                                  .testTag("hub.notes-promo.open"),
                          })
                       .padding(20)
                       .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return litFrame(content, ownLight(ctx));
}

// ---- Root

View FlowHubView::page(HubPage p, HubRouter* router) {
    // Being static, the function takes the store and controller from their shared instances; only
    // the router is passed in. The pages keep these plain pointers and own none of them.
    FlowStore* store = &FlowStore::shared();
    FlowDictation* flow = &FlowDictation::shared();
    switch (p) {
        case HubPage::dictation: return HubHomePage{router, store, flow, Parakeet::installed().find()};
        case HubPage::notes: {
            // Without the hook a spacer fills the place under the header, so the page still lays
            // out from the top.
            auto& notes = HubNeighbours::shared().notesPage;
            return VStack(0, HAlign::center,
                          {
                              View(HubHero{HubPage::notes, L("hub.page.notes"), L("hub.notes-promo"), true, EmptyView()})
                                  .padding(EdgeInsets{24, 28, 0, 28}),
                              notes ? notes() : View(Spacer()),
                          });
        }
        case HubPage::insights: return HubInsightsPage{store};
        case HubPage::dictionary: return HubDictionaryPage{store};
        case HubPage::snippets: return HubSnippetsPage{store};
        case HubPage::styles: return HubStylesPage{router, store};
        case HubPage::settings: return HubSettingsPage{flow, store};
        // The pages left over are those that show one settings section each, and they are built in
        // common below. A newly added page also lands here, without a compiler warning, unless it
        // gets a case of its own.
        default: break;
    }
    // A page without a section name falls back to "general", the same fallback hubPageForSettings
    // uses in the other direction. The name is copied into a string because the hook takes one.
    const std::string section(hubPageSettingsSection(p).value_or("general"));
    auto& make = HubNeighbours::shared().settingsSection;
    return VStack(0, HAlign::leading,
                  {
                      View(HubHero{p, hubPageTitle(p), hubPageNotchSubtitle(p), false, EmptyView()})
                          .padding(EdgeInsets{24, 28, 0, 28}),
                      (make ? make(section) : View(Spacer())).id(section),
                  });
}

View FlowHubView::body(Context& ctx) const {
    // Both pointers are used without a test, so the router and the window state must be set before
    // this view is shown.
    ctx.observe(*router);
    ctx.observe(*windowState);
    // Read once, so the panel, its id and the environment value that the scaffold's header uses
    // all name the same page within one build.
    const HubPage current = *router->page;
    return HStack(0, VAlign::center,
                  {
                      HubSidebar{router, &FlowDictation::shared()},
                      page(current, router)
                          .id(rawValue(current))
                          .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                          .background(RoundedRectangle(20).fill(HubTheme::panel()))
                          .clipShape(RoundedRectangle(20))
                          .overlay(RoundedRectangle(20).strokeBorder(Color::white(1, 0.07), 1))
                          .padding(EdgeInsets{10, 0, 10, 10})
                          .testTag("hub.page"),
                  })
        .background(HubTheme::window())
        .foregroundColor(HubTheme::text())
        .environment(kHubVisible, bool(*windowState->visible))
        .environment(kHubPage, current);
}

}  // namespace lf
