// The island's chat page over a long conversation: 1,000 messages, every other one an answer with a paragraph, a
// code block and a list, on the 640 × 260-point page.
// "scroll": one wheel step over the message list and the next frame drawn;
// "chunk": a streamed answer's next piece written into the last message (as the chat client does with each
// visible update) and the next frame built, laid out and drawn: how long a piece takes to reach the screen.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "App/Chat/PromptView.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "bench/ViewBench.h"
#include "support/TempHome.h"

namespace {

using namespace lf;
using namespace lf::ui;

const char* kAnswer =
    "Here is a **quick** fix for the `loop`:\n\n"
    "```cpp\nfor (int i = 0; i < n; ++i) {\n    total += v[i];\n}\n```\n\n"
    "1. Build it\n2. Run the *tests*\n  - with `ctest`";

struct ChatScene {
    bool app = (bench::ensureGuiApp(), true);
    test::TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    ViewGraph graph;
    Size window{640, 260};

    explicit ChatScene(int messages) {
        AppStateEnvironment e;
        e.defaults = &defaults;
        e.clock = &loop.clock();
        e.loop = &loop;
        state = std::make_unique<AppState>(std::move(e));
        state->view = IslandView::prompt;
        std::vector<ChatMessage> history;
        for (int i = 0; i < messages; ++i)
            history.push_back(ChatMessage{UUID(), i % 2 ? ChatRole::assistant : ChatRole::user,
                                          i % 2 ? std::string(kAnswer) : "Question number " + std::to_string(i)});
        state->chatHistory = history;
        graph.setRebuildOnlyWhenInvalidated(true);
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.setRoot([this] { return View(PromptView{state.get()}); });
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            loop.advance(1.0 / 60);
            graph.draw(window, 2);
        }
    }
};

void BM_ChatScroll(benchmark::State& s) {
    ChatScene scene(int(s.range(0)));
    int step = 0;
    for (auto _ : s) {
        // Up the list and back down again, so every frame moves it.
        scene.graph.scroll({360, 80}, 0, (step++ / 50) % 2 ? 40 : -40);
        scene.loop.advance(1.0 / 60);
        scene.graph.draw(scene.window, 2);
    }
}

void BM_ChatStreamChunk(benchmark::State& s) {
    ChatScene scene(int(s.range(0)));
    scene.state->stateOverride = BotState::thinking;  // the last answer streams
    scene.state->chatHistory.mutate([](auto& h) { h.push_back(ChatMessage{UUID(), ChatRole::assistant, "Start"}); });
    scene.settle();
    for (auto _ : s) {
        scene.state->chatHistory.mutate([](auto& h) { h.back().content += " more words"; });
        scene.loop.advance(1.0 / 60);
        scene.graph.draw(scene.window, 2);
    }
}

}  // namespace

BENCHMARK(BM_ChatScroll)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ChatStreamChunk)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
