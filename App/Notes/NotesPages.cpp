#include "App/Notes/NotesPages.h"

#include <algorithm>
#include <cmath>

#include "App/Hub/HubTheme.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

// One formatter for every row: making one costs more than drawing the row.
std::string dateText(Date d) {
    static const DateFormatter formatter = [] {
        DateFormatter f;
        f.setDateStyle(DateFormatter::Style::medium);
        f.setTimeStyle(DateFormatter::Style::short_);
        return f;
    }();
    return formatter.string(d);
}

std::string minutesText(const Note& n, Date now) {
    const double seconds = n.end.value_or(now).timeIntervalSince(n.start);
    return std::to_string(std::max(1LL, static_cast<long long>(std::round(seconds / 60)))) + " min";
}

std::string statusText(const Note& n, bool busy) {
    switch (n.status) {
        case Note::Status::recording: return L("notes.status.recording");
        case Note::Status::processing: return L("notes.status.processing");
        case Note::Status::failed: return L("notes.status.failed");
        case Note::Status::ready: return busy ? L("notes.status.working") : std::string();
    }
    return {};
}

View levelBar(float level, const std::string& tag) {
    const double width = std::min(1.0, double(level) * 8) * 120;
    return ZStack(Alignment::leading(), {RoundedRectangle(3).fill(HubTheme::line()).frame(120, 6),
                                         RoundedRectangle(3).fill(HubTheme::accent()).frame(std::max(width, 2.0), 6)})
        .testTag(tag);
}

View transcriptLine(const Note& note, const NoteLine& line) {
    const NoteSpeaker* s = note.speaker(line.speaker);
    const std::string name = s ? s->name : (line.speaker == "me" ? L("notes.me") : line.speaker == "others" ? L("notes.others") : line.speaker);
    const int color = s ? int(s->color) : (line.speaker == "me" ? 0 : 1);
    return HStack(10, VAlign::top,
                  {
                      Text::verbatim(NoteBuilder::clock(line.start))
                          .font(Font::system(11).monospacedDigit())
                          .foregroundColor(HubTheme::muted())
                          .frame(44, std::nullopt, Alignment::topLeading()),
                      VStack(2, HAlign::leading,
                             {Text::verbatim(name).font(Font::system(12, Weight::semibold)).foregroundColor(HubTheme::speaker(color)),
                              Text::verbatim(line.text).font(Font::system(13)).fixedSize(false, true)})
                          .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}),
                  })
        .testTag("notes.line." + line.id.uuidString());
}

// The note's to-dos with a done count; a click anywhere on a row ticks it off or on, stored at once.
View todoCard(const Note& note, NoteTaker* t) {
    const UUID noteId = note.id;
    const auto done = std::count_if(note.todos.begin(), note.todos.end(), [](const NoteTodo& x) { return x.done; });
    std::vector<View> rows{HStack(std::nullopt, VAlign::center,
                                  {Text::verbatim(L("notes.todos")).font(Font::system(14, Weight::bold)), Spacer(),
                                   Text::verbatim(std::to_string(done) + " / " + std::to_string(note.todos.size()))
                                       .font(Font::system(12).monospacedDigit())
                                       .foregroundColor(HubTheme::secondary())
                                       .testTag("notes.todo-count")})};
    for (const auto& todo : note.todos) {
        std::vector<View> box{RoundedRectangle(5).fill(todo.done ? HubTheme::accent() : Color::clear()),
                              RoundedRectangle(5).strokeBorder(todo.done ? Color::clear() : Color::hex("#5A5F68"), 1.5)};
        if (todo.done)
            box.push_back(Image::systemName("checkmark").font(Font::system(9, Weight::heavy)).foregroundColor(HubTheme::onAccent()));
        std::string detail;
        if (todo.owner && !todo.owner->empty()) detail = *todo.owner;
        if (todo.due && !todo.due->empty()) detail += (detail.empty() ? "" : " \u00B7 ") + *todo.due;
        std::vector<View> texts{Text::verbatim(todo.text)
                                    .strikethrough(todo.done)
                                    .font(Font::system(13))
                                    .foregroundColor(todo.done ? HubTheme::muted() : Color::hex("#E1E3E6"))
                                    .fixedSize(false, true)};
        if (!detail.empty())
            texts.push_back(Text::verbatim(detail).font(Font::system(12)).foregroundColor(HubTheme::secondary()).testTag("notes.todo-detail." + todo.id.uuidString()));
        const UUID todoId = todo.id;
        rows.push_back(Button([t, noteId, todoId] { t->store().toggle(noteId, todoId); },
                              HStack(10, VAlign::top,
                                     {ZStack(std::move(box)).frame(16, 16).padding(EdgeInsets{1, 0, 0, 0}),
                                      VStack(2, HAlign::leading, std::move(texts)), Spacer(0)})
                                  .contentShape(Rectangle()))
                           .buttonStyle(ButtonStyle::plain)
                           .testTag("notes.todo." + todo.id.uuidString())
                           .id(todo.id.uuidString()));
    }
    return VStack(12, HAlign::leading, std::move(rows))
        .padding(Edges::all, 16)
        .background(RoundedRectangle(14).fill(HubTheme::card()))
        .overlay(RoundedRectangle(14).strokeBorder(HubTheme::line(), 1))
        .testTag("notes.todos");
}

}  // namespace

View EditableNoteLine::body(Context& ctx) const {
    auto editing = ctx.state(false);
    auto draft = ctx.state(std::string());
    NoteTaker* t = taker;
    const UUID noteId = note, lineId = line.id;
    View text = Text::verbatim(line.text).font(Font::system(13)).fixedSize(false, true).onTapGesture([editing, draft, text = line.text] {
        draft.set(text);
        editing.set(true);
    });
    auto hovering = ctx.state(false);
    std::vector<MenuItem> said;
    for (const auto& s : speakers)
        said.push_back(MenuItem::button(s.name, [t, noteId, lineId, speaker = s.id] { t->store().assign(noteId, lineId, speaker); })
                           .disabledIf(s.id == line.speaker));
    const std::vector<MenuItem> actions{
        MenuItem::button(L("notes.edit-line"),
                         [editing, draft, text = line.text] {
                             draft.set(text);
                             editing.set(true);
                         }),
        MenuItem::submenu(L("notes.said-by"), std::move(said)),
        MenuItem::divider(),
        MenuItem::button(L("notes.delete-line"), [t, noteId, lineId] { t->store().deleteLine(noteId, lineId); }).destructiveRole(),
    };
    if (*editing) {
        auto save = [t, noteId, lineId, editing, draft] {
            t->store().edit(noteId, lineId, *draft);
            editing.set(false);
        };
        text = View(HubField{"", draft.binding(), save}).testTag("notes.line-field." + line.id.uuidString());
    }
    return HStack(10, VAlign::top,
                  {
                      Text::verbatim(NoteBuilder::clock(line.start))
                          .font(Font::system(11).monospacedDigit())
                          .foregroundColor(HubTheme::muted())
                          .frame(44, std::nullopt, Alignment::topLeading()),
                      VStack(2, HAlign::leading,
                             {Text::verbatim(speakerName).font(Font::system(12, Weight::semibold)).foregroundColor(HubTheme::speaker(color)),
                              text.testTag("notes.line-text." + line.id.uuidString())})
                          .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()}),
                  })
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

View LiveNoteView::body(Context& ctx) const {
    ctx.observe(*taker);
    ctx.observe(taker->store());
    const auto& rec = *taker->store().recording;
    if (!rec) return EmptyView();
    const Date now = environment.now();
    std::vector<View> lines;
    for (const auto& l : rec->lines) lines.push_back(transcriptLine(*rec, l));
    if (lines.empty())
        lines.push_back(Text::verbatim(L("notes.live-empty")).font(Font::system(13)).foregroundColor(HubTheme::secondary()));
    return View(HubCard{18,
                   {
                       HStack(10, VAlign::center,
                              {Circle().fill(HubTheme::red()).frame(10, 10),
                               Text::verbatim(rec->title).font(Font::system(15, Weight::bold)),
                               Spacer(),
                               Text::verbatim(NoteBuilder::clock(now.timeIntervalSince(rec->start)))
                                   .font(Font::system(15, Weight::semibold).monospacedDigit())
                                   .testTag("notes.live.clock"),
                               hubButton(L("notes.stop"), true, [t = taker] { t->stop(); }).testTag("notes.stop")}),
                       HStack(14, VAlign::center,
                              {Text::verbatim(L("notes.me")).font(Font::system(11)).foregroundColor(HubTheme::secondary()),
                               levelBar(*taker->micLevel, "notes.live.mic"),
                               Text::verbatim(L("notes.others")).font(Font::system(11)).foregroundColor(HubTheme::secondary()),
                               levelBar(*taker->systemLevel, "notes.live.system")}),
                       HubDivider{},
                       VStack(10, HAlign::leading, std::move(lines)),
                   }})
        .testTag("notes.live");
}

View NoteDetailView::body(Context& ctx) const {
    ctx.observe(taker->store());
    ctx.observe(*taker);
    auto note = taker->store().note(id);
    auto model = this->model;
    if (!note) return hubButton(L("notes.back"), false, [model] { model->open = std::nullopt; }).testTag("notes.back");
    NoteTaker* t = taker;
    const UUID noteId = id;
    const bool busy = taker->store().working->count(id) > 0;
    std::vector<View> header{
        hubButton(L("notes.back"), false, [model] { model->open = std::nullopt; }).testTag("notes.back"),
        Spacer(),
    };
    if (environment.copy) {
        auto copy = environment.copy;
        header.push_back(hubButton(L("notes.copy-markdown"), false, [t, noteId, copy] {
                             if (auto n = t->store().note(noteId)) copy(t->store().markdown(*n));
                         }).testTag("notes.copy"));
    }
    if (note->status == Note::Status::failed && taker->store().hasAudio(id))
        header.push_back(hubButton(L("notes.retry"), true, [t, noteId] { lf::start([t, noteId]() -> Task<void> { co_await t->process(noteId); }); })
                             .testTag("notes.retry"));
    if (note->status == Note::Status::ready && !note->lines.empty() && taker->currentEngine() != NoteSummaryEngine::off)
        header.push_back(hubButton(L("notes.summarize-again"), false, [t, noteId] {
                             lf::start([t, noteId]() -> Task<void> { co_await t->correctAgain(noteId); });
                         }).testTag("notes.summarize"));
    // Deleting takes the recording with it, so it asks first.
    auto confirmDelete = ctx.state(false);
    if (*confirmDelete) {
        header.push_back(Text::verbatim(L("notes.delete-confirm")).font(Font::system(12, Weight::semibold)).foregroundColor(HubTheme::red()));
        header.push_back(hubButton(L("hub.cancel"), false, [confirmDelete] { confirmDelete.set(false); }).testTag("notes.delete-cancel"));
        header.push_back(hubButton(L("hub.delete"), true, [t, noteId, model, confirmDelete] {
                             confirmDelete.set(false);
                             t->store().remove(noteId);
                             if (!t->store().note(noteId)) model->open = std::nullopt;
                         }).testTag("notes.delete-confirm"));
    } else {
        header.push_back(hubButton(L("notes.delete"), false, [confirmDelete] { confirmDelete.set(true); }).testTag("notes.delete"));
    }

    std::vector<View> content{HStack(8, VAlign::center, std::move(header))};
    // A click on the title renames the note; Return stores the new title.
    auto renaming = ctx.state(false);
    auto titleDraft = ctx.state(std::string());
    View title = Text::verbatim(note->title).font(Font::system(24, Weight::bold)).onTapGesture([renaming, titleDraft, text = note->title] {
        titleDraft.set(text);
        renaming.set(true);
    });
    if (*renaming)
        title = View(HubField{"", titleDraft.binding(), [t, noteId, renaming, titleDraft] {
                         t->store().renameTitle(noteId, *titleDraft);
                         renaming.set(false);
                     }}).frame(420, std::nullopt).testTag("notes.detail.title-field");
    std::vector<View> titleBlock{
        title.testTag("notes.detail.title"),
        Text::verbatim(dateText(note->start) + " · " + minutesText(*note, environment.now()) +
                       (note->app ? " · " + *note->app : std::string()))
            .font(Font::system(12))
            .foregroundColor(HubTheme::secondary()),
    };
    const std::string status = statusText(*note, busy);
    if (!status.empty())
        titleBlock.push_back(Text::verbatim(status).font(Font::system(12, Weight::semibold)).foregroundColor(HubTheme::accent()).testTag("notes.detail.status"));
    if (note->error)
        titleBlock.push_back(Text::verbatim(*note->error).font(Font::system(12)).foregroundColor(HubTheme::red()).testTag("notes.detail.error"));
    content.push_back(VStack(4, HAlign::leading, std::move(titleBlock)));

    if (!note->speakers.empty()) {
        const auto shares = note->shares();
        // A click on a speaker renames it; Return stores the name (a name another speaker has merges the two).
        auto renamingSpeaker = ctx.state(std::string());
        auto speakerDraft = ctx.state(std::string());
        std::vector<View> speakers;
        for (const auto& s : note->speakers) {
            const auto it = shares.find(s.id);
            const int percent = it == shares.end() ? 0 : int(std::lround(it->second * 100));
            View name = Text::verbatim(s.name).font(Font::system(13, Weight::semibold));
            if (*renamingSpeaker == s.id)
                name = View(HubField{"", speakerDraft.binding(), [t, noteId, renamingSpeaker, speakerDraft, speaker = s.id] {
                           t->store().renameSpeaker(noteId, speaker, *speakerDraft);
                           renamingSpeaker.set(std::string());
                       }}).frame(160, std::nullopt).testTag("notes.speaker-field." + s.id);
            speakers.push_back(HStack(6, VAlign::center,
                                      {Circle().fill(HubTheme::speaker(int(s.color))).frame(9, 9), name,
                                       Text::verbatim(std::to_string(percent) + " %").font(Font::system(12)).foregroundColor(HubTheme::secondary())})
                                   .contentShape(Rectangle())
                                   .onTapGesture([renamingSpeaker, speakerDraft, speaker = s.id, current = s.name] {
                                       if (*renamingSpeaker == speaker) return;
                                       speakerDraft.set(current);
                                       renamingSpeaker.set(speaker);
                                   })
                                   .testTag("notes.speaker." + s.id));
        }
        content.push_back(HStack(16, VAlign::center, std::move(speakers)));
    }
    if (note->summary && !note->summary->empty())
        content.push_back(HubCard{18, {HubLabel{L("notes.summary")}, Text::verbatim(*note->summary).font(Font::system(13)).fixedSize(false, true).testTag("notes.summary")}});
    // Nothing summarised yet: the engine to use (the same setting as the hub's) and the button that summarises now.
    if (note->status == Note::Status::ready && !note->lines.empty() && (!note->summary || note->summary->empty()) && !busy) {
        std::vector<PickerOption<NoteSummaryEngine>> engines{{NoteSummaryEngine::claude, L("notes.engine.claude")},
                                                             {NoteSummaryEngine::apple, L("notes.engine.apple")},
                                                             {NoteSummaryEngine::off, L("notes.engine.off")}};
        content.push_back(HubCard{18,
                                  {HubRow{L("notes.engine"), std::nullopt,
                                          Picker(EmptyView(),
                                                 Binding<NoteSummaryEngine>([t] { return t->currentEngine(); },
                                                                            [t](NoteSummaryEngine e) { t->setSummaryEngine(e); }),
                                                 engines)
                                              .fixedSize()
                                              .testTag("notes.engine")},
                                   HStack(std::nullopt, VAlign::center,
                                          {Spacer(), hubButton(L("notes.summarize"), true, [t, noteId] {
                                                         lf::start([t, noteId]() -> Task<void> { co_await t->summarize(noteId); });
                                                     }).testTag("notes.summarize-now")})}});
    }
    if (!note->keyPoints.empty()) {
        std::vector<View> points{HubLabel{L("notes.key-points")}};
        for (const auto& p : note->keyPoints) points.push_back(Text::verbatim("• " + p).font(Font::system(13)).fixedSize(false, true));
        content.push_back(HubCard{18, std::move(points)});
    }
    if (!note->todos.empty()) content.push_back(todoCard(*note, taker));
    std::vector<View> transcript{HubLabel{L("notes.transcript")}};
    for (const auto& l : note->lines) {
        const NoteSpeaker* s = note->speaker(l.speaker);
        transcript.push_back(View(EditableNoteLine{taker, id, l, note->speakers, s ? s->name : "?", s ? int(s->color) : 1}).id(l.id.uuidString()));
    }
    if (note->lines.empty())
        transcript.push_back(Text::verbatim(L("notes.no-transcript")).font(Font::system(13)).foregroundColor(HubTheme::secondary()));
    content.push_back(HubCard{18, {VStack(12, HAlign::leading, {HubLabel{L("notes.transcript")}}),
                                   LazyVStack(12, HAlign::leading, std::vector<View>(transcript.begin() + 1, transcript.end()))}});
    return VStack(18, HAlign::leading, std::move(content)).testTag("notes.detail");
}

namespace {

// The start of a summary, enough for the row's single line; cut on a character boundary.
std::string summaryPreview(const std::string& summary) {
    constexpr size_t kMax = 240;
    if (summary.size() <= kMax) return summary;
    size_t end = kMax;
    while (end > 0 && (static_cast<unsigned char>(summary[end]) & 0xC0) == 0x80) --end;
    return summary.substr(0, end);
}

struct NoteListRow {
    UUID id;
    std::string title;
    Date start;
    std::optional<std::string> app;
    std::string summary;
    std::string status;
    bool failed = false;
    std::string minutes;
    std::shared_ptr<NotesPageModel> model;

    View body(Context&) const {
        std::vector<View> right;
        if (!status.empty())
            right.push_back(Text::verbatim(status).font(Font::system(11, Weight::semibold)).foregroundColor(failed ? HubTheme::red() : HubTheme::accent()));
        right.push_back(Text::verbatim(minutes).font(Font::system(12).monospacedDigit()).foregroundColor(HubTheme::secondary()));
        auto model = this->model;
        const UUID id = this->id;
        return Button([model, id] { model->open = id; },
                      HStack(12, VAlign::center,
                             {VStack(3, HAlign::leading,
                                     {Text::verbatim(title).font(Font::system(14, Weight::semibold)).lineLimit(1),
                                      Text::verbatim(dateText(start) + (app ? " · " + *app : std::string()) +
                                                     (summary.empty() ? std::string() : " · " + summary))
                                          .font(Font::system(12))
                                          .foregroundColor(HubTheme::secondary())
                                          .lineLimit(1)}),
                              Spacer(), HStack(10, VAlign::center, std::move(right))})
                          .padding(Edges::all, 14)
                          .background(RoundedRectangle(10).fill(HubTheme::card()))
                          .overlay(RoundedRectangle(10).strokeBorder(HubTheme::line(), 1)))
            .buttonStyle(ButtonStyle::plain)
            .testTag("notes.row." + id.uuidString());
    }
};

}  // namespace

View NotesPage::body(Context& ctx) const {
    ctx.observe(*model);
    ctx.observe(taker->store());
    ctx.observe(*taker);
    if (*model->open) return NoteDetailView{taker, model, **model->open, environment};

    NoteTaker* t = taker;
    std::vector<View> content;
    std::vector<View> controls;
    if (taker->isRecording()) {
        controls.push_back(hubButton(L("notes.stop"), true, [t] { t->stop(); }).testTag("notes.record"));
    } else {
        controls.push_back(hubButton(L("notes.record"), true, [t] {
                               lf::start([t]() -> Task<void> { co_await t->start(); });
                           }).testTag("notes.record"));
    }
    if (*taker->startError)
        controls.push_back(Text::verbatim(**taker->startError).font(Font::system(12)).foregroundColor(HubTheme::red()).fixedSize(false, true).testTag("notes.start-error"));
    controls.push_back(Spacer());
    content.push_back(HStack(12, VAlign::center, std::move(controls)));
    if (taker->isRecording()) content.push_back(LiveNoteView{taker, environment});

    const auto& notes = *taker->store().notes;
    const auto& recording = *taker->store().recording;
    // The list is lazy: a row holds only what it shows and builds its views (and formats its date) when it comes into
    // view, so a thousand notes cost a frame what a screenful does.
    std::vector<View> rows;
    rows.reserve(notes.size());
    const Date now = environment.now();
    for (const auto& n : notes) {
        if (recording && recording->id == n.id) continue;
        rows.push_back(View(NoteListRow{n.id, n.title, n.start, n.app, n.summary ? summaryPreview(*n.summary) : std::string(),
                                        statusText(n, taker->store().working->count(n.id) > 0),
                                        n.status == Note::Status::failed, minutesText(n, now), model})
                           .id(n.id.uuidString()));
    }
    if (rows.empty() && !taker->isRecording())
        content.push_back(Text::verbatim(L("notes.empty")).font(Font::system(13)).foregroundColor(HubTheme::secondary()).testTag("notes.empty"));
    else
        content.push_back(LazyVStack(8, HAlign::leading, std::move(rows)).testTag("notes.list"));
    return VStack(16, HAlign::leading, std::move(content)).padding(EdgeInsets{18, 28, 28, 28}).testTag("notes.page");
}

}  // namespace lf
