/*
 * Draws the GitHub cards: a pulse summary with three tappable rows, a statistics summary, a
 * contribution heat map and the lists behind the summary rows. The views are built from values
 * handed to them and report taps through callbacks, which may be empty. Links from the heat map
 * and the lists, whether clicked or activated from the keyboard, pass through one host check
 * before the opener is called. The list page also shares the selected index and the item count
 * with the central state, so its row order must match the order used when a selection is
 * activated.
 */
#include "App/Integrations/GitHubCards.h"

#include <cstdio>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"
#include "Platform/UI/Path.h"

namespace lf {

using ui::Alignment;
using ui::Button;
using ui::ButtonStyle;
using ui::Circle;
using ui::Context;
using ui::EdgeInsets;
using ui::Edges;
using ui::Font;
using ui::FontDesign;
using ui::FrameLimits;
using ui::HAlign;
using ui::HStack;
using ui::Image;
using ui::infinity;
using ui::Rectangle;
using ui::RoundedRectangle;
using ui::Spacer;
using ui::TruncationMode;
using ui::VAlign;
using ui::View;
using ui::VStack;
using ui::Weight;
using UColor = ui::Color;
using UText = ui::Text;

namespace {

UColor hex(const std::string& h) {
    return UColor::hex(h);
}

FrameLimits fillWidth(Alignment a = Alignment::topLeading()) {
    return FrameLimits{.maxWidth = infinity, .alignment = a};
}

// Picks the most pressing state by trying failure, then pending, then success. Unknown comes back
// only when none of these occurs or the list is empty: success with pending gives pending, and
// adding one failure gives failure.
CIState worst(const std::vector<CIState>& states) {
    if (states.empty()) return CIState::unknown;
    for (CIState want : {CIState::failure, CIState::pending, CIState::success})
        for (CIState s : states)
            if (s == want) return want;
    return CIState::unknown;
}

// One small square for each day returned by lastDays(7), keyed by the day's date so that a square
// keeps its identity when the activity is replaced.
View strip(const GitHubActivity& activity) {
    return HStack(2, VAlign::center,
                  {ui::ForEach(activity.lastDays(7), &ContributionDay::date, [](const ContributionDay& d) {
                      return RoundedRectangle(1.5).fill(contributionColor(d.level)).frame(7, 7);
                  })})
        .testTag("github.strip");
}

// The spacer pushes the value to the right edge, and fixed-width digits stop it shifting as
// numbers change. The row carries the given tag and the value the same tag with ".value" added, so
// both can be found separately.
View statRow(const std::string& icon, const std::string& color, UText label, const std::string& value,
             const std::string& tag) {
    return HStack(7, VAlign::center,
                  {
                      Image::systemName(icon).font(Font::system(10)).foregroundColor(hex(color)).frame(14, std::nullopt),
                      label.font(Font::system(11)).foregroundColor(hex("#6B7079")),
                      Spacer(),
                      UText::verbatim(value)
                          .font(Font::system(12, Weight::semibold))
                          .monospacedDigit()
                          .foregroundColor(hex("#C5C8CD"))
                          .testTag(tag + ".value"),
                  })
        .frame(fillWidth(Alignment::center()))
        .testTag(tag);
}

View backButton(std::function<void()> onBack, UText title, const std::string& tag) {
    return Button(onBack, HStack(3, VAlign::center,
                                 {
                                     Image::systemName("chevron.left").font(Font::system(8, Weight::medium)),
                                     title.font(Font::system(12, Weight::semibold)),
                                 })
                              .foregroundColor(hex("#F5F6F8")))
        .buttonStyle(ButtonStyle::plain)
        .testTag(tag);
}

}  // namespace

// The switch names each state and has no default, which lets a compiler warn when a state is
// added. The return after it covers a value outside the enumeration.
const char* ciColorHex(CIState state) {
    switch (state) {
        case CIState::pending:
            return "#F5A524";
        case CIState::success:
            return "#22C55E";
        case CIState::failure:
            return "#F4505E";
        case CIState::unknown:
            return "#6B7079";
    }
    return "#6B7079";
}

CIState ciWorstState(const std::vector<GitHubPR>& prs) {
    std::vector<CIState> s;
    for (const auto& p : prs) s.push_back(p.ci);
    return worst(s);
}

CIState mainCIWorst(const std::vector<GitHubRepoCI>& repos) {
    std::vector<CIState> s;
    for (const auto& r : repos) s.push_back(r.ci);
    return worst(s);
}

// Levels 1 to 4 run from dark to bright green. Any other level, 0 included, gets a faint white, so
// a day without contributions still shows as a square.
UColor contributionColor(int level) {
    switch (level) {
        case 1:
            return hex("#0E4429");
        case 2:
            return hex("#006D32");
        case 3:
            return hex("#26A641");
        case 4:
            return hex("#39D353");
        default:
            return UColor::white().opacity(0.06);
    }
}

// Below 1000 the figure is exact; from there on it is given in thousands with one decimal, so 999
// stays "999", 1000 becomes "1.0k" and 1234 becomes "1.2k".
std::string starFigure(int64_t stars) {
    if (stars < 1000) return std::to_string(stars);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fk", double(stars) / 1000.0);
    return buf;
}

// Opens the text only if it parses as a web address whose host equals the GitHub host exactly; a
// subdomain does not match. The opener receives the parsed address written out again, not the raw
// text. True means the address was accepted, even when no opener is set.
bool openGitHubLink(const std::string& text, const std::function<void(const std::string&)>& open) {
    auto url = safeWebURL(text);
    if (!url || !url->host() || *url->host() != kGitHubWebHost) return false;
    if (open) open(url->toString());
    return true;
}

// The pulse card

std::string GitHubPulseCardView::myPRsValue(const std::vector<GitHubPR>& prs) {
    // Failures hide pending runs, so only one remark follows the total. Five requests with two
    // failing and one pending give "5 · 2 failing"; with the failures gone they give "5 ·
    // running", without a count of the pending ones.
    const size_t n = prs.size();
    if (n == 0) return "0";
    size_t failing = 0, pending = 0;
    for (const auto& p : prs) {
        failing += p.ci == CIState::failure;
        pending += p.ci == CIState::pending;
    }
    if (failing > 0) return std::to_string(n) + " · " + std::to_string(failing) + " failing";
    if (pending > 0) return std::to_string(n) + " · running";
    return std::to_string(n);
}

// Turns the repositories' combined state into the icon, colour and wording of one row. The grey
// result serves two cases, told apart by the text: no repositories at all, or none with a known
// state.
GitHubPulseCardView::MainRow GitHubPulseCardView::mainCIRow(const std::vector<GitHubRepoCI>& repos) {
    switch (mainCIWorst(repos)) {
        case CIState::pending:
            return {"checkmark.seal.fill", "#F5A524", "running"};
        case CIState::success:
            return {"checkmark.seal.fill", "#22C55E", "all green"};
        case CIState::failure: {
            // The combined state says only that some repository fails, so the failing ones are
            // counted here. The count is therefore at least 1.
            size_t failing = 0;
            for (const auto& r : repos) failing += r.ci == CIState::failure;
            return {"xmark.octagon.fill", "#F4505E", std::to_string(failing) + " failing"};
        }
        case CIState::unknown:
            break;
    }
    return {"checkmark.seal.fill", "#6B7079", repos.empty() ? "no repos" : "unknown"};
}

View GitHubPulseCardView::body(Context&) const {
    auto tap = onTapSection;
    // Builds the action for a section. It captures a copy of the callback instead of this view, so
    // the button stays usable after the view value is gone, and a missing callback makes the tap
    // do nothing.
    auto open = [tap](GitHubDetailSection s) {
        return [tap, s] {
            if (tap) tap(s);
        };
    };
    std::vector<View> header = {
        Circle().fill(hex("#F4505E")).frame(7, 7),
        UText::key("GitHub").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
    };
    // The header depends on what has been loaded. With statistics it shows the stars, plus the
    // strip if activity is there too; with activity alone, just the strip. Both open the activity
    // page, while with neither there is a plain label that cannot be tapped.
    if (stats) {
        std::vector<View> label = {UText::verbatim(L("★ %@", starFigure(stats->totalStars)))
                                       .font(Font::system(11))
                                       .foregroundColor(hex("#8E939C"))
                                       .lineLimit(1)
                                       .testTag("github.stars")};
        if (activity) label.push_back(strip(*activity));
        header.push_back(Button(open(GitHubDetailSection::activity), HStack(4, VAlign::center, std::move(label)))
                             .buttonStyle(ButtonStyle::plain)
                             .testTag("github.header"));
    } else if (activity) {
        header.push_back(Button(open(GitHubDetailSection::activity), strip(*activity))
                             .buttonStyle(ButtonStyle::plain)
                             .testTag("github.header"));
    } else {
        header.push_back(UText::key("Overview").font(Font::system(11)).foregroundColor(hex("#8E939C")).testTag("github.overview"));
    }
    // Worked out once, so that the icon, colour and value of the last row come from the same
    // result.
    const MainRow main = mainCIRow(pulse.mainCI);
    auto row = [](std::function<void()> action, View content) {
        return Button(std::move(action), std::move(content)).buttonStyle(ButtonStyle::plain);
    };
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 36}),
                      VStack(4, HAlign::leading,
                             {
                                 row(open(GitHubDetailSection::myPRs),
                                     statRow("arrow.triangle.pull", ciColorHex(ciWorstState(pulse.myPRs)),
                                             UText::key("My PRs"), myPRsValue(pulse.myPRs), "github.myPRs")),
                                 row(open(GitHubDetailSection::toReview),
                                     statRow("eye", pulse.toReview.empty() ? "#6B7079" : "#8AB4F8",
                                             UText::key("To review"), std::to_string(pulse.toReview.size()),
                                             "github.toReview")),
                                 row(open(GitHubDetailSection::mainCI),
                                     statRow(main.icon, main.color, UText::verbatim("Default branch CI"), main.value,
                                             "github.mainCI")),
                             })
                          .padding(EdgeInsets{6, 108, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(ui::Edges::top, 4)
        .clipped();
}

// The statistics card

View GitHubStatsCardView::body(Context&) const {
    // This card has no buttons; it shows two totals from the statistics, with the stars shortened
    // as on the pulse card and the repository count in full.
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center,
                             {
                                 Circle().fill(hex("#F4505E")).frame(7, 7),
                                 UText::key("GitHub").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
                                 UText::key("Overview").font(Font::system(11)).foregroundColor(hex("#8E939C")),
                             })
                          .padding(EdgeInsets{6, 108, 0, 36}),
                      VStack(5, HAlign::leading,
                             {
                                 statRow("star.fill", "#F5A524", UText::verbatim("Total stars"),
                                         starFigure(stats.totalStars), "github.totalStars"),
                                 statRow("square.stack.fill", "#6B7079", UText::verbatim("Repositories"),
                                         std::to_string(stats.totalRepos), "github.repos"),
                             })
                          .padding(EdgeInsets{8, 108, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(ui::Edges::top, 4);
}

// The heat map

std::string GitHubActivityDetailContent::activityDateLabel(const std::string& date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Turns "2026-03-05" into "Mar 5"; converting the day to a number drops its leading zero. Text
    // without three parts, or with a month or day that is no number, is returned unchanged, so the
    // label still shows something.
    auto parts = lf::Text::split(date, "-", true);
    if (parts.size() != 3) return date;
    auto number = [](const std::string& s) -> std::optional<long> {
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so it is reset first.
        // The checks after the call refuse trailing characters, and also leading spaces, which
        // strtol would otherwise skip.
        errno = 0;
        long v = std::strtol(s.c_str(), &end, 10);
        if (errno || *end || !(std::isdigit((unsigned char)s[0]) || s[0] == '-' || s[0] == '+')) return std::nullopt;
        return v;
    };
    auto month = number(parts[1]);
    // The month is used as an index into the twelve names, so it must lie between 1 and 12 before
    // the lookup.
    if (!month || *month < 1 || *month > 12) return date;
    auto day = number(parts[2]);
    if (!day) return date;
    return std::string(months[*month - 1]) + " " + std::to_string(*day);
}

std::string GitHubActivityDetailContent::activityTotalLabel(int64_t total) {
    // The sign is taken off first so that it does not count as a digit in the grouping, and is put
    // back at the end.
    std::string digits = std::to_string(total < 0 ? -total : total);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to be written, this one included, are
        // a multiple of three. For 1234567 that happens with 6 and with 3 digits left, giving
        // "1,234,567"; the test on i prevents a leading comma in "123456".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return total < 0 ? "-" + out : out;
}

std::string GitHubActivityDetailContent::headerRight(const std::optional<ContributionDay>& hovered,
                                                     const std::optional<GitHubActivity>& activity,
                                                     const std::optional<GitHubStats>& stats) {
    // A hovered day takes the place of the yearly total, for example "Mar 5 · 1 contribution". One
    // is singular, more is plural, and zero or less uses the localized phrase for none.
    if (hovered) {
        std::string count = hovered->count == 1  ? "1 contribution"
                            : hovered->count > 1 ? std::to_string(hovered->count) + " contributions"
                                                 : L("No contributions");
        return activityDateLabel(hovered->date) + " · " + count;
    }
    if (!activity) return "";
    // Activity and statistics can be present independently, so the total is shown without the
    // repository count until there are statistics.
    if (!stats) return activityTotalLabel(activity->total) + " past year";
    return activityTotalLabel(activity->total) + " past year · " + std::to_string(stats->totalRepos) + " repos";
}

int GitHubActivityDetailContent::weekCount() const {
    // The number of columns that fit a width of 202: n squares need n - 1 gaps, so one gap is
    // added to the width before dividing. With squares of 8 and gaps of 2 this is 204 / 10, cut to
    // 20, and 20 columns take 160 + 38 = 198.
    return int((202 + spacing) / (squareSize + spacing));
}

View GitHubActivityDetailContent::body(Context& ctx) const {
    // The hovered day lives in the context's state and not in this view, because the view is a
    // value and its body is const. The cells write it and the header reads it.
    ui::State<std::optional<ContributionDay>> hovered = ctx.state<std::optional<ContributionDay>>(std::nullopt);
    std::vector<View> header = {backButton(onBack, UText::key("Activity"), "activity.back"), Spacer(2)};
    // The header's right side exists only once there is activity. Clicking it opens the profile of
    // the login, through the same host check as other links.
    if (activity) {
        auto open = openURL;
        const std::string profile = std::string("https://") + kGitHubWebHost + "/" + login;
        header.push_back(Button([open, profile] { openGitHubLink(profile, open); },
                                UText::verbatim(headerRight(*hovered, activity, stats))
                                    .font(Font::system(11))
                                    .foregroundColor(hex("#8E939C"))
                                    .lineLimit(1))
                             .buttonStyle(ButtonStyle::plain)
                             .testTag("activity.header"));
    }
    View content = ui::EmptyView();
    if (!activity) {
        content = UText::key("Loading…")
                      .font(Font::system(10.5))
                      .foregroundColor(hex("#6B7079"))
                      .padding(EdgeInsets{8, 108, 0, 0})
                      .testTag("activity.loading");
    } else {
        const auto weeks = activity->lastWeeks(weekCount());
        const double side = squareSize, gap = spacing;
        std::vector<View> columns;
        for (size_t w = 0; w < weeks.size(); ++w) {
            std::vector<View> cells;
            // Each column has seven cells, one per weekday from 0 to 6. The day is searched by its
            // weekday and not by its position, since a week may lack days; a clear square fills
            // such a gap and keeps the later days in their rows.
            for (int r = 0; r < 7; ++r) {
                const ContributionDay* day = nullptr;
                for (const auto& d : weeks[w])
                    if (d.weekday == r) {
                        day = &d;
                        break;
                    }
                if (!day) {
                    cells.push_back(View(UColor::clear()).frame(side, side));
                    continue;
                }
                // Copied because the pointer leads into the local list of weeks, which is gone by
                // the time the hover and tap handlers run.
                ContributionDay d = *day;
                cells.push_back(RoundedRectangle(1.5)
                                    .fill(contributionColor(d.level))
                                    .frame(side, side)
                                    .onHover([hovered, d](bool inside) {
                                        if (inside) hovered.set(d);
                                        else hovered.set(std::nullopt);
                                    })
                                    .onTapGesture([hovered, d] {
                                        // A tap on the day already shown clears it, and a tap on
                                        // another day shows that one. Days are compared by date,
                                        // so the test still works after the activity has been
                                        // loaded again.
                                        if (hovered.get() && hovered.get()->date == d.date) hovered.set(std::nullopt);
                                        else hovered.set(d);
                                    })
                                    .testTag("activity.day." + d.date));
            }
            columns.push_back(VStack(gap, HAlign::center, std::move(cells)).id(int(w)));
        }
        content = HStack(gap, VAlign::top, std::move(columns)).padding(EdgeInsets{5, 108, 0, 12}).testTag("activity.map");
    }
    // The callback is copied so that the appear handler does not depend on this view value. It may
    // be empty, hence the test before the call.
    auto refresh = refreshIfStale;
    return VStack(0, HAlign::leading,
                  {HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 12}), content})
        .frame(fillWidth())
        .padding(ui::Edges::top, 4)
        .clipped()
        .onAppear([refresh] {
            if (refresh) refresh();
        })
        .onExitCommand(onBack);
}

// The section lists

std::string GitHubDetailView::title() const {
    // The default covers the branch builds. It would also cover the activity section, but the body
    // hands that section to the heat map before it asks for a title.
    switch (section) {
        case GitHubDetailSection::myPRs:
            return L("My PRs");
        case GitHubDetailSection::toReview:
            return L("To review");
        default:
            return "Default branch CI";
    }
}

// The number of rows the body builds for the section. It decides between the empty text and the
// list, and is the item count given to the central state; activity has no rows and counts as 0.
int64_t GitHubDetailView::totalItems() const {
    switch (section) {
        case GitHubDetailSection::myPRs:
            return int64_t(pulse.myPRs.size());
        case GitHubDetailSection::toReview:
            return int64_t(pulse.toReview.size());
        case GitHubDetailSection::mainCI:
            return int64_t(pulse.mainCI.size());
        case GitHubDetailSection::activity:
            return 0;
    }
    return 0;
}

std::string GitHubDetailView::shortRepoName(const std::string& repo) {
    // The last part of the name, so "owner/app" gives "app". If splitting leaves no parts, the
    // text is returned as it was.
    auto parts = lf::Text::split(repo, "/", true);
    return parts.empty() ? repo : parts.back();
}

std::string GitHubDetailView::actionsAddress(const std::string& repoURL) {
    // Adds the slash only when the address does not already end in one, so "x/repo" and "x/repo/"
    // both give "x/repo/actions".
    return repoURL + (!repoURL.empty() && repoURL.back() == '/' ? "actions" : "/actions");
}

// Opens the selected row as a click on it would. The selection is an index into the same list, in
// the same order, as the rows in the body.
void GitHubDetailView::activateSelection() const {
    if (!appState || !appState->cardSelection.get()) return;
    const int64_t selection = *appState->cardSelection.get();
    if (selection < 0) return;
    if (section == GitHubDetailSection::myPRs || section == GitHubDetailSection::toReview) {
        const auto& list = section == GitHubDetailSection::myPRs ? pulse.myPRs : pulse.toReview;
        // The selection is kept apart from the list, which may have become shorter since, so an
        // index past the end is ignored.
        if (size_t(selection) < list.size()) openGitHubLink(list[size_t(selection)].url, openURL);
    } else if (section == GitHubDetailSection::mainCI) {
        if (size_t(selection) < pulse.mainCI.size()) openGitHubLink(actionsAddress(pulse.mainCI[size_t(selection)].url), openURL);
    }
}

View GitHubDetailView::body(Context& ctx) const {
    // The activity section leaves here, before the selection is read or the handlers below are
    // attached. It therefore neither publishes an item count nor listens for keyboard activation.
    if (section == GitHubDetailSection::activity) {
        auto refresh = refreshActivityIfStale;
        return GitHubActivityDetailContent{activity, stats, pulse.login, onBack, openURL, refresh};
    }
    if (appState) ctx.observe(*appState);
    // The latest page, for the keyboard's activation; kept for as long as the page is shown.
    struct Live {
        std::shared_ptr<GitHubDetailView> page = std::make_shared<GitHubDetailView>();
        std::shared_ptr<Subscription> activation;
    };
    // Copies of Live share one page object, and each build overwrites its contents with the
    // current view. The observer added on appearing holds that object, so it acts on the newest
    // lists and callbacks, not on those present when it was added.
    ui::State<Live> live = ctx.state(Live{});
    *live->page = *this;
    // Row indices start at 0, so -1 matches no row and nothing is highlighted when there is no
    // selection.
    int64_t selection = -1;
    if (appState && appState->cardSelection.get()) selection = *appState->cardSelection.get();
    auto open = openURL;
    // Gives each row a height of 20, on which the list's height limit below relies. The highlight
    // is always laid over the row and only its opacity changes, so selecting a row does not alter
    // its layout.
    auto frameRow = [](View content, bool selected) {
        return content.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .frame(std::nullopt, 20)
            .overlay(RoundedRectangle(4).fill(UColor::white().opacity(0.12)).opacity(selected ? 1 : 0));
    };
    // An unknown state draws a clear dot of the same size, which keeps the text of all rows
    // aligned.
    auto dot = [](CIState s) {
        return Circle().fill(s == CIState::unknown ? UColor::clear() : hex(ciColorHex(s))).frame(5, 5);
    };
    std::vector<View> rows;
    // Counts rows across both loops below. Only one of them adds rows for a given section, so the
    // index equals the position in that section's list.
    int64_t index = 0;
    const bool showCI = section != GitHubDetailSection::toReview;
    // The last alternative is a temporary, so the whole expression yields a new vector, even for
    // the first two. Binding it to a const reference keeps that copy alive until the end of the
    // body.
    const auto& prs = section == GitHubDetailSection::myPRs    ? pulse.myPRs
                      : section == GitHubDetailSection::toReview ? pulse.toReview
                                                                 : std::vector<GitHubPR>{};
    for (const auto& pr : prs) {
        std::vector<View> cells = {
            showCI ? dot(pr.ci) : View(UColor::clear()).frame(5, 5),
            UText::verbatim(L("%@#%lld", shortRepoName(pr.repo), (long long)pr.number))
                .font(Font::system(10.5))
                .foregroundColor(hex("#9398A1"))
                .lineLimit(1),
            UText::verbatim(pr.title)
                .font(Font::system(11))
                .foregroundColor(hex("#C5C8CD"))
                .lineLimit(1)
                .truncationMode(TruncationMode::tail),
        };
        if (pr.isDraft) cells.push_back(UText::key("Draft").font(Font::system(9.5)).foregroundColor(hex("#6B7079")));
        // The click handler needs its own copy of the address, because the list it comes from ends
        // with this function.
        const std::string url = pr.url;
        rows.push_back(Button([open, url] { openGitHubLink(url, open); },
                              frameRow(HStack(5, VAlign::center, std::move(cells)), selection == index))
                           .buttonStyle(ButtonStyle::plain)
                           .id(pr.id)
                           .testTag("github.row"));
        ++index;
    }
    if (section == GitHubDetailSection::mainCI)
        for (const auto& repo : pulse.mainCI) {
            // An unknown state has no word, and the empty text then leaves out the whole cell
            // further down.
            const char* word = repo.ci == CIState::pending   ? "running"
                               : repo.ci == CIState::success ? "passing"
                               : repo.ci == CIState::failure ? "failing"
                                                             : "";
            std::vector<View> cells = {
                dot(repo.ci),
                UText::verbatim(shortRepoName(repo.repo)).font(Font::system(10.5)).foregroundColor(hex("#9398A1")).lineLimit(1),
                UText::verbatim(repo.branch)
                    .font(Font::system(11))
                    .foregroundColor(hex("#C5C8CD"))
                    .lineLimit(1)
                    .truncationMode(TruncationMode::tail),
                Spacer(4),
            };
            if (*word) cells.push_back(UText::verbatim(word).font(Font::system(10)).foregroundColor(hex(ciColorHex(repo.ci))).lineLimit(1));
            // A repository row leads to the repository's actions page, the same address that
            // keyboard activation builds.
            const std::string actions = actionsAddress(repo.url);
            rows.push_back(Button([open, actions] { openGitHubLink(actions, open); },
                                  frameRow(HStack(5, VAlign::center, std::move(cells)), selection == index))
                               .buttonStyle(ButtonStyle::plain)
                               .id(repo.repo)
                               .testTag("github.row"));
            ++index;
        }
    const int64_t total = totalItems();
    View list = ui::EmptyView();
    if (total == 0) {
        list = UText::key("Nothing here")
                   .font(Font::system(10.5))
                   .foregroundColor(hex("#6B7079"))
                   .padding(EdgeInsets{8, 108, 0, 0})
                   .testTag("github.empty");
    } else {
        // Rows are 20 high and the list at most 60, so up to three rows fit and need no fade. From
        // four on the list scrolls, and the mask fades its lower fifth, from 48 to 60 at full
        // height, as a hint that more follows.
        View mask = total < 4 ? View(UColor::black())
                              : View(ui::LinearGradient{ui::Gradient(std::vector<ui::GradientStop>{
                                                            {UColor::black(), 0}, {UColor::black(), 0.8}, {UColor::clear(), 1}}),
                                                        ui::UnitPoint::top(), ui::UnitPoint::bottom()});
        list = ui::ScrollView(ui::ScrollAxes::vertical, false, VStack(0, HAlign::leading, std::move(rows)))
                   .frame(FrameLimits{.maxHeight = 60})
                   .mask(mask)
                   .padding(EdgeInsets{4, 108, 0, 8})
                   .testTag(total < 4 ? "github.list" : "github.list.faded");
    }
    // Local copies for the handlers, which run after this function has returned. The state is a
    // plain pointer, so it must outlive the page on screen.
    AppState* state = appState;
    auto refresh = refreshPulseIfStale;
    auto page = live->page;
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center, {backButton(onBack, UText::verbatim(title()), "github.back"), Spacer(2)})
                          .padding(EdgeInsets{6, 108, 0, 12}),
                      list,
                  })
        .frame(fillWidth())
        .padding(ui::Edges::top, 4)
        .clipped()
        .onAppear([state, refresh, total, live, page] {
            if (refresh) refresh(60);
            // Tells the central state how many rows there are while this page is shown; the
            // disappear handler sets the count back to 0.
            if (state) state->cardItemCount = total;
            // The observer captures the shared page alone, and the page does not hold the
            // subscription, so the two do not keep each other alive.
            auto sub = std::make_shared<Subscription>(NotificationCenter::shared().addObserver(
                IslandNotification::islandActivateCardSelection, [page](const std::any&) { page->activateSelection(); }));
            live.mutate([&](Live& l) { l.activation = sub; });
        })
        .onDisappear([state, live] {
            if (state) state->cardItemCount = 0;
            // Lets go of the subscription taken on appearing, so that a page no longer shown does
            // not go on holding it. Appearing again registers a new one.
            live.mutate([](Live& l) { l.activation.reset(); });
        })
        .onExitCommand(onBack);
}

}  // namespace lf
