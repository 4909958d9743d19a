/*
 * Reads the voice preferences from Defaults on every call and keeps no copy, so a changed setting
 * counts from the next read, and asks for the microphone before it looks at speech recognition.
 */
#include "App/Voice/VoiceSettings.h"

#include <algorithm>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"

namespace lf::VoiceSettings {

bool speakEnabled(const Defaults& defaults) {
    return defaults.boolValue("voiceSpeakEnabled", true);
}

bool captionEnabled(const Defaults& defaults) {
    return defaults.boolValue("voiceCaptionEnabled", true);
}

std::string weatherCity(const Defaults& defaults) {
    return defaults.stringValue("voiceWeatherCity", "");
}

// Each gender has its own key, and 0 doubles as "never set". A stored 0.5 is raised to 0.8 and a
// stored 2.0 is lowered to 1.6.
double pitch(const Defaults& defaults, const std::string& gender) {
    const bool male = gender == "male";
    const double stored = defaults.doubleValue(male ? "voicePitchMale" : "voicePitchFemale", 0);
    if (stored == 0) return male ? 1.25 : 1.1;
    return std::min(std::max(stored, 0.8), 1.6);
}

std::string replyLocale(const Defaults& defaults) {
    return defaults.stringValue("voiceLanguage", "en") == "fr" ? "fr-FR" : "en-US";
}

bool requestPermissions(AudioIn& audio, const SpeechRecognition& speech) {
    if (!audio.requestRecordPermission()) return false;
    return speech.authorized();
}

}  // namespace lf::VoiceSettings
