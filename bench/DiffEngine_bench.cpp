// The diff engine on two 1,000-line files with 10 % of the lines changed (the size of a large agent edit).
#include <benchmark/benchmark.h>

#include <string>

#include "YarvoKit/DiffEngine.h"

namespace {

struct Texts {
    std::string old, replacement;
};

// 1,000 source-like lines; every tenth line is replaced, removed or followed by a new one in turn, so the new text
// has 1,000 lines too and the comparison stays within the full-diff limit.
Texts makeTexts() {
    int changes = 0;
    Texts t;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "    let value" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");\n";
        t.old += line;
        if (i % 10 != 3) {
            t.replacement += line;
            continue;
        }
        switch (changes++ % 3) {
            case 0:
                t.replacement += "    let changed" + std::to_string(i) + " = other();\n";
                break;
            case 1:
                break;  // removed
            default:
                t.replacement += line + "    log(" + std::to_string(i) + ");\n";
        }
    }
    return t;
}

void BM_DiffEngine_1000Lines10PercentChanged(benchmark::State& state) {
    const Texts t = makeTexts();
    for (auto _ : state) {
        lf::FileDiff diff = lf::DiffEngine::fromEdit(t.old, t.replacement, "/project/src/main.rs");
        benchmark::DoNotOptimize(diff);
        if (diff.tooLarge) state.SkipWithError("counted only");
    }
}
BENCHMARK(BM_DiffEngine_1000Lines10PercentChanged)->Unit(benchmark::kMillisecond);

}  // namespace
