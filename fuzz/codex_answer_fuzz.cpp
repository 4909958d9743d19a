// The Codex app server's output as the plan reader takes it: the input, cut into reads at points its first bytes
// choose, goes through the line reader. Whatever comes, it answers at most once, keeps no bytes after answering,
// and a usage it gives holds a window with a percentage from 0 to 100.
#include "App/PlanUsage/CodexPlanGauge.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t cut = in.byte();
    const std::string_view text = in.rest();
    const size_t step = size_t(cut % 64) + 1;
    CodexAnswerReader reader;
    int answers = 0;
    for (size_t at = 0; at < text.size(); at += step) {
        auto answer = reader.feed(text.substr(at, step), 1'767'225'600);
        if (!answer) continue;
        ++answers;
        check(reader.buffered() == 0, "bytes kept after the answer");
        if (const auto& u = answer->usage) {
            check(u->fiveHour || u->sevenDay, "a usage without a window");
            for (const auto& w : {u->fiveHour, u->sevenDay})
                if (w) check(w->usedPct >= 0 && w->usedPct <= 100, "a percentage outside 0 to 100");
            (void)CodexPlanGauge::color(u, 1'767'225'600);
            (void)CodexPlanGauge::pillLabel(u, 1'767'225'600);
        }
    }
    check(answers <= 1, "answered twice");
    check(answers == 1 || !reader.answered(), "answered without saying so");
    return 0;
}
