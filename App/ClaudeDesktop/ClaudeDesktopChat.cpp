/*
 * Recognises the button that stops a reply by its texts: each one is normalised, then tried
 * against a fixed multilingual set and, failing that, against a looser pair of word fragments.
 */
#include "App/ClaudeDesktop/ClaudeDesktopChat.h"

#include "Platform/Foundation/Text.h"

namespace lf {

const std::set<std::string>& ClaudeDesktopChat::stopLabels() {
    static const std::set<std::string> labels{
        "stop response",         "stop generating",   "arrêter la réponse", "arrêter la génération",
        "detener respuesta",     "detener la respuesta", "parar resposta",  "parar a resposta",
        "interromper resposta",  "antwort stoppen",   "antwort anhalten",   "interrompi risposta",
        "interrompi la risposta", "hentikan respons", "hentikan tanggapan", "応答を停止",
        "回答を停止",            "응답 중지",         "停止响应",           "停止回答",
        "停止回應",
    };
    return labels;
}

bool ClaudeDesktopChat::isStopLabel(const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) {
        if (!text) continue;
        const std::string t = Text::lowercased(Text::trimmed(*text));
        if (t.empty()) continue;
        if (stopLabels().count(t)) return true;
        // Catches wordings the set lacks: "Stop Claude's response" contains both fragments once
        // lower-cased, and their order does not matter.
        if (t.find("stop") != std::string::npos && t.find("respon") != std::string::npos) return true;
    }
    return false;
}

}  // namespace lf
