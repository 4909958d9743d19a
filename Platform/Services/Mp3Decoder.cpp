/*
 * Feeds the whole MP3 buffer to libmpg123 at once, then reads float samples out in blocks until
 * the decoder wants more input or fails. The stream's format arrives during reading and sets the
 * clip's rate and channel count.
 */
#include "Platform/Services/Mp3Decoder.h"

#include <mpg123.h>

#include <mutex>
#include <vector>

namespace lf {

std::optional<AudioClip> decodeMp3(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    static std::once_flag init;
    // The library is initialised once per process, even when several threads decode at the same
    // time.
    std::call_once(init, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) return std::nullopt;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the default output formats, so that only the float ones added below can be chosen.
    mpg123_format_none(h);
    // Float output at whatever rate and channel count the stream has.
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    AudioClip clip;
    clip.source = "mp3";
    if (mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return std::nullopt;
    }
    std::vector<unsigned char> out(1 << 16);
    mpg123_feed(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(h, out.data(), out.size(), &done);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(h, &rate, &channels, &encoding);
            if (clip.sampleRate == 0) {
                clip.sampleRate = int(rate);
                clip.channels = channels;
            }
            // This result announces a format, so reading goes on for the samples.
            continue;
        }
        const auto* f = reinterpret_cast<const float*>(out.data());
        // done counts bytes, so 4096 bytes are 1024 floats.
        clip.samples.insert(clip.samples.end(), f, f + done / sizeof(float));
        if (result != MPG123_OK) break;  // needs more input (the end), or an error: what was decoded stays
    }
    mpg123_delete(h);
    if (clip.sampleRate <= 0 || clip.channels <= 0 || clip.samples.empty()) return std::nullopt;
    // Drops an incomplete last frame: 4411 stereo samples become 4410.
    clip.samples.resize(clip.samples.size() - clip.samples.size() % size_t(clip.channels));
    return clip;
}

}  // namespace lf
