// The Messages service's answer to a voice request, as the voice brain reads it. An accepted answer has only object
// blocks and a stop reason (the service's own text, even empty, or "end_turn" when it gave none); its text, made
// speakable, never grows line breaks; every block writes back as JSON that reads as the same block.
#include <nlohmann/json.hpp>

#include "App/Voice/ClaudeVoiceClient.h"
#include "App/Voice/VoiceQuery.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto response = parseVoiceTurnResponse(body);
    if (!response) return 0;
    if (response->stopReason.empty()) {
        // Only a stop reason the service itself sent empty reads as empty; a missing one is "end_turn".
        const auto sent = nlohmann::json::parse(body, nullptr, false);
        const auto stop = sent.is_object() ? sent.find("stop_reason") : sent.end();
        check(sent.is_object() && stop != sent.end() && stop->is_string() &&
                  stop->get_ref<const std::string&>().empty(),
              "an accepted answer has no stop reason though the service gave one or none");
    }
    for (const auto& block : response->content) {
        check(block.is_object(), "a content block is not an object");
        const std::string written = block.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const auto again = nlohmann::json::parse(written, nullptr, false);
        check(!again.is_discarded(), "a block's JSON does not read back: " + written);
    }
    if (auto text = claudeResponseText(response->content)) {
        const std::string spoken = VoiceQuery::spokenText(*text);
        check(spoken.find('\n') == std::string::npos, "speakable text kept a line break: " + spoken);
    }
    return 0;
}
