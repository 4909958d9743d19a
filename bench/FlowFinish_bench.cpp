// From the release of the dictation key to the text pasted, without recognition and without the 0.6 s the
// recogniser is left to hear the last word: text preparation with a 200-word dictionary, 50 replacements and 20
// snippets, the store's record (two files written and synced), and the paste (clipboard saved and written, the
// keystroke sent). The 0.6 s wait runs on the virtual clock; everything else is real work.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "App/Dictation/FlowDictation.h"
#include "App/Dictation/FlowPaste.h"
#include "App/Dictation/FlowStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/Clipboard.h"
#include "tests/support/FakeDictation.h"
#include "tests/support/FakeDictationInput.h"
#include "tests/support/FakeWorkspace.h"

using namespace lf;

namespace {

// Makes a new, uniquely named directory under the system's temporary one. mkdtemp writes the name
// over the six X characters in place, so it needs the string's own writable buffer; on failure it
// returns null and the benchmark aborts. The caller removes the directory.
std::filesystem::path scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lf-flow-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Runs whole dictations through one long-lived FlowDictation. Each iteration starts a hands-free
// session off the clock, times the press that ends it up to the paste, then tidies up off the
// clock again.
void BM_ReleaseToPasted(benchmark::State& state) {
    const auto dir = scratch();
    ManualMainLoop loop;
    Defaults defaults(dir / "defaults.json");
    defaults.setBool("flowDictationEnabled", true);
    defaults.setString("flowEngine", "apple");
    // The store takes its time from the same manual clock that the loop below advances.
    FlowStore store(dir / "Flow", defaults, loop.manualClock());
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) words.push_back("Word" + std::to_string(i));
    store.words = words;
    std::vector<FlowReplacement> replacements;
    for (int i = 0; i < 50; ++i) replacements.push_back({UUID(), "heard " + std::to_string(i), "Written" + std::to_string(i)});
    store.replacements = replacements;
    std::vector<FlowSnippet> snippets;
    for (int i = 0; i < 20; ++i) snippets.push_back({UUID(), "snippet " + std::to_string(i), "Expanded text " + std::to_string(i)});
    store.snippets = snippets;

    // The clipboard is in memory and the input, focus and workspace are fakes, so the desktop the
    // benchmark runs on is not touched. They are declared before the dictation, which is handed
    // pointers to several of these objects, so that they outlive it.
    Clipboard::Memory clipboard;
    test::FakeSyntheticInput input;
    test::FakeFocusedElement focus;
    test::FakeWorkspace workspace;
    workspace.frontmost = RunningApplication{"org.kde.kate", "Kate", 1};
    FlowPaste paste(clipboard, input, focus, workspace);
    test::RecordingPill pill;
    auto script = std::make_shared<test::ScriptedRecognizer::Script>();
    // The text hits all three tables: "heard 12" and "heard 40" are among the 50 replacements,
    // "snippet 3" among the 20 snippets, and "word17" and "word42" differ from dictionary words
    // only in case.
    script->text =
        "so I was thinking we could meet at the office on monday and go over heard 12 then snippet 3 and "
        "the word17 list before lunch because word42 needs a review of heard 40 too";

    FlowDictationServices s;
    s.defaults = &defaults;
    s.store = &store;
    s.paste = &paste;
    s.pill = &pill;
    s.workspace = &workspace;
    // Each call makes a new recogniser, but all share the one script and so have the same text to
    // give.
    s.makeRecognizer = [script](bool) { return std::make_unique<test::ScriptedRecognizer>(script); };
    s.checkTrust = [](bool) { return true; };
    FlowDictation dictation(std::move(s));
    dictation.start();

    for (auto _ : state) {
        state.PauseTiming();
        dictation.startHandsFree();
        loop.advance(1);
        // The fake input keeps its pastes from earlier iterations, so the check below compares
        // with this count rather than with zero.
        const auto before = input.pastes.size();
        state.ResumeTiming();
        dictation.handle(12, 61, 0x40 | 0x80000, std::nullopt);  // the press that ends hands-free
        loop.advance(0.6);
        loop.runPending();
        // Exactly one new paste is required: none, or a second one, marks the run as failed.
        if (input.pastes.size() != before + 1) state.SkipWithError("nothing was pasted");
        state.PauseTiming();
        dictation.handle(12, 61, 0, std::nullopt);
        loop.advance(1);  // the clipboard's restore
        // The timer must be running again when the body ends, because the next iteration begins by
        // pausing it.
        state.ResumeTiming();
    }
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ReleaseToPasted)->Unit(benchmark::kMillisecond);

// Times the text preparation alone, with tables of the same sizes as in the full run but a shorter
// text, which holds one replacement, one snippet and one dictionary word.
void BM_Prepare(benchmark::State& state) {
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) words.push_back("Word" + std::to_string(i));
    std::vector<FlowReplacement> replacements;
    for (int i = 0; i < 50; ++i) replacements.push_back({UUID(), "heard " + std::to_string(i), "W" + std::to_string(i)});
    std::vector<FlowSnippet> snippets;
    for (int i = 0; i < 20; ++i) snippets.push_back({UUID(), "snippet " + std::to_string(i), "S" + std::to_string(i)});
    const std::string text = "so I was thinking we could meet at the office on monday and go over heard 12 then "
                             "snippet 3 and the word17 list before lunch";
    for (auto _ : state) benchmark::DoNotOptimize(FlowText::prepare(text, words, replacements, snippets));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

}  // namespace
