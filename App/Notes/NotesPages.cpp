/*
 * Builds the notes screen: a column listing notes by day beside a column that shows the setup
 * card, an empty state, the running recording or one finished note. The views keep no note data of
 * their own: they read the note taker and its store while being built, and are built again when
 * those observed objects change. Handlers capture ids rather than notes and call the store or the
 * taker, which look the note up at that moment. Text being edited lives in a shared draft string
 * until Return hands it to the store, so the draft must be filled before the field opens and
 * stored before it closes. The list's selection is held in the page model, and the right column
 * derives the note to show from that selection, the running recording and the order of the notes.
 */
#include "App/Notes/NotesPages.h"

#include <algorithm>
#include <cmath>

#include "App/Dictation/ParakeetEngine.h"
#include "App/Hub/HubHero.h"
#include "App/Hub/HubPages.h"
#include "App/Hub/HubTheme.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

// One formatter for every row: making one costs more than drawing the row.
std::string timeText(Date d) {
    // Built once, on the first call, and then shared by the later ones. The date style is none, so
    // only the time of day is printed.
    static const DateFormatter formatter = [] {
        DateFormatter f;
        f.setDateStyle(DateFormatter::Style::none);
        f.setTimeStyle(DateFormatter::Style::short_);
        return f;
    }();
    // The text alone does not say which day it belongs to, so callers show it under a day heading
    // or after the day in words.
    return formatter.string(d);
}

// A field's text held by the field until it is stored: a key changes the field alone, which shows it in place,
// instead of building the page again (with a long transcript, every row of it) at each key.
using DraftText = std::shared_ptr<std::string>;
// Both closures hold the shared pointer by value, so the string lives as long as the field does,
// even when the page that made it is gone. A null draft, the state before any edit began, reads as
// empty text and drops what is written to it.
Binding<std::string> quietBinding(const DraftText& text) {
    return Binding<std::string>([text] { return text ? *text : std::string(); }, [text](std::string v) {
        if (text) *text = std::move(v);
    });
}

// Reads the string the field has been writing into, so a submit handler gets the latest text
// although no state was set while typing. A null draft gives an empty string.
std::string draftText(const DraftText& text) { return text ? *text : std::string(); }

// The hub's field look on a field that grows over the lines its text needs (Return stores it): its edits are shown
// in place, where a one-line field asks for the whole window to be built again at each key.
View draftField(const DraftText& text, std::function<void()> onSubmit) {
    // Grows from one line to eight with its text. The caller keeps ownership of the draft and has
    // to read it in onSubmit, because the field passes no text along.
    return TextField("", quietBinding(text), TextFieldOptions{.style = TextFieldStyle::plain, .axis = Axis::vertical, .lineRange = {1, 8}})
        .font(Font::system(13))
        .onSubmit([onSubmit] {
            // Calling an empty std::function throws, so a field made without a handler ignores
            // Return here.
            if (onSubmit) onSubmit();
        })
        .padding(EdgeInsets{8, 12, 8, 12})
        .frame(FrameLimits{.minHeight = 34})
        .background(RoundedRectangle(9).fill(HubTheme::field()))
        .overlay(RoundedRectangle(9).strokeBorder(Color::white(1, 0.10), 1));
}

// The look every transcript line shares; `text` is the line's text or the field that edits it.
View lineLook(const std::string& name, Color color, double start, View text, const std::string& tag) {
    // The badge letter comes from the name passed in, so the caller has already chosen between a
    // real name and a placeholder.
    const std::string initial = lf::Text::uppercased(lf::Text::prefix(name, 1));
    // The badge, name and time take their test tags from `tag`, the line's id, so the live line
    // and the editable line can be found by the same names. `text` is moved in last and brings its
    // own tag if it needs one.
    return HStack(12, VAlign::top,
                  {
                      ZStack({Circle().fill(color),
                              ui::Text::verbatim(initial).font(Font::system(11, Weight::bold)).foregroundColor(Color::black().opacity(0.8))})
                          .frame(24, 24)
                          .testTag("notes.line-badge." + tag),
                      VStack(4, HAlign::leading,
                             {HStack(8, VAlign::center,
                                     {ui::Text::verbatim(name).font(Font::system(13, Weight::semibold)).foregroundColor(color).testTag("notes.line-name." + tag),
                                      ui::Text::verbatim(NoteBuilder::clock(start)).font(Font::system(12).monospacedDigit()).foregroundColor(HubTheme::muted()).testTag("notes.line-time." + tag)}),
                              std::move(text)}),
                  });
}

View lineText(const std::string& text) {
    return ui::Text::verbatim(text).font(Font::system(14)).foregroundColor(HubTheme::body()).lineSpacing(3).fixedSize(false, true);
}

// The note's to-dos with a done count; a click anywhere on a row ticks it off or on, stored at once.
View todoCard(const Note& note, NoteTaker* t) {
    // Copied out because the click handlers run after this build, when the reference to the note
    // may no longer be good.
    const UUID noteId = note.id;
    // Counted afresh at each build, so the header follows a toggle without a counter to keep in
    // step: with two of five ticked it reads "2 / 5".
    const auto done = std::count_if(note.todos.begin(), note.todos.end(), [](const NoteTodo& x) { return x.done; });
    std::vector<View> rows{HStack(std::nullopt, VAlign::center,
                                  {ui::Text::verbatim(L("notes.todos")).font(Font::system(14, Weight::bold)), Spacer(),
                                   ui::Text::verbatim(std::to_string(done) + " / " + std::to_string(note.todos.size()))
                                       .font(Font::system(12).monospacedDigit())
                                       .foregroundColor(HubTheme::secondary())
                                       .testTag("notes.todo-count")})};
    for (const auto& todo : note.todos) {
        // Exactly one of the two shapes is visible: a ticked box is filled and has a clear border,
        // an open one has a clear fill and a grey border. The check mark is stacked on top
        // afterwards, so it must come last.
        std::vector<View> box{RoundedRectangle(5).fill(todo.done ? HubTheme::accent() : Color::clear()),
                              RoundedRectangle(5).strokeBorder(todo.done ? Color::clear() : Color::hex("#5A5F68"), 1.5)};
        if (todo.done)
            box.push_back(Image::systemName("checkmark").font(Font::system(9, Weight::heavy)).foregroundColor(HubTheme::onAccent()));
        // The second line joins whichever of owner and due date are present and not empty. Owner
        // "Ana" and due "Friday" give "Ana · Friday", a due date alone gives "Friday" with no
        // leading dot, and with neither the string stays empty and no second line is added.
        std::string detail;
        if (todo.owner && !todo.owner->empty()) detail = *todo.owner;
        if (todo.due && !todo.due->empty()) detail += (detail.empty() ? "" : " \u00B7 ") + *todo.due;
        std::vector<View> texts{ui::Text::verbatim(todo.text)
                                    .strikethrough(todo.done)
                                    .font(Font::system(13))
                                    .foregroundColor(todo.done ? HubTheme::muted() : Color::hex("#E1E3E6"))
                                    .fixedSize(false, true)};
        if (!detail.empty())
            texts.push_back(ui::Text::verbatim(detail).font(Font::system(12)).foregroundColor(HubTheme::secondary()).testTag("notes.todo-detail." + todo.id.uuidString()));
        // The loop variable is a reference into the note, so the handler takes a copy of the id
        // instead.
        const UUID todoId = todo.id;
        // The taker is captured as a plain pointer and has to outlive the view. The store finds
        // the note and the to-do by id, so a reordered list cannot make the click hit the wrong
        // row.
        rows.push_back(Button([t, noteId, todoId] { t->store().toggle(noteId, todoId); },
                              HStack(10, VAlign::top,
                                     {ZStack(std::move(box)).frame(16, 16).padding(EdgeInsets{1, 0, 0, 0}),
                                      VStack(2, HAlign::leading, std::move(texts)), Spacer(0)})
                                  .contentShape(Rectangle()))
                           .buttonStyle(ButtonStyle::plain)
                           .testTag("notes.todo." + todo.id.uuidString())
                           .id(todo.id.uuidString()));
    }
    // The card has no width of its own here; the summary tab gives it one.
    return VStack(12, HAlign::leading, std::move(rows))
        .padding(Edges::all, 16)
        .background(RoundedRectangle(14).fill(HubTheme::card()))
        .overlay(RoundedRectangle(14).strokeBorder(HubTheme::line(), 1))
        .testTag("notes.todos");
}

}  // namespace

// Shows one transcript line either as text or, while `editing` is set, as a field over a draft. A
// click on the text and the menu's edit item open the field in the same way, and Return stores the
// text and closes it. The other menu actions go to the store directly and leave the line's editing
// state alone.
View EditableNoteLine::body(Context& ctx) const {
    auto editing = ctx.state(false);
    // Null until an edit starts. Each start makes a new string, so text left over from an earlier
    // edit cannot show up again.
    auto draft = ctx.state(DraftText());
    // The field opens with the keyboard: the first keys typed after the click go into it.
    auto fieldFocus = ctx.state(false);
    NoteTaker* t = taker;
    const UUID noteId = note, lineId = line.id;
    // The handler takes a copy of the line's text, because it runs after the build and the line it
    // was made from may have been replaced.
    View text = lineText(line.text).onTapGesture([editing, draft, fieldFocus, text = line.text] {
        // The draft is filled before `editing` is set, since the build that sees `editing` hands
        // this draft to the field; in the other order the field could open on a null draft and
        // drop what is typed.
        draft.set(std::make_shared<std::string>(text));
        editing.set(true);
        fieldFocus.set(true);
    });
    auto hovering = ctx.state(false);
    std::vector<MenuItem> said;
    // `speakers` is read without a check, so whoever makes this view must supply a list. The
    // current speaker stays in the menu but is disabled, because assigning the line to them again
    // would change nothing.
    for (const auto& s : *speakers)
        said.push_back(MenuItem::button(s.name, [t, noteId, lineId, speaker = s.id] { t->store().assign(noteId, lineId, speaker); })
                           .disabledIf(s.id == line.speaker));
    // The same list serves the ellipsis button and the context menu, so an action added here
    // appears in both.
    const std::vector<MenuItem> actions{
        MenuItem::button(L("notes.edit-line"),
                         [editing, draft, fieldFocus, text = line.text] {
                             // Same order as for the click on the text: draft, then field, then
                             // focus.
                             draft.set(std::make_shared<std::string>(text));
                             editing.set(true);
                             fieldFocus.set(true);
                         }),
        MenuItem::submenu(L("notes.said-by"), std::move(said)),
        MenuItem::divider(),
        MenuItem::button(L("notes.delete-line"), [t, noteId, lineId] { t->store().deleteLine(noteId, lineId); }).destructiveRole(),
    };
    // The tappable text made above is replaced as a whole, so a click inside the open field does
    // not restart the edit and reset the draft.
    if (*editing) {
        auto save = [t, noteId, lineId, editing, draft] {
            // Reads the draft at the time Return is pressed and stores it before closing the
            // field, so that the plain text that takes the field's place comes from the edited
            // line. A field that was emptied is passed on as an empty string.
            t->store().edit(noteId, lineId, draftText(*draft));
            editing.set(false);
        };
        text = draftField(*draft, save).focused(fieldFocus.binding()).testTag("notes.line-field." + line.id.uuidString());
    }
    // `color` is an index into the theme's speaker colours, not a colour. The ellipsis menu stays
    // in the view and only turns transparent when the pointer is elsewhere, so the layout does not
    // jump on hover and the menu's tag is there in both states.
    return lineLook(speakerName, HubTheme::speaker(color), line.start, text.testTag("notes.line-text." + line.id.uuidString()), line.id.uuidString())
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .contentShape(Rectangle())
        .overlay(Menu(Image::systemName("ellipsis").font(Font::system(12)).foregroundColor(HubTheme::secondary()), actions)
                     .buttonStyle(ButtonStyle::borderless)
                     .fixedSize()
                     .opacity(*hovering ? 1 : 0)
                     .help(L("notes.edit-line"))
                     .testTag("notes.line-menu." + line.id.uuidString()),
                 Alignment::topTrailing())
        .onHover([hovering](bool inside) { hovering.set(inside); })
        .contextMenu(actions)
        .testTag("notes.line." + line.id.uuidString());
}

// The read-only form of a line: no click handler and no menu, so its text can be selected instead.
// The live view uses it while lines are still being added.
View NoteLineView::body(Context&) const {
    return lineLook(name, color, line.start, lineText(line.text).textSelection(), line.id.uuidString());
}

double NoteLevelMeter::fill(float level) { return std::min(1.0, 3 * std::sqrt(std::max(0.0, double(level)))); }

View NoteLevelMeter::body(Context&) const {
    const double share = fill(level);
    // Local copies of the members, so that the closure below holds values and not a pointer to
    // this view, which may be gone when the closure runs.
    const Color color = this->color;
    const float level = this->level;
    // The fill is a share of the width, which is known only at layout, so the bar is drawn inside
    // a reader of its own size.
    View bar = GeometryReader([share, color, level](const GeometryProxy& g) {
        const double w = g.size.width;
        // The fill is at least 4 points wide, so silence still shows a small dot of colour. In a
        // bar 200 points wide a level of 0.01 fills 60 points. The animation is tied to the level,
        // so a change of width from resizing the window is not what triggers it.
        return ZStack(Alignment::leading(),
                      {Capsule().fill(Color::white(1, 0.06)).frame(w, 6),
                       Capsule().fill(color).frame(std::max(4.0, w * share), 6).animation(Animation::easeOut(0.3), level).testTag("notes.level-fill")});
    });
    // The label has a fixed width, so meters with a short and a long label keep equal bars when
    // they are given equal space.
    return HStack(10, VAlign::center,
                  {ui::Text::verbatim(label).font(Font::system(12, Weight::semibold)).foregroundColor(HubTheme::secondary()).frame(80, std::nullopt, Alignment::leading()),
                   bar.frame(FrameLimits{.maxWidth = infinity, .minHeight = 6, .maxHeight = 6})})
        .frame(FrameLimits{.maxWidth = infinity});
}

// Shows the recording in progress: clock, stop button, two level meters and the lines heard so
// far. It observes both the taker, which holds the levels, and the store, which holds the
// recording, and is built again when either changes.
View LiveNoteView::body(Context& ctx) const {
    ctx.observe(*taker);
    ctx.observe(taker->store());
    // A reference into the store, good for this build only, so the closures below take copies of
    // what they need. The recording may already have ended when a redraw comes, and then nothing
    // is shown.
    const auto& rec = *taker->store().recording;
    if (!rec) return EmptyView();
    NoteTaker* t = taker;

    // The elapsed time steps on the recording's own whole seconds, from its start however late the view is shown.
    Clock& clock = Clock::shared();
    // Moves the recording's start onto the monotonic clock that drives the ticks: at monotonic
    // 500, a recording begun 12.4 seconds ago started at 487.6. Ticks counted from there fall on
    // 12, 13 and 14 seconds of recording, not on whole seconds since the view appeared.
    const double from = clock.monotonic() - environment.now().timeIntervalSince(rec->start);
    View elapsed = TimelineView(TimelineSchedule::periodic(from, 1), [from](const TimelineContext& tick) {
        // Rounded, because a tick may come a hair early: 12.999 seconds must read as 13 and not as
        // 12. A start that lies ahead of the current time would give a negative number, which is
        // shown as zero.
        return ui::Text::verbatim(NoteBuilder::clock(std::max(0.0, std::round(tick.date - from))))
            .font(Font::system(26, Weight::bold).monospacedDigit())
            .testTag("notes.live.clock");
    });
    View header = HStack(12, VAlign::center,
                         {Circle().fill(HubTheme::red()).frame(10, 10), std::move(elapsed), Spacer(),
                          hubButton(L("notes.stop"), true, [t] { t->stop(); }).testTag("notes.stop")});
    // The two meters use speaker colours 0 and 1, the same as the lines below, so a moving bar can
    // be matched with the lines it leads to.
    View meters = HStack(18, VAlign::center,
                         {View(NoteLevelMeter{L("notes.me"), *taker->micLevel, HubTheme::speaker(0)}).testTag("notes.live.mic"),
                          View(NoteLevelMeter{L("notes.others"), *taker->systemLevel, HubTheme::speaker(1)}).testTag("notes.live.system")});

    std::vector<View> rows;
    // The hint stands in for the list until the first line arrives; the list is still added after
    // it, with no entries.
    if (rec->lines.empty())
        rows.push_back(ui::Text::verbatim(L("notes.live-empty")).font(Font::system(13)).foregroundColor(HubTheme::secondary()).testTag("notes.live-empty"));
    // Looked up once, outside the loop, since this view is built again for level changes too and a
    // recording can have many lines.
    const std::string me = L("notes.me"), others = L("notes.others");
    // Identified as a list, so that a scroll to a line not built yet finds where it lies.
    std::vector<std::pair<uint64_t, View>> lines;
    lines.reserve(rec->lines.size());
    for (const auto& l : rec->lines) {
        // Live lines are split into two sides only: the id "me" gets the first name and colour,
        // and any other speaker id is shown as the others. Names from the note's own speaker list
        // are not used here.
        const bool mine = l.speaker == "me";
        // The identity comes from the line's id and not its position, so it stays the same when
        // lines are added.
        lines.emplace_back(identityHash(l.id), View(NoteLineView{mine ? me : others, HubTheme::speaker(mine ? 0 : 1), l}).testTag("notes.line." + l.id.uuidString()));
    }
    rows.push_back(ForEachIdentified(std::move(lines)));
    const size_t count = rec->lines.size();
    // Empty when there are no lines, because back() on an empty vector is undefined.
    const std::optional<UUID> last = count ? std::optional<UUID>(rec->lines.back().id) : std::nullopt;
    // Each change of the number of lines brings the newest into view, also after the user scrolled up.
    View transcript = ScrollViewReader([rows = std::move(rows), count, last](ScrollViewProxy proxy) {
        // The rows are copied from the closure, not moved, because the reader may call it more
        // than once.
        return ScrollView(ScrollAxes::vertical, true,
                          LazyVStack(12, HAlign::leading, rows).padding(EdgeInsets{0, 0, 20, 0}).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}))
            // The key carries the newest line: the action kept may be the one of an earlier redraw.
            .onChange<std::pair<size_t, std::optional<UUID>>>({count, last}, [proxy](const auto& before, const auto& now) {
                // Compares the counts, so a new last id with an unchanged number of lines does not
                // scroll. The second test covers a list that has become empty, where there is no
                // line to scroll to.
                if (now.first != before.first && now.second) withAnimation([&] { proxy.scrollTo(*now.second, UnitPoint::bottom()); });
            })
            .testTag("notes.live.transcript");
    });
    // Only the transcript scrolls. The clock, stop button and meters sit outside the scroll view
    // and stay in sight however long the recording gets.
    return VStack(18, HAlign::leading, {std::move(header), std::move(meters), HubLabel{L("notes.live")}, std::move(transcript)})
        .padding(EdgeInsets{20, 32, 0, 32})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .testTag("notes.live");
}

namespace {

// "Thursday, December 17 · 9:02 AM → 9:32 AM · Firefox": the day in words, the span, the application.
std::string detailDateLine(const Note& note, Date now) {
    // The pattern is chosen once, on the first call, and kept from then on. In French the day
    // number comes before the month, in other languages after it.
    static const DateFormatter day(Locale::current().languageCode() == "fr" ? "EEEE d MMMM" : "EEEE, MMMM d");
    // A note without an end takes the current time as the end of its span, so the arrow has a time
    // on both sides.
    std::string line = day.string(note.start) + " \u00B7 " + timeText(note.start) + " \u2192 " + timeText(note.end.value_or(now));
    // A missing application name and an empty one are treated alike, which avoids a trailing dot.
    if (note.app && !note.app->empty()) line += " \u00B7 " + *note.app;
    return line;
}

View progressRow(const std::string& text, const std::string& tag) {
    // Shared by the processing and the summarising states, whose callers pass the text and the tag
    // that tell them apart.
    return HStack(10, VAlign::center,
                  {ProgressView().frame(16, 16), ui::Text::verbatim(text).font(Font::system(13)).foregroundColor(HubTheme::secondary())})
        .testTag(tag);
}

}  // namespace

// Builds the page of one note: a header with title and actions, the delete question when asked
// for, and then a body chosen by the note's status. The note is looked up by id at each build, and
// the speaker row and the tabs get it by reference for that build alone. Changes made through the
// store come back as a new build, since the store is observed.
View NoteDetailView::body(Context& ctx) const {
    ctx.observe(taker->store());
    ctx.observe(*taker);
    // Read in place: a long transcript is not copied at every key typed into one of its lines.
    const Note* note = taker->store().find(id);
    // The note can have been deleted while its page is still up. The pointer must not be captured
    // by a handler, which is why the closures below take `noteId` and look the note up again.
    if (!note) return EmptyView();
    NoteTaker* t = taker;
    const UUID noteId = id;
    // Work on this one note, not on any note: a summary running for another note leaves this page
    // usable.
    const bool busy = taker->store().working->count(id) > 0;
    const bool ready = note->status == Note::Status::ready;
    const bool hasLines = !note->lines.empty();
    // Read once and passed on, so the menu and the summary tab decide by the same engine within
    // one build.
    const NoteSummaryEngine engine = taker->currentEngine();

    // The header: title and date line, the copy button of a finished note, and the menu of further actions.
    auto renaming = ctx.state(false);
    // As with a transcript line, null until a rename starts and made new at each start.
    auto titleDraft = ctx.state(DraftText());
    auto titleFocus = ctx.state(false);
    View title = ui::Text::verbatim(note->title).font(Font::system(24, Weight::bold)).fixedSize(false, true).onTapGesture(
        [renaming, titleDraft, titleFocus, text = note->title] {
            // The draft gets the current title before the field is shown, so the user edits the
            // title rather than an empty field.
            titleDraft.set(std::make_shared<std::string>(text));
            renaming.set(true);
            titleFocus.set(true);
        });
    // A click on the title renames the note, the keyboard in the field; Return stores the new title. The field
    // takes the width the copy button and the menu leave.
    if (*renaming)
        title = draftField(*titleDraft, [t, noteId, renaming, titleDraft] {
                    // Stored first and closed second, so the title shown after the field comes
                    // from the renamed note.
                    t->store().renameTitle(noteId, draftText(*titleDraft));
                    renaming.set(false);
                })
                    .focused(titleFocus.binding())
                    .frame(FrameLimits{.minWidth = 120, .maxWidth = 420})
                    .testTag("notes.detail.title-field");
    std::vector<View> header{
        VStack(6, HAlign::leading,
               {title.testTag("notes.detail.title"),
                ui::Text::verbatim(detailDateLine(*note, environment.now())).font(Font::system(13)).foregroundColor(HubTheme::secondary()).testTag("notes.detail.date")}),
        Spacer(),
    };
    // The button needs a finished note and a copy function from the environment; where no such
    // function was given, the header leaves the button out instead of disabling it.
    if (ready && environment.copy) {
        auto copy = environment.copy;
        // "Copied" for a moment and a half after a copy; a second copy does not extend it.
        auto copied = ctx.state(false);
        // The icon and the label read the same flag, so they change together.
        View face = HStack(6, VAlign::center,
                           {Image::systemName(*copied ? "checkmark" : "doc.on.doc").font(Font::system(12)),
                            ui::Text::verbatim(L(*copied ? "notes.copied" : "notes.copy-markdown"))});
        header.push_back(Button(
                             [t, noteId, copy, copied] {
                                 // Looks the note up at the click, so edits stored since the page
                                 // was built are in the copied text. Nothing is copied if the note
                                 // is gone.
                                 if (auto n = t->store().note(noteId)) copy(t->store().markdown(*n));
                                 copied.set(true);
                                 // Each click posts its own reset. With clicks at 0 and 1 second
                                 // the label goes back at 1.5, and the reset at 2.5 finds the flag
                                 // already false.
                                 MainLoop::shared().postAfter(1.5, [copied] { copied.set(false); });
                             },
                             std::move(face))
                             .buttonStyle(hubButtonStyle(false))
                             .testTag("notes.copy"));
    }
    // Declared before the menu because the delete item sets it and the question row further down
    // reads it.
    auto confirmDelete = ctx.state(false);
    std::vector<MenuItem> actions;
    if (ready) {
        // Copied from the environment because the handler runs after this build.
        auto choose = environment.chooseExportFile;
        actions.push_back(MenuItem::button(L("notes.export"), [t, noteId, choose] {
                              auto n = t->store().note(noteId);
                              // The item is disabled without a chooser, and the handler tests it
                              // again because calling an empty function would throw.
                              if (!n || !choose) return;
                              // The chooser is offered a file name derived from the note. If it
                              // returns no path, nothing is exported.
                              if (auto path = choose(NoteStore::exportFileName(*n))) t->store().exportMarkdown(*n, *path);
                          }).disabledIf(!environment.chooseExportFile));
        // Disabled when the engine is off, when it gives a reason why it cannot run, or when the
        // note has no lines to summarise. engineUnavailable returns that reason, so a value here
        // means that the engine cannot run.
        actions.push_back(MenuItem::button(L("notes.summarize-again"), [t, noteId] {
                              lf::start([t, noteId]() -> Task<void> { co_await t->summarize(noteId); });
                          }).disabledIf(engine == NoteSummaryEngine::off || taker->engineUnavailable(engine) || !hasLines));
        // Needs an available corrector and lines to correct, and is also disabled while this note
        // is being worked on.
        actions.push_back(MenuItem::button(L("notes.correct-again"), [t, noteId] {
                              lf::start([t, noteId]() -> Task<void> { co_await t->correctAgain(noteId); });
                          }).disabledIf(!taker->canCorrect() || !hasLines || busy));
        // Inside the block for finished notes, so that in other states, where delete is the only
        // item, the menu does not begin with a divider.
        actions.push_back(MenuItem::divider());
    }
    // Deleting takes the recording with it, so it asks first.
    actions.push_back(MenuItem::button(L("hub.delete"), [confirmDelete] { confirmDelete.set(true); }).destructiveRole());
    // Added whatever the note's status is, so a failed or unfinished note can be deleted too.
    header.push_back(Menu(Image::systemName("ellipsis").font(Font::system(14)).foregroundColor(HubTheme::text()), std::move(actions))
                         .buttonStyle(ButtonStyle::borderless)
                         .fixedSize()
                         .frame(34, 34)
                         .background(RoundedRectangle(9).fill(Color::hex("#1D1E22")))
                         .testTag("notes.menu"));

    std::vector<View> content{HStack(16, VAlign::top, std::move(header))};
    // The question is a row of the page that depends on a flag: cancel clears the flag, and only
    // the second delete button removes the note.
    if (*confirmDelete)
        content.push_back(HStack(10, VAlign::center,
                                 {ui::Text::verbatim(L("notes.delete-confirm")).font(Font::system(13, Weight::semibold)).foregroundColor(HubTheme::red()),
                                  Spacer(),
                                  hubButton(L("hub.cancel"), false, [confirmDelete] { confirmDelete.set(false); }).testTag("notes.delete-cancel"),
                                  hubButton(L("hub.delete"), true, [t, noteId, confirmDelete] {
                                      // Cleared before the removal, because afterwards the note
                                      // behind this page no longer exists.
                                      confirmDelete.set(false);
                                      t->store().remove(noteId);
                                  }).testTag("notes.delete-confirm")})
                               .testTag("notes.delete-ask"));

    // The second half covers a note without lines that is being worked on under another status: a
    // failed note that is being tried again shows progress here instead of its failure card,
    // because this test comes first.
    if (note->status == Note::Status::processing || (busy && !hasLines)) {
        content.push_back(progressRow(L("notes.processing"), "notes.detail.progress"));
    } else if (note->status == Note::Status::failed) {
        std::vector<View> card{ui::Text::verbatim(L("notes.failed")).font(Font::system(14, Weight::semibold))};
        if (note->error)
            card.push_back(ui::Text::verbatim(*note->error).font(Font::system(12)).foregroundColor(HubTheme::secondary()).fixedSize(false, true).testTag("notes.detail.error"));
        // Trying again works from the recording, so the button is there only while the note's
        // audio still exists. Without it the card shows the failure alone.
        if (taker->store().hasAudio(id))
            card.push_back(hubButton(L("hub.engine.retry"), true, [t, noteId] {
                               lf::start([t, noteId]() -> Task<void> { co_await t->process(noteId); });
                           }).testTag("notes.retry"));
        content.push_back(View(HubCard{18, std::move(card)}).testTag("notes.detail.failed"));
    } else {
        // Reached for a status that is neither processing nor failed. The speakers stand above the
        // tabs because both the summary and the transcript refer to them.
        content.push_back(speakerRow(ctx, *note));
        // Holds the number of the chosen tab, starting with the summary.
        auto tab = ctx.state(0);
        content.push_back(Picker(EmptyView(), tab.binding(), std::vector<PickerOption<int>>{{0, L("notes.summary")}, {1, L("notes.transcript")}},
                                 PickerStyle::segmented)
                              .fixedSize()
                              .testTag("notes.tabs"));
        // Only the chosen tab is built, so a long transcript costs nothing while the summary is
        // being read.
        content.push_back(*tab == 0 ? summaryTab(*note, busy, engine) : transcriptTab(*note));
    }
    // A long transcript scrolls inside the page.
    return ScrollView(ScrollAxes::vertical, true,
                      VStack(18, HAlign::leading, std::move(content))
                          .padding(EdgeInsets{20, 32, 30, 32})
                          .frame(FrameLimits{.maxWidth = 980, .alignment = Alignment::topLeading()})
                          .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}))
        .testTag("notes.detail");
}

// One chip per speaker with its share of the talk; a click renames it in place, Return stores the name (a name
// another speaker has merges the two).
View NoteDetailView::speakerRow(Context& ctx, const Note& note) const {
    NoteTaker* t = taker;
    const UUID noteId = id;
    // Shares are fractions keyed by speaker id, worked out once for the whole row.
    const auto shares = note.shares();
    // Holds the id of the speaker being renamed rather than a flag per chip, so at most one chip
    // is a field at a time and they can share one draft. The default string stands for no rename,
    // so it must not be a speaker's id.
    auto renamingSpeaker = ctx.state(std::string());
    auto speakerDraft = ctx.state(DraftText());
    auto speakerFocus = ctx.state(false);
    std::vector<View> chips;
    for (const auto& s : note.speakers) {
        const Color color = HubTheme::speaker(int(s.color));
        std::string label = s.name;
        // A speaker without a share shows the name alone. Each share is rounded by itself, 0.426
        // to 43%, so the chips need not add up to 100: three equal speakers show 33% each.
        if (const auto it = shares.find(s.id); it != shares.end())
            label += " \u00B7 " + std::to_string(std::lround(it->second * 100)) + "%";
        View name = ui::Text::verbatim(label).font(Font::system(13)).foregroundColor(color);
        // The field replaces the label and its percentage, and the draft holds the bare name, so
        // the percentage cannot end up in the stored name.
        if (*renamingSpeaker == s.id)
            name = View(HubField{"", quietBinding(*speakerDraft), [t, noteId, renamingSpeaker, speakerDraft, speaker = s.id] {
                       // The id was captured when the chip was built, so the name goes to the
                       // right speaker even if the order changes. The store call comes before the
                       // reset, since the reset brings back the label.
                       t->store().renameSpeaker(noteId, speaker, draftText(*speakerDraft));
                       renamingSpeaker.set(std::string());
                   }})
                       .focused(speakerFocus.binding())
                       .frame(160, std::nullopt)
                       .testTag("notes.speaker-field." + s.id);
        // Taken from the stored name and not from the draft, so the badge stays as it is during
        // typing.
        const std::string initial = lf::Text::uppercased(lf::Text::prefix(s.name, 1));
        chips.push_back(HStack(7, VAlign::center,
                               {ZStack({Circle().fill(color),
                                        ui::Text::verbatim(initial).font(Font::system(11, Weight::bold)).foregroundColor(Color::black().opacity(0.8))})
                                    .frame(20, 20),
                                name,
                                Image::systemName("pencil").font(Font::system(10)).foregroundColor(color.opacity(0.7))})
                            .padding(EdgeInsets{0, 6, 0, 10})
                            .frame(std::nullopt, 30)
                            .background(Capsule().fill(color.opacity(0.12)))
                            .contentShape(Capsule())
                            .onTapGesture([renamingSpeaker, speakerDraft, speakerFocus, speaker = s.id, current = s.name] {
                                // The click handler covers the whole chip, including its open
                                // field. Without this return, a click beside the text would put
                                // the stored name back into the draft and lose what was typed.
                                if (*renamingSpeaker == speaker) return;
                                // A click on another chip replaces the shared draft, so a rename
                                // that was not confirmed with Return is dropped and not stored.
                                // The draft is set before the id, because the id is what opens the
                                // field.
                                speakerDraft.set(std::make_shared<std::string>(current));
                                renamingSpeaker.set(speaker);
                                speakerFocus.set(true);
                            })
                            .help(L("notes.rename-speaker"))
                            .testTag("notes.speaker." + s.id));
    }
    return HubWrap(8, std::move(chips)).testTag("notes.speakers");
}

// Chooses between three faces in this order: progress, the summary with its key points and to-dos,
// and the card that offers to make a summary.
View NoteDetailView::summaryTab(const Note& note, bool busy, NoteSummaryEngine engine) const {
    NoteTaker* t = taker;
    const UUID noteId = id;
    // Progress is shown only when there is no summary yet. When a note is summarised again, the
    // old summary stays readable until the new one replaces it.
    if (busy && !note.summary) return progressRow(L("notes.summarizing"), "notes.detail.progress");
    // One of the three parts is enough, so a note with to-dos but no summary text still shows
    // them. A summary that is present but empty also counts: its text is left out, and the offer
    // to summarise does not come back.
    if (note.summary || !note.keyPoints.empty() || !note.todos.empty()) {
        std::vector<View> left;
        if (note.summary && !note.summary->empty())
            left.push_back(ui::Text::verbatim(*note.summary)
                               .font(Font::system(14))
                               .lineSpacing(4)
                               .foregroundColor(HubTheme::body())
                               .fixedSize(false, true)
                               .textSelection()
                               .testTag("notes.summary"));
        if (!note.keyPoints.empty()) {
            std::vector<View> points{HubLabel{L("notes.key-points")}};
            for (const auto& p : note.keyPoints)
                points.push_back(HStack(10, VAlign::top,
                                        {ui::Text::verbatim("\u2022").font(Font::system(14)).foregroundColor(HubTheme::muted()),
                                         ui::Text::verbatim(p).font(Font::system(14)).foregroundColor(Color::hex("#D5D7DB")).fixedSize(false, true).textSelection()})
                                     .id(p));
            left.push_back(VStack(9, HAlign::leading, std::move(points)).testTag("notes.key-points"));
        }
        // The text takes the width that is left. The to-do card has a fixed 280 points and is
        // added only when there are to-dos, so otherwise the text has the whole row.
        std::vector<View> row{VStack(14, HAlign::leading, std::move(left)).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})};
        if (!note.todos.empty()) row.push_back(todoCard(note, taker).frame(280, std::nullopt));
        return HStack(20, VAlign::top, std::move(row)).testTag("notes.summary-tab");
    }
    // Nothing summarised yet: the engine to use (the same setting as the hub's) and the button that summarises now.
    std::vector<View> card{ui::Text::verbatim(L(note.lines.empty() ? "notes.nothing-heard" : "notes.no-summary"))
                               .font(Font::system(13))
                               .foregroundColor(HubTheme::secondary())
                               .fixedSize(false, true)
                               .testTag("notes.no-summary-text")};
    // A note in which nothing was heard gets its message alone, since an engine choice and a
    // button would have nothing to work on.
    if (!note.lines.empty()) {
        std::vector<PickerOption<NoteSummaryEngine>> engines{{NoteSummaryEngine::claude, L("notes.engine.claude")},
                                                             {NoteSummaryEngine::apple, L("notes.engine.apple")},
                                                             {NoteSummaryEngine::off, L("notes.engine.off")}};
        // The binding goes straight to the taker and keeps no copy of the choice. Setting it
        // changes the shared setting, and the next build picks up the new engine for the button
        // and the explanation below.
        card.push_back(HubRow{L("notes.engine"), std::nullopt,
                              Picker(EmptyView(),
                                     Binding<NoteSummaryEngine>([t] { return t->currentEngine(); }, [t](NoteSummaryEngine e) { t->setSummaryEngine(e); }),
                                     engines)
                                  .fixedSize()
                                  .testTag("notes.engine")});
        // Same conditions as the menu's summarise item, except for the lines, which have already
        // been checked here.
        card.push_back(hubButton(L("notes.summarize"), true, [t, noteId] {
                           lf::start([t, noteId]() -> Task<void> { co_await t->summarize(noteId); });
                       })
                           .disabled(engine == NoteSummaryEngine::off || taker->engineUnavailable(engine))
                           .testTag("notes.summarize-now"));
        // An engine that cannot run says why instead of a button that does nothing.
        if (auto why = taker->engineUnavailable(engine))
            card.push_back(ui::Text::verbatim(*why)
                               .font(Font::system(12))
                               .foregroundColor(HubTheme::secondary())
                               .fixedSize(false, true)
                               .testTag("notes.engine-unavailable"));
    }
    return View(HubCard{18, std::move(card)}).testTag("notes.no-summary");
}

namespace {

// A transcript row that holds only where its line is: the line is read from the store when the row comes into view,
// so a page of thousands of lines is cheap to build again at every key typed into one of them.
struct TranscriptRow {
    // A plain pointer, so the taker has to outlive the rows.
    NoteTaker* taker = nullptr;
    UUID note;
    // A position in the lines as they were when the list was built. It can be out of date after a
    // deletion, so body checks it before use.
    size_t index = 0;
    // Shared by all the rows of one build, which saves copying the speaker list for each line.
    std::shared_ptr<const std::vector<NoteSpeaker>> speakers;

    View body(Context&) const {
        const Note* n = taker->store().find(note);
        // The note may have been deleted, or may have fewer lines than when the row was made. If
        // the last of 40 lines is deleted, a row still holding index 39 meets a size of 39 and
        // shows nothing instead of reading past the end.
        if (!n || index >= n->lines.size()) return EmptyView();
        const NoteLine& l = n->lines[index];
        // Null when the line names a speaker the note does not list. The line is then shown under
        // "?" in colour 1, so its text stays readable and the menu can still assign it to someone.
        const NoteSpeaker* s = n->speaker(l.speaker);
        return EditableNoteLine{taker, note, l, speakers, s ? s->name : "?", s ? int(s->color) : 1};
    }
};

}  // namespace

// Builds light rows only: each holds an index and shared pointers, and turns into an editable line
// when its body is asked for.
View NoteDetailView::transcriptTab(const Note& note) const {
    if (note.lines.empty())
        return ui::Text::verbatim(L("notes.nothing-heard")).font(Font::system(13)).foregroundColor(HubTheme::secondary()).testTag("notes.transcript");
    // One list of speakers for every line's menu.
    const auto speakers = std::make_shared<const std::vector<NoteSpeaker>>(note.speakers);
    // Identified as a list: no identity wrapper per row, and a scroll to a row not built yet finds it.
    std::vector<std::pair<uint64_t, View>> lines;
    lines.reserve(note.lines.size());
    for (size_t i = 0; i < note.lines.size(); ++i) lines.emplace_back(identityHash(note.lines[i].id), View(TranscriptRow{taker, id, i, speakers}));
    return LazyVStack(14, HAlign::leading,
                      {ui::Text::verbatim(L("notes.transcript-hint")).font(Font::system(12)).foregroundColor(HubTheme::muted()),
                       ForEachIdentified(std::move(lines))})
        .testTag("notes.transcript");
}

namespace {

// A row of the list: the title, the time with the note's state or length, and a dot per speaker (five at most).
std::string rowSubtitle(Note::Status status, Date start, std::optional<Date> end, Date now);

// The row holds only what it shows and formats its text when it comes into view.
struct NoteListRow {
    UUID id;
    std::string title;
    Note::Status status = Note::Status::ready;
    Date start;
    std::optional<Date> end;
    // The same moment for all rows of one build. It serves as the end for a note that has none.
    Date now;
    bool selected = false;
    // Indexes into the theme's speaker colours, already cut to the number of dots to draw.
    std::vector<int> colors;
    // Shared ownership, so a click handler can still set the selection after this row is gone.
    std::shared_ptr<NotesPageModel> model;

    View body(Context& ctx) const {
        const bool recording = status == Note::Status::recording;
        // Formatted here and not when the row is made, so rows that never come into view cost no
        // date formatting.
        const std::string subtitle = rowSubtitle(status, start, end, now);
        auto hover = ctx.state(false);
        std::vector<View> dots;
        for (int c : colors) dots.push_back(Circle().fill(HubTheme::speaker(c)).frame(8, 8));
        // Copies under the same names hide the members, so the handler captures these and not the
        // row itself.
        auto model = this->model;
        const UUID id = this->id;
        // A click changes only the selection. The page observes the model, so both the highlight
        // and the right column follow from the next build.
        return Button([model, id] { model->selected = id; },
                      VStack(6, HAlign::leading,
                             {ui::Text::verbatim(title)
                                  .font(Font::system(14, selected ? Weight::semibold : Weight::regular))
                                  .foregroundColor(selected ? HubTheme::text() : Color::hex("#D5D7DB"))
                                  .lineLimit(2),
                              HStack(6, VAlign::center,
                                     {ui::Text::verbatim(subtitle).font(Font::system(12)).foregroundColor(recording ? HubTheme::red() : HubTheme::secondary()),
                                      Spacer(4), HStack(3, VAlign::center, std::move(dots))})})
                          .padding(Edges::all, 12)
                          .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                          .background(RoundedRectangle(10).fill(Color::white(1, selected ? 0.07 : *hover ? 0.035 : 0)))
                          .contentShape(RoundedRectangle(10)))
            .buttonStyle(ButtonStyle::plain)
            .onHover([hover](bool inside) { hover.set(inside); })
            .testTag("notes.row." + id.uuidString());
    }
};

// A running recording shows its state alone; other notes begin with their start time, followed by
// the state or, for a finished note, the length in minutes.
std::string rowSubtitle(Note::Status status, Date start, std::optional<Date> end, Date now) {
    if (status == Note::Status::recording) return L("notes.status.recording");
    const std::string time = timeText(start) + " \u00B7 ";
    switch (status) {
        case Note::Status::processing: return time + L("notes.status.processing");
        case Note::Status::failed: return time + L("notes.status.failed");
        // A ready note leaves the switch and gets its length below. Recording was handled above.
        default: break;
    }
    const double seconds = end.value_or(now).timeIntervalSince(start);
    // Rounded to the nearest minute and never below one: 20 seconds give 0.33, rounded to 0 and
    // raised to 1, while 90 seconds give 1.5 and show as 2. The value is a long long because the
    // format expects %lld.
    return time + L("hub.minutes %lld", std::max(1LL, static_cast<long long>(std::round(seconds / 60))));
}

}  // namespace

// The note the right column is about: the recording unless another note was picked, else the picked note, else the
// newest.
std::optional<UUID> NotesPage::shown() const {
    const auto& recording = *taker->store().recording;
    const auto& selected = *model->selected;
    // With nothing picked the recording wins, so starting one brings it up as long as the
    // selection is cleared. Picking an older note during a recording moves away from it, and
    // picking the recording's own row comes back.
    if (recording && (!selected || *selected == recording->id)) return recording->id;
    // The selection may name a note that has since been deleted. It is then passed over here, and
    // the newest note is shown instead.
    if (selected && taker->store().find(*selected)) return selected;
    const auto& notes = *taker->store().notes;
    if (notes.empty()) return std::nullopt;
    return notes.front().id;
}

// Observes the model, store and taker for the whole page. The two column methods get no context
// and cannot observe anything themselves, so an object they start to read has to be observed here
// as well.
View NotesPage::body(Context& ctx) const {
    ctx.observe(*model);
    ctx.observe(taker->store());
    ctx.observe(*taker);
    // The engine may be missing, and the setup card copes with that too.
    if (parakeet) ctx.observe(*parakeet);
    // The list has a fixed width of 280 points and the right column takes the rest. The line
    // between them is an overlay on the list, so it uses up no width.
    return HStack(0, VAlign::top,
                  {listColumn()
                       .frame(FrameLimits{.minWidth = 280, .maxWidth = 280, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                       .overlay(Rectangle().fill(Color::white(1, 0.06)).frame(1, std::nullopt), Alignment::trailing()),
                   rightColumn().frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})})
        .testTag("notes.page");
}

View NotesPage::listColumn() const {
    NoteTaker* t = taker;
    auto model = this->model;
    // Read once per build and captured by the button, so a click does what the label said when it
    // was drawn, even if the recording's state has changed in between.
    const bool recordingNow = taker->isRecording();
    std::vector<View> column;
    View face = HStack(8, VAlign::center,
                       {recordingNow ? View(RoundedRectangle(2).fill(HubTheme::onAccent()).frame(10, 10)) : View(Circle().fill(HubTheme::onAccent()).frame(10, 10)),
                        ui::Text::verbatim(L(recordingNow ? "notes.stop" : "hub.record-call"))})
                    .frame(FrameLimits{.maxWidth = infinity});
    column.push_back(Button(
                         [t, model, recordingNow] {
                             if (recordingNow) return t->stop();
                             // Cleared before the start, because a note that is still picked would
                             // keep the right column away from the new recording.
                             model->selected = std::nullopt;
                             lf::start([t]() -> Task<void> { co_await t->start(); });
                         },
                         std::move(face))
                         .buttonStyle(hubButtonStyle(true))
                         // A running recording can always be stopped; a start needs a recogniser.
                         .disabled(!recordingNow && !taker->speechReady())
                         .padding(EdgeInsets{16, 0, 0, 0})
                         .testTag("notes.record"));
    // An optional inside an observed value: the first star reads the value, the second the message
    // in it.
    if (*taker->startError)
        column.push_back(ui::Text::verbatim(**taker->startError).font(Font::system(12)).foregroundColor(HubTheme::accent()).fixedSize(false, true).testTag("notes.start-error"));

    // Grouped by day: a heading wherever a note's day differs from the one above it (the notes are newest first). The
    // rows are lazy: a row holds only what it shows and builds its views when it comes into view.
    const auto& notes = *taker->store().notes;
    const auto& recording = *taker->store().recording;
    const auto& selected = *model->selected;
    const Date now = environment.now();
    // Mirrors the order used for the right column: the picked note, else the recording, else the
    // newest. With no notes at all it stays empty and matches no row.
    std::optional<UUID> highlighted = selected;
    if (!highlighted) {
        if (recording) highlighted = recording->id;
        else if (!notes.empty()) highlighted = notes.front().id;
    }
    std::vector<View> rows;
    // Room for the notes and one heading; further headings make the vector grow.
    rows.reserve(notes.size() + 1);
    // One calendar for the pass, and a day's title only where the day changes.
    const Calendar calendar = Calendar::current();
    // The bounds of the day whose heading was added last: `day` is its start and `nextDay` the
    // start of the following one.
    std::optional<Date> day, nextDay;
    auto addRow = [&](const Note& n) {
        // Most notes fall in the day of the note above them: no calendar work for those.
        if (!day || n.start < *day || !nextDay || n.start >= *nextDay) {
            // For notes at 15:00 and 9:00 on the 17th and 18:00 on the 16th, the first sets the
            // bounds to the 17th and adds a heading, the second lies within them and skips this
            // block, and the third is before `day` and opens the 16th.
            const Date start = calendar.startOfDay(n.start);
            // Guards against a repeated heading when the block is entered for the same day, as
            // happens if the calendar gave no next day.
            const bool same = day && start == *day;
            day = start;
            // Asks the calendar for the next day instead of adding 24 hours, because a day on
            // which the clocks change has 23 or 25.
            nextDay = calendar.dateByAdding(CalendarComponent::day, 1, start);
            if (!same)
                rows.push_back(View(HubLabel{HubHomePage::dayTitle(n.start, now, calendar)}).padding(EdgeInsets{12, 6, 2, 6}).testTag("notes.day." + n.id.uuidString()).id("day." + n.id.uuidString()));
        }
        std::vector<int> colors;
        // Stops at five speakers, so a meeting with many people does not squeeze the subtitle.
        for (size_t i = 0; i < n.speakers.size() && i < 5; ++i) colors.push_back(int(n.speakers[i].color));
        rows.push_back(View(NoteListRow{n.id, n.title, n.status, n.start, n.end, now, highlighted == n.id, std::move(colors), model})
                           .id(n.id));
    };
    // When the recording is also in the list, its row is built from the recording itself, so its
    // title, state and speakers are the current ones.
    for (const auto& n : notes) addRow(recording && recording->id == n.id ? *recording : n);
    // The list takes the height left between the record button and the legal notice, which keeps
    // the notice at the bottom of the column.
    column.push_back(ScrollView(ScrollAxes::vertical, false, LazyVStack(4, HAlign::leading, std::move(rows)))
                         .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                         .testTag("notes.list"));
    column.push_back(HStack(8, VAlign::top,
                            {Image::systemName("lock").font(Font::system(11)).padding(EdgeInsets{1, 0, 0, 0}),
                             ui::Text::verbatim(L("notes.legal")).font(Font::system(11)).fixedSize(false, true)})
                         .foregroundColor(HubTheme::secondary())
                         .padding(Edges::all, 10)
                         .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                         .background(RoundedRectangle(10).fill(HubTheme::card()))
                         .testTag("notes.legal"));
    return VStack(10, HAlign::leading, std::move(column)).padding(EdgeInsets{0, 14, 14, 14});
}

// True only when speech recognition is not ready, there are no notes and nothing is being
// recorded. One existing note is enough to keep the normal page, so old notes stay readable
// without a recogniser.
bool NotesPage::needsSetup() const {
    return !taker->speechReady() && taker->store().notes->empty() && !taker->isRecording();
}

// Offers the speech model's download and follows its state: a progress bar while it runs, a
// message where it is not supported, and the button otherwise.
View NotesSetupCard::body(Context& ctx) const {
    if (parakeet) ctx.observe(*parakeet);
    // A missing engine is treated as unsupported, so the switch needs no separate case for null.
    const Parakeet::State state = parakeet ? *parakeet->state : Parakeet::State::unsupported();
    std::vector<View> card{ui::Text::verbatim(L("notes.setup-title")).font(Font::system(15, Weight::bold)),
                           ui::Text::verbatim(L("notes.setup")).font(Font::system(13)).foregroundColor(Color::hex("#C7CAD0")).fixedSize(false, true)};
    switch (state.kind) {
        case Parakeet::State::Kind::downloading:
            // The bar follows the download because the engine is observed above, and the button is
            // absent meanwhile, so a second download cannot be started from here.
            card.push_back(ProgressView(state.progress).frame(FrameLimits{.maxWidth = 320}).testTag("notes.setup.progress"));
            break;
        case Parakeet::State::Kind::unsupported:
            card.push_back(ui::Text::verbatim(L("hub.engine.unsupported")).font(Font::system(13)).foregroundColor(HubTheme::accent()).testTag("notes.setup.unsupported"));
            break;
        default: {
            // Cannot be null here, because a missing engine took the unsupported case. The handler
            // captures this pointer and not the card.
            Parakeet* p = parakeet;
            card.push_back(hubButton(L("notes.setup-download"), true, [p] { p->download(); }).testTag("notes.setup.download"));
        }
    }
    return VStack(16, HAlign::leading,
                  {View(HubLiveDudad{"#3B9EFF", 54, BotState::idle, Outfit::roundGlasses}).frame(std::nullopt, 50),
                   View(HubCard{20, std::move(card)}).frame(FrameLimits{.maxWidth = 560})})
        .padding(EdgeInsets{20, 32, 0, 32})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .testTag("notes.setup");
}

// Decides the right column in a fixed order: setup first, then the empty state, then the live
// view, and the detail page for the rest.
View NotesPage::rightColumn() const {
    // Comes before the note lookup, since without notes the empty state would otherwise hide the
    // way to download the model.
    if (needsSetup()) return NotesSetupCard{parakeet};
    const auto note = shown();
    if (!note)
        return View(HubEmptyState{L("notes.empty"), BotState::idle, "#3B9EFF"})
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .testTag("notes.empty");
    const auto& recording = *taker->store().recording;
    // The recording gets the live view only while it is the note to show; with another note
    // picked, that note's page is up and the recording goes on.
    if (recording && recording->id == *note)
        return LiveNoteView{taker, environment};
    // Identified by the note, so that an open rename field, the chosen tab or a pending delete
    // question belongs to one note and is not carried over when another is picked.
    return View(NoteDetailView{taker, *note, environment}).id(note->uuidString());
}

}  // namespace lf
