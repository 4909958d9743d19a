/*
 * Draws one file's changes as a scrolling list under a header with a back button, the counts and
 * an open button. `body` flattens the hunks through `allLines` and makes one row view per line, or
 * shows a short note when there is nothing to list. The open button goes through `openInEditor`,
 * which checks the path first, then tries the known editor launchers, and turns to the desktop's
 * handler only if none is installed. Closing is left to the owner's `onDismiss`.
 */
#include "App/AgentCards/DiffCardView.h"

#include <mutex>

#include "App/Hooks/StepTexts.h"
#include "App/Overview/CardKit.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

using namespace ui;
namespace fs = std::filesystem;

namespace {

// Stretches to the width offered, and to the height as well when asked; the alignment places
// smaller content inside.
FrameLimits fill(Alignment alignment, bool height) {
    FrameLimits l;
    l.maxWidth = infinity;
    if (height) l.maxHeight = infinity;
    l.alignment = alignment;
    return l;
}

bool isOpenableFile(const std::string& path) {
    // The empty test must come first, because `front()` on an empty string is undefined. Relative
    // paths are refused, as they would be resolved against this process's working directory.
    if (path.empty() || path.front() != '/') return false;
    std::error_code ec;
    // With an error code a path that can't be examined gives false instead of an exception. Links
    // are followed, so a link to a regular file passes, while a directory does not.
    return fs::is_regular_file(fs::path(path), ec);
}

}  // namespace

View DiffLineRowView::body(Context&) const {
    const char* marker = " ";
    // These are the colours of a context line; the other two kinds override all of them below.
    ui::Color markerColor = ui::Color::hex("#454850"), textColor = ui::Color::hex("#6B7079"), tint = ui::Color::clear();
    switch (line.kind) {
        case DiffLine::Kind::context:
            break;
        case DiffLine::Kind::added:
            marker = "+";
            markerColor = ui::Color::hex("#22C55E");
            textColor = ui::Color::hex("#86EFAC");
            tint = ui::Color::hex("#22C55E").opacity(0.12);
            break;
        case DiffLine::Kind::removed:
            // The real minus sign, not a hyphen, the same character the header uses for its count
            // of removed lines.
            marker = "\u2212";
            markerColor = ui::Color::hex("#F4505E");
            textColor = ui::Color::hex("#FCA5A5");
            tint = ui::Color::hex("#F4505E").opacity(0.12);
            break;
    }
    const Font mono = Font::system(10.5, Weight::regular, FontDesign::monospaced);
    // The marker has a fixed 12-point column, so the text starts at the same place in every row,
    // whatever its kind.
    return HStack(0, VAlign::center,
                  {
                      Text::verbatim(marker)
                          .font(mono)
                          .foregroundColor(markerColor)
                          .frame(12, std::nullopt, Alignment::leading()),
                      Text::verbatim(line.text)
                          .font(mono)
                          .foregroundColor(textColor)
                          .lineLimit(1)
                          .truncationMode(TruncationMode::tail)
                          .frame(fill(Alignment::leading(), false)),
                  })
        .background(View(tint));
}

std::vector<DiffLine> DiffCardView::allLines() const {
    std::vector<DiffLine> lines;
    // Nothing marks the border between two hunks: hunks of 3 and 2 lines give one run of 5.
    for (const DiffHunk& h : diff.hunks) lines.insert(lines.end(), h.lines.begin(), h.lines.end());
    return lines;
}

View DiffCardView::body(Context&) const {
    const Font counts = Font::system(10, Weight::medium, FontDesign::monospaced);
    // The open button's closure keeps its own copy of the diff, since a click comes after this
    // view value may be gone.
    const FileDiff shown = diff;
    const AgentCardEnvironment* environment = env;

    // A count of zero is left out, so a new file normally shows only its green number. Both the
    // back button and the exit command fall back to an empty function when no `onDismiss` was
    // given.
    View header =
        HStack(6, VAlign::center,
               {
                   Button(
                       onDismiss ? onDismiss : [] {},
                       HStack(3, VAlign::center,
                              {
                                  Image::systemName("chevron.left").font(Font::system(8, Weight::medium)),
                                  Text::verbatim(StepTexts::lastPathComponent(diff.path))
                                      .font(Font::system(12, Weight::semibold))
                                      .lineLimit(1),
                              })
                           .foregroundColor(ui::Color::hex("#F5F6F8")))
                       .buttonStyle(ButtonStyle::plain)
                       .testTag("diff.back"),
                   Spacer(2),
                   diff.added >= 1 ? Text::verbatim(L("+%lld", diff.added))
                                         .font(counts)
                                         .foregroundColor(ui::Color::hex("#22C55E"))
                                         .testTag("diff.added")
                                   : EmptyView(),
                   diff.removed >= 1 ? Text::verbatim(L("\u2212%lld", diff.removed))
                                           .font(counts)
                                           .foregroundColor(ui::Color::hex("#F4505E"))
                                           .testTag("diff.removed")
                                     : EmptyView(),
                   Button([shown, environment] { openInEditor(shown, AgentCardEnvironment::of(environment)); },
                          Image::systemName("arrow.up.right")
                              .font(Font::system(8, Weight::medium))
                              .foregroundColor(ui::Color::hex("#5F646D"))
                              .frame(14, 14)
                              .background(View(ui::Color::white().opacity(0.07)))
                              .clipShape(Circle()))
                       .buttonStyle(ButtonStyle::plain)
                       .testTag("diff.open"),
               })
            .padding(EdgeInsets{6, 0, 3, 0});

    View content;
    const Font note = Font::system(10.5);
    const auto lines = allLines();
    // Tested before the lines, so a diff marked too large shows the note even if it carries some
    // hunks.
    if (diff.tooLarge) {
        content = Text("Diff too large").font(note).foregroundColor(ui::Color::hex("#6B7079")).testTag("diff.note");
    } else if (!lines.empty()) {
        std::vector<View> rows;
        // The index serves as the row's identity because the text can't: a diff may well hold
        // several equal lines, such as blank ones.
        for (size_t i = 0; i < lines.size(); ++i)
            rows.push_back(
                View(DiffLineRowView{lines[i]}).id(static_cast<int64_t>(i)).testTag("diff.row" + std::to_string(i)));
        content = ScrollView(ScrollAxes::vertical, false, VStack(0, HAlign::leading, std::move(rows)));
    } else {
        content = Text("No changes").font(note).foregroundColor(ui::Color::hex("#6B7079")).testTag("diff.note");
    }

    // The card lies over the session card: its own card background hides the lines beneath.
    return VStack(0, HAlign::leading, {header, content})
        .padding(EdgeInsets{4, 108, 4, 10})
        .frame(fill(Alignment::topLeading(), true))
        .background(View(CardBackground{}))
        .onExitCommand(onDismiss ? onDismiss : [] {});
}

std::vector<fs::path> editorLauncherPaths() {
    // The order matters, as `openInEditor` uses the first path that exists. The last one lies in
    // the user's home directory and is therefore worked out on each call.
    return {"/opt/homebrew/bin/code", "/usr/local/bin/code", "/usr/bin/code",
            fs::path(Paths::home().string() + "/.nvm/current/bin/code")};
}

bool openInEditor(const FileDiff& diff, const AgentCardEnvironment& env) {
    // Checked before either way of opening, so launcher and desktop handler alike only get an
    // existing file. The refusal is logged once per process, and the log line leaves out the path.
    if (!isOpenableFile(diff.path)) {
        static std::once_flag once;
        std::call_once(once, [] { appendAppLog("[DiffCard] not opening a path that is not an existing file"); });
        return false;
    }
    for (const fs::path& launcher : editorLauncherPaths()) {
        std::error_code ec;
        // A launcher that can't be examined is skipped like one that is missing.
        if (!fs::exists(launcher, ec)) continue;
        std::vector<std::string> arguments;
        // A new file is opened at its first line: "/work/a.txt" becomes "/work/a.txt:1", which the
        // `-g` option reads as file and line. A changed file is passed without a position.
        if (diff.isNewFile)
            arguments = {"-g", "--", diff.path + ":1"};
        else
            arguments = {"--", diff.path};
        // The first launcher found settles the result. If its start fails, this returns false and
        // neither the later launchers nor the desktop handler is tried.
        return env.launch && env.launch(launcher.string(), arguments);
    }
    return env.openFile && env.openFile(fs::path(diff.path));
}

}  // namespace lf
