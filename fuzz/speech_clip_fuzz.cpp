// What the speech service sends back, whatever the bytes: the clip's MP3 decoder and the voice list's reading and
// choice never fail. A decoded clip has a rate, channels and whole frames of finite samples; a chosen voice is one of
// the list's, with its id.
#include <cmath>

#include <nlohmann/json.hpp>

#include "App/Voice/ElevenLabsTTS.h"
#include "FuzzSupport.h"
#include "Platform/Services/Mp3Decoder.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto clip = decodeMp3(bytes)) {
        check(clip->sampleRate > 0 && clip->channels > 0, "a decoded clip without a rate or channels");
        check(clip->samples.size() % size_t(clip->channels) == 0, "a decoded clip with a partial frame");
        for (float s : clip->samples) check(std::isfinite(s), "a decoded sample that is not a number");
    }

    const auto body = nlohmann::json::parse(bytes, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("voices")) return 0;
    const auto& voices = body["voices"];
    for (const char* gender : {"female", "male", ""}) {
        const auto voice = ElevenLabsTTS::pick(voices, gender);
        if (!voice) continue;
        bool listed = false;
        for (const auto& v : voices)
            if (v.is_object() && v.contains("voice_id") && v["voice_id"].is_string() &&
                v["voice_id"].get<std::string>() == voice->id)
                listed = true;
        check(listed, "a chosen voice that is not in the list: " + voice->id);
    }
    (void)ElevenLabsTTS::speechPath(std::string(bytes));
    return 0;
}
