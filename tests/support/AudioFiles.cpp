/*
 * Makes audio files for tests: two writers hand float samples to libsndfile, which converts them
 * to the file's format, and a third has espeak-ng speak a text. Failure is reported as false,
 * never thrown.
 */
#include "support/AudioFiles.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace lf::test {

bool writeTone(const std::filesystem::path& path, AudioFileKind kind, double seconds, double hz) {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    switch (kind) {
        case AudioFileKind::wav:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case AudioFileKind::aiff:
            info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
            break;
        case AudioFileKind::mp3:
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            break;
    }
    // Fails when the installed libsndfile cannot write the format, which for MP3 depends on how it
    // was built.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    // The default 0.2 s at 22050 Hz makes 4410 samples; a fraction is dropped.
    std::vector<float> samples(static_cast<size_t>(seconds * info.samplerate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / info.samplerate));
    const bool ok = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    // The close comes first in the condition so that it runs even after a short write.
    return sf_close(file) == 0 && ok;
}

bool writeWav(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    // One frame is a sample per channel, so channels must not be zero. Samples left over are not
    // written: five in stereo make two frames.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

bool speakToWav(const std::filesystem::path& path, const std::string& text) {
    // Through a child process, as a user's own speech would come from outside the app.
    std::string command = "espeak-ng -v en-us+f2 -s 140 -w '" + path.string() + "' '" + text + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(path);
}

}  // namespace lf::test
