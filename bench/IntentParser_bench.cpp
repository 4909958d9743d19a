// Understanding one spoken command against the app's pill catalogue, as the voice turn does before any model is
// asked: the multi-action splitter, then the single-command parser. Target: well under 1 ms per command.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "App/Voice/IntentParser.h"
#include "YarvoKit/PillCatalog.h"

namespace {

// Commands that walk far into the rules: accented French, a fuzzy pill name, a multi-action split, a mail command,
// one that no rule understands and a long one.
const std::vector<std::string>& commands() {
    static const std::vector<std::string> list{
        "Euh, est-ce que tu peux enlever la pilule guitare hub dans la barre s'il te plaît",
        "ajoute Stripe et enlève GitHub, puis mets la musique sur Spotify",
        "Envoie un mail à Paul Martin pour lui dire que je serai en retard",
        "remplace Vercel par Notion",
        "je voudrais que tu trouves quelque chose de bien pour ce soir",
        // A long rambling request: the music trigger hands a 30-word name to the pill resolver.
        "mets ce morceau que j'écoutais hier soir en rentrant du travail avec les enfants dans la voiture quand il "
        "pleuvait sur l'autoroute du sud et que tout le monde chantait très fort",
    };
    return list;
}

void BM_IntentParser_ParseOneUtterance(benchmark::State& state) {
    const auto& pills = lf::PillCatalog::all();
    const std::string& text = commands()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto multi = lf::IntentParser::parseMultiAction(text, pills);
        benchmark::DoNotOptimize(multi);
        if (!multi) benchmark::DoNotOptimize(lf::IntentParser::parse(text, pills));
    }
}
BENCHMARK(BM_IntentParser_ParseOneUtterance)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
