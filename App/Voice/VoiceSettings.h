#pragma once
#include <string>

namespace lf {

class AudioIn;
class Defaults;
class SpeechRecognition;

// The voice feature's preferences ("voiceEnabled", "voiceListenLanguage", "voiceLanguage", "voiceSpeakEnabled", ...)
// and the accessors several parts share, each with the default every reader uses when the key was never written.
namespace VoiceSettings {

bool speakEnabled(const Defaults& defaults);
bool captionEnabled(const Defaults& defaults);
std::string weatherCity(const Defaults& defaults);
// The system voice's pitch multiplier: "voicePitchMale" only for exactly "male"; 0 or absent gives the default
// (1.25 male, 1.1 female), anything else is kept within 0.8 … 1.6.
double pitch(const Defaults& defaults, const std::string& gender);
// "fr-FR" when "voiceLanguage" is exactly "fr", else "en-US".
std::string replyLocale(const Defaults& defaults);
// The microphone first; speech recognition only when the microphone is allowed.
bool requestPermissions(AudioIn& audio, const SpeechRecognition& speech);

}  // namespace VoiceSettings

}  // namespace lf
