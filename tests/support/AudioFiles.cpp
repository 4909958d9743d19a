#include "support/AudioFiles.h"

#include <sndfile.h>

#include <cmath>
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
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> samples(static_cast<size_t>(seconds * info.samplerate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / info.samplerate));
    const bool ok = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    return sf_close(file) == 0 && ok;
}

}  // namespace lf::test
