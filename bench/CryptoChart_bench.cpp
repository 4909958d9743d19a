// Drawing a price line of 1,000 points (the crypto card's and the portfolio card's line views), at scale 2.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QThreadPool>

#include <cmath>

#include "App/Crypto/CryptoCardView.h"
#include "App/Crypto/PortfolioCardView.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Render.h"

using namespace lf;
using namespace lf::ui;

namespace {

std::vector<double> prices(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(60000 + 900 * std::sin(i * 0.07) + 350 * std::sin(i * 0.31) + i * 2.5);
    return v;
}

void ensureApp() {
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    QThreadPool::globalInstance()->setMaxThreadCount(1);  // one core: no helper threads
}

template <class Line>
void drawLine(benchmark::State& state, Line line) {
    ensureApp();
    ManualMainLoop loop;
    ViewGraph graph;
    auto root = [line] { return ZStack({View(Color::hex("#000000")), View(line).frame(300, 60)}); };
    graph.setRoot(root);
    graph.render({300, 60}, 2);  // warm caches
    for (auto _ : state) {
        graph.setRoot(root);
        graph.draw({300, 60}, 2);
    }
}

void BM_CryptoSparkline1000(benchmark::State& state) {
    drawLine(state, CryptoSparkline{prices(1000), Color::hex("#22C55E")});
}
void BM_PortfolioSparkline1000(benchmark::State& state) { drawLine(state, SparklineView{prices(1000), true}); }

BENCHMARK(BM_CryptoSparkline1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PortfolioSparkline1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

namespace {
// The same frame with a two-point line: what the drawing costs without the line's length.
void BM_SparklineFrameOnly(benchmark::State& state) { drawLine(state, CryptoSparkline{prices(2), Color::hex("#22C55E")}); }
BENCHMARK(BM_SparklineFrameOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}  // namespace
