// One keystroke in a long note: a 3,000-line note in a text editor of 600 × 700 points, the key sent to the focused
// editor and the next frame built, laid out and drawn at the given scale.
// "end": typing at the end of the note (the caret's block is laid out again, the view scrolled to it);
// "middle": typing in its middle, so the blocks after the caret move down.
// "in a column": typing at the end of the note placed as a window's pages place it, under a title in a column beside
// a sidebar, with a flexible frame (the stacks probe its smallest and largest sizes).
#include <benchmark/benchmark.h>

#include <string>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "bench/ViewBench.h"

namespace {

using namespace lf;
using namespace lf::ui;

struct NoteScene {
    bool app = (bench::ensureGuiApp(), true);
    ManualMainLoop loop;
    std::string note;
    ViewGraph graph;
    Size window{640, 740};

    explicit NoteScene(bool inColumn = false) {
        for (int i = 0; i < 3000; ++i)
            note += "Line " + std::to_string(i) + ": notes from the meeting, with a few words on each line.\n";
        graph.setRebuildOnlyWhenInvalidated(true);
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.setRoot([this, inColumn] {
            Binding<std::string> text([this] { return note; }, [this](std::string v) { note = std::move(v); });
            if (inColumn)
                return HStack(0, {View(Color::hex("#141518")).frame(200),
                                  VStack(12, HAlign::leading,
                                         {Text::verbatim("Meeting note"),
                                          TextEditor(text)
                                              .testTag("note")
                                              .padding(6)
                                              .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})})
                                      .padding(20)})
                    .background(Color::hex("#0B0C0E"));
            return TextEditor(text).frame(600, 700).testTag("note").padding(20).background(Color::hex("#0B0C0E"));
        });
        auto r = frameOfTag(graph.inspect(window), "note");
        graph.click({r->midX(), r->midY()});
        graph.draw(window, 2);
    }
};

void keystrokes(benchmark::State& state, bool atEnd, bool inColumn = false) {
    NoteScene scene(inColumn);
    double scale = double(state.range(0));
    KeyEvent down{Key::down, "", {}};
    KeyEvent end{Key::end, "", {.control = true}};
    if (atEnd) scene.graph.key(end);
    scene.graph.draw(scene.window, scale);
    int typed = 0;
    for (auto _ : state) {
        scene.graph.key({Key::character, std::string(1, char('a' + typed % 26)), {}});
        // Now and then a new line, so the note keeps its shape and the caret moves on.
        if (++typed % 40 == 0) scene.graph.key(atEnd ? KeyEvent{Key::returnKey, "", {}} : down);
        scene.loop.advance(1.0 / 60);
        scene.graph.draw(scene.window, scale);
    }
    state.counters["note_kb"] = double(scene.note.size()) / 1024;
}

void BM_TextEditorKeystrokeAtEnd(benchmark::State& state) {
    keystrokes(state, true);
}
void BM_TextEditorKeystrokeInMiddle(benchmark::State& state) {
    keystrokes(state, false);
}

void BM_TextEditorKeystrokeInColumn(benchmark::State& state) {
    keystrokes(state, true, true);
}

}  // namespace

BENCHMARK(BM_TextEditorKeystrokeInColumn)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TextEditorKeystrokeAtEnd)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TextEditorKeystrokeInMiddle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
