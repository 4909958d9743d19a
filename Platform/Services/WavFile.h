#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

// A mono 16-bit PCM WAV file written from float samples (libsndfile). The header is brought up to date after every
// write, so the file reads as a whole WAV file at any moment, also when the process dies while recording. The file
// is created private (0600), replacing any file at the path. One thread at a time.
class WavWriter {
  public:
    // Nothing, with the reason in `error`, when the file cannot be created.
    static std::unique_ptr<WavWriter> create(const std::filesystem::path& path, int sampleRate,
                                             std::string* error = nullptr);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False when the write failed (the samples are missing from the file).
    bool write(const float* samples, size_t count);
    // Finishes the file; later writes fail.
    void close();
    bool isOpen() const { return file_ != nullptr; }

  private:
    explicit WavWriter(void* file) : file_(file) {}
    void* file_;
};

// A sound file read in blocks as mono float samples (channels averaged), at the file's own rate.
class WavReader {
  public:
    static std::unique_ptr<WavReader> open(const std::filesystem::path& path);
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    double sampleRate() const { return rate_; }
    long long frames() const { return frames_; }
    // Appends up to `frames` samples to `out`; 0 at the end or on a read error.
    size_t read(std::vector<float>& out, size_t frames);

  private:
    WavReader(void* file, double rate, int channels, long long frames)
        : file_(file), rate_(rate), channels_(channels), frames_(frames) {}
    void* file_;
    double rate_;
    int channels_;
    long long frames_;
    std::vector<float> interleaved_;
};

}  // namespace lf
