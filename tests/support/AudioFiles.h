#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace lf::test {

enum class AudioFileKind { wav, aiff, mp3 };

// Writes a short sine tone (mono, 22.05 kHz) in the given format; false when the encoder is missing.
bool writeTone(const std::filesystem::path& path, AudioFileKind kind, double seconds = 0.2, double hz = 440);

// Writes interleaved float samples as a 16-bit WAV file.
bool writeWav(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples);

// Speaks the text into a WAV file with espeak-ng (an American female voice, which pocketsphinx's model hears best,
// at 140 words a minute); false when espeak-ng is missing or fails.
bool speakToWav(const std::filesystem::path& path, const std::string& text);

}  // namespace lf::test
