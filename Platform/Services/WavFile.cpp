/*
 * Writes mono 16-bit WAV files and reads sound files back as mono floats, both through libsndfile.
 * The handle is held as a void pointer, which keeps the library's header out of the class
 * declarations, and is cast back at each use. Each object owns its handle and closes it when
 * destroyed.
 */
#include "Platform/Services/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>

namespace lf {

std::unique_ptr<WavWriter> WavWriter::create(const std::filesystem::path& path, int sampleRate, std::string* error) {
    // The mode applies only to a file that open creates; the fchmod below gives an existing file
    // the same private mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "open " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    ::fchmod(fd, 0600);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_TRUE makes the library own the descriptor, so sf_close also closes it.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        // There is no handle to ask after a failed open, so a null one fetches the library's last
        // open error.
        if (error) *error = "wav " + path.string() + ": " + sf_strerror(nullptr);
        ::close(fd);
        return nullptr;
    }
    // Floats beyond ±1 are clipped instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<WavWriter>(new WavWriter(file));
}

WavWriter::~WavWriter() { close(); }

bool WavWriter::write(const float* samples, size_t count) {
    if (!file_) return false;
    auto* file = static_cast<SNDFILE*>(file_);
    // With one channel a frame is one sample, so the counts compare directly. A partial write
    // counts as failure.
    return sf_writef_float(file, samples, static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count);
}

void WavWriter::close() {
    if (!file_) return;
    sf_close(static_cast<SNDFILE*>(file_));
    // Makes a second close, such as the destructor's, do nothing.
    file_ = nullptr;
}

std::unique_ptr<WavReader> WavReader::open(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return nullptr;
    }
    return std::unique_ptr<WavReader>(new WavReader(file, info.samplerate, info.channels, info.frames));
}

WavReader::~WavReader() { sf_close(static_cast<SNDFILE*>(file_)); }

size_t WavReader::read(std::vector<float>& out, size_t frames) {
    interleaved_.resize(frames * static_cast<size_t>(channels_));
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(file_), interleaved_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) return 0;
    for (sf_count_t f = 0; f < got; ++f) {
        float sum = 0;
        for (int c = 0; c < channels_; ++c) sum += interleaved_[static_cast<size_t>(f * channels_ + c)];
        // Averaging keeps the mix within the range of its channels: 0.5 and -0.1 give 0.2.
        out.push_back(sum / static_cast<float>(channels_));
    }
    return static_cast<size_t>(got);
}

}  // namespace lf
