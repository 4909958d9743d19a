#pragma once
#include <filesystem>

namespace lf::test {

enum class AudioFileKind { wav, aiff, mp3 };

// Writes a short sine tone (mono, 22.05 kHz) in the given format; false when the encoder is missing.
bool writeTone(const std::filesystem::path& path, AudioFileKind kind, double seconds = 0.2, double hz = 440);

}  // namespace lf::test
