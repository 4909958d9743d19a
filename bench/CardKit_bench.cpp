// Building, laying out and painting the card kit gallery (640 x 150 points at scale 2).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QThreadPool>

#include "App/Integrations/IntegrationCards.h"
#include "App/Overview/CardKit.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Builds the gallery from nothing at each call: a row of card backgrounds, a row of buttons and a
// row of badges, chips and animated text, stacked over a dark ground. The benchmark passes it to
// the view graph as the root's builder, so a view added here adds to the measured time.
View gallery() {
    std::vector<View> cards;
    // The empty first entry gives the plain card, so the row has eight cards: one without a wash
    // and seven with.
    std::vector<std::optional<CardBackground::Wash>> washes = {std::nullopt,
                                                               CardBackground::Wash::red,
                                                               CardBackground::Wash::green,
                                                               CardBackground::Wash::pink,
                                                               CardBackground::Wash::amber,
                                                               CardBackground::Wash::cyan,
                                                               CardBackground::Wash::indigo,
                                                               CardBackground::Wash::soft};
    // Eight cards of 72 points with seven gaps of 6 make 618 points; with the padding of 10 on
    // both sides that is 638, just inside the 640-point canvas. A ninth card would not fit.
    for (auto w : washes) cards.push_back(View(CardBackground{w, nullptr}).frame(72, 40));
    return ZStack({
        View(Color::hex("#0B0C0E")),
        VStack(8, HAlign::leading,
               {
                   HStack(6, cards),
                   HStack(8, VAlign::center,
                          {
                              View(PrimaryButton{"Allow", true, std::nullopt, [] {}}),
                              View(PrimaryButton{"Allow", true, std::string("\u2318Y"), [] {}}),
                              View(SecondaryButton{"card.deny", false, std::nullopt, [] {}}),
                              View(SecondaryButton{"Deny", true, std::string("Esc"), [] {}}),
                          }),
                   HStack(12, VAlign::center,
                          {
                              View(StatusBadge{"Connected", true}),
                              View(StatusBadge{"Offline", false}),
                              View(ContextChip{
                                  PromptContext{prompt_context::Window{"Firefox", "Docs", "https://example.org/x"}}}),
                              View(TypingDotsView{}),
                              View(ResendPulseDot{}),
                              View(ShimmeringText{"Searching the web\u2026"}).font(Font::system(13, Weight::semibold)),
                          }),
               })
            .padding(10),
    });
}

void BM_CardKitGallery(benchmark::State& state) {
    int argc = 1;
    char arg0[] = "bench";
    char* argv[] = {arg0, nullptr};
    // The last argument 0 keeps a platform the caller has already chosen. Qt reads the variable
    // while the application object is constructed, so it has to be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    QThreadPool::globalInstance()->setMaxThreadCount(1);  // one core: no helper threads
    // Declared before the graph, so it is destroyed after it. Nothing here advances it.
    ManualMainLoop loop;
    ViewGraph graph;
    graph.setRoot([] { return gallery(); });
    graph.render({640, 150}, 2);  // warm caches (fonts, glyphs)
    for (auto _ : state) {
        // Setting the root again makes each iteration pay for building and layout as well as
        // painting; without it the views of the frame before could be reused.
        graph.setRoot([] { return gallery(); });
        graph.draw({640, 150}, 2);
    }
}
// Painting runs on a pool thread: count the whole process and wall time.
BENCHMARK(BM_CardKitGallery)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
