/*
 * Builds the island's small state pages by laying different content over one shared card, with a
 * coloured wash or without. The buttons move between pages by assigning AppState's view; the pages
 * hold no navigation of their own. Choose, result and note each observe just the one field they
 * draw, searching observes the whole state, and the empty and confused pages observe nothing. The
 * result page works out its link and its copy text while it is built, and its buttons keep their
 * own copies, so a click acts on the result that was on screen.
 */
#include "App/Overview/StatePages.h"

#include "App/Overview/CardKit.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/AppState.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Host/Workspace.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

const ui::Color kSecondary = ui::Color::hex("#9398A1");

// The background comes first in the stack so that the content is drawn over it. Without a wash the
// card stays plain; the alignment places the content within it.
View card(std::optional<CardBackground::Wash> wash, Alignment alignment, View content) {
    return ZStack(alignment, {View(CardBackground{wash, {}}), std::move(content)});
}

}  // namespace

// The layout priority lets the two lines of text claim their width before the spacer and the
// button share what is left.
View EmptyStateView::body(Context&) const {
    AppState* s = state;  // for its button: it shows nothing of the state
    return card(std::nullopt, Alignment::center(),
                HStack(16, VAlign::center,
                       {
                           VStack(5, HAlign::leading,
                                  {
                                      Text("Nothing running right now.").font(Font::system(15, Weight::semibold)),
                                      Text("Drop a file or window, or ask me anything.")
                                          .font(Font::system(13))
                                          .foregroundColor(kSecondary),
                                  })
                               .layoutPriority(1),
                           Spacer(),
                           View(PrimaryButton{"Ask Claude", false, std::nullopt, [s] { s->view = IslandView::prompt; }})
                               .testTag("empty.ask"),
                       })
                    .padding(EdgeInsets{0, 118, 0, 18}));
}

// The three seconds are only words here: the page has no state and starts no timer, so it can't
// end itself. The full-width frame with leading alignment keeps the text at the left although the
// card centres its content.
View ConfusedView::body(Context&) const {
    return card(CardBackground::Wash::pink, Alignment::center(),
                VStack(5, HAlign::leading,
                       {
                           Text("Too many hits at once.").font(Font::system(15, Weight::semibold)),
                           Text("Give me a sec — back to work in three seconds.")
                               .font(Font::system(13))
                               .foregroundColor(kSecondary),
                       })
                    .padding(EdgeInsets{0, 128, 0, 18})
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
}

// Both buttons change only the page. The dropped file stays in the state, where the next page can
// still find it.
View ChooseView::body(Context& ctx) const {
    ctx.observe(*state, [st = state] { return st->droppedFile.get(); });  // all it shows of the state
    AppState* s = state;
    const auto& file = state->droppedFile.get();
    // Without a file the title falls back to the plain word "file", so the page can be built even
    // when the field is empty.
    std::string name = file ? file->name : "file";
    return card(std::nullopt, Alignment::leading(),
                VStack(8, HAlign::leading,
                       {
                           Text::verbatim(L("file.ready %@", name))
                               .font(Font::system(14, Weight::semibold))
                               .testTag("choose.title"),
                           Text("What do you want to do with it?").font(Font::system(12.5)).foregroundColor(kSecondary),
                           HStack(8, VAlign::center,
                                  {
                                      View(PrimaryButton{"Ask a question", false, std::nullopt,
                                                         [s] { s->view = IslandView::prompt; }}),
                                      View(SecondaryButton{"Send by email", false, std::nullopt,
                                                           [s] { s->view = IslandView::mail; }}),
                                  }),
                       })
                    .padding(EdgeInsets{0, 98, 0, 18}));
}

// A missing context means a general search. A file gives its name, so "notes.txt" is put into the
// "reading" line, and a window gives its title.
std::string SearchingView::label(const std::optional<PromptContext>& context) {
    if (!context) return L("Claude is searching…");
    if (auto* f = std::get_if<prompt_context::File>(&*context)) return L("Claude is reading %@…", f->name);
    // Reached when the context isn't a file, so it must be a window: std::get throws for anything
    // else. A new kind of context needs its own branch before this line.
    return L("Claude is reading %@…", std::get<prompt_context::Window>(*context).title);
}

// The chip and the status line are built from the same context, so they name the same thing.
// Without one, an empty view takes the chip's place.
View SearchingView::body(Context& ctx) const {
    ctx.observe(*state);
    const auto& context = state->promptContext.get();
    return card(CardBackground::Wash::indigo, Alignment::leading(),
                VStack(8, HAlign::leading,
                       {
                           context ? View(ContextChip{*context}) : EmptyView(),
                           View(ShimmeringText{label(context)}).font(Font::system(13.5)).testTag("searching.label"),
                       })
                    .padding(EdgeInsets{0, 84, 0, 16}));
}

// The line feed goes before each item but the first, so the text has no trailing one and an empty
// list gives an empty string. The card draws at most three rows, so the copied text can hold more
// than is visible.
std::string ResultView::copyText(const SearchResult& result) {
    std::string out;
    for (size_t i = 0; i < result.items.size(); ++i) {
        if (i) out += "\n";
        out += result.items[i].label + ": " + result.items[i].detail;
    }
    return out;
}

// A link on a later item is not used when the first has none. Emptiness is tested first because
// front() on an empty vector is undefined. The returned text is written out from the parsed
// address, not passed on as it came.
std::optional<std::string> ResultView::openTarget(const SearchResult& result) {
    if (result.items.empty() || !result.items.front().url) return std::nullopt;
    auto url = safeWebURL(*result.items.front().url);
    if (!url) return std::nullopt;
    return url->toString();
}

View ResultView::body(Context& ctx) const {
    ctx.observe(*state, [st = state] { return st->searchResult.get(); });  // all it shows of the state
    AppState* s = state;
    const auto& result = state->searchResult.get();
    // With no result the page is just the washed card. This return also makes the dereferences
    // below valid.
    if (!result) return card(CardBackground::Wash::green, Alignment::leading(), EmptyView());

    std::vector<View> rows;
    // Five items give rows 0, 1 and 2; the rest are reached only through "Copy".
    for (size_t i = 0; i < result->items.size() && i < 3; ++i) {
        const auto& item = result->items[i];
        rows.push_back(HStack(std::nullopt, VAlign::center,
                              {
                                  Text::verbatim(item.label).font(Font::system(12.5, Weight::semibold)),
                                  Spacer(),
                                  Text::verbatim(item.detail).font(Font::system(12.5)).foregroundColor(kSecondary),
                              })
                           .padding(EdgeInsets{6, 10, 6, 10})
                           .background(View(ui::Color::white().opacity(0.05)))
                           .clipShape(RoundedRectangle(10, RoundedCornerStyle::continuous))
                           .testTag("result.row." + std::to_string(i)));
    }
    // Worked out once, so the button's disabled look, its help text and its click agree. The
    // actions capture copies because the search result in the state may have changed by the time
    // of a click.
    auto target = openTarget(*result);
    std::string copy = copyText(*result);
    std::vector<View> column = {
        Text::verbatim(result->title).font(Font::system(15, Weight::semibold)),
        VStack(4, HAlign::leading, std::move(rows)),
    };
    // The order of the pushes is the order on the card, so the note has to be added between the
    // rows and the buttons.
    if (result->note)
        column.push_back(
            Text::verbatim(*result->note).font(Font::system(11)).foregroundColor(ui::Color::hex("#6E737C")));
    // "Close" looks at the tasks when it is clicked, not when it is built, so a task that arrived
    // meanwhile leads to the overview and not to the empty page.
    column.push_back(HStack(
        8, VAlign::center,
        {
            View(PrimaryButton{"Open", false, std::nullopt,
                               [target] {
                                   // The test guards the dereference itself and doesn't rely on
                                   // the button being disabled.
                                   if (target) OverviewServices::shared().desktop().openURL(*target);
                               }})
                .disabled(!target)
                .help(target.value_or(""))
                .testTag("result.open"),
            View(SecondaryButton{"Copy", false, std::nullopt, [copy] { Pasteboard::general().setString(copy); }})
                .testTag("result.copy"),
            View(SecondaryButton{"Close", false, std::nullopt,
                                 [s] { s->view = s->tasks.get().empty() ? IslandView::empty : IslandView::overview; }})
                .testTag("result.close"),
        }));
    return card(CardBackground::Wash::green, Alignment::leading(),
                VStack(7, HAlign::leading, std::move(column)).padding(EdgeInsets{0, 84, 0, 16}));
}

// A missing note is drawn as an empty line, so the page needs no branch for it.
View NoteView::body(Context& ctx) const {
    ctx.observe(*state, [st = state] { return st->noteMessage.get(); });  // all it shows of the state
    return card(std::nullopt, Alignment::leading(),
                VStack(4, HAlign::leading,
                       {
                           Text::verbatim(state->noteMessage.get().value_or(""))
                               .font(Font::system(15, Weight::semibold))
                               .testTag("note.text"),
                       })
                    .padding(Edges::leading, 98));
}

}  // namespace lf
