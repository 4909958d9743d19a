/*
 * Finds words in the microphone transcript that are really the speakers' sound picked up again, by
 * comparing loudness in 20 ms windows. Levels of both channels go into analyze, which estimates
 * delay and gain; echoWords then tests each word's windows against the echo those predict, and
 * removing drops the flagged words. Nothing is kept between calls, and both level lists must start
 * at the same moment, since windows are matched by index.
 */
#include "App/Notes/NoteEcho.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lf::NoteEcho {

std::vector<float> levels(const std::vector<float>& samples, double sampleRate) {
    // At 16,000 Hz a window is 320 samples; a rate below 50 Hz gives 0, which would stop the loop
    // below from advancing.
    const auto w = static_cast<size_t>(std::floor(sampleRate * 0.02));
    if (w < 1 || samples.empty()) return {};
    std::vector<float> out;
    out.reserve(samples.size() / w + 1);
    for (size_t s = 0; s < samples.size(); s += w) {
        const size_t e = std::min(s + w, samples.size());
        double sum = 0;
        for (size_t i = s; i < e; ++i) sum += double(samples[i]) * samples[i];
        out.push_back(static_cast<float>(std::sqrt(sum / double(e - s))));
    }
    return out;
}

float percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The index is truncated, not interpolated: p = 0.1 over 50 values gives trunc(4.9) = 4, the
    // fifth smallest.
    const double raw = std::trunc(p * double(values.size() - 1));
    const auto i = static_cast<long long>(std::clamp(raw, 0.0, double(values.size() - 1)));
    return values[static_cast<size_t>(i)];
}

std::optional<Analysis> analyze(const std::vector<float>& mic, const std::vector<float>& sys) {
    if (mic.empty() || sys.empty()) return std::nullopt;
    const float threshold = std::max(4 * percentile(sys, 0.1), 0.004f);
    std::vector<long long> active;
    for (size_t i = 0; i < sys.size(); ++i)
        if (sys[i] > threshold) active.push_back(static_cast<long long>(i));
    // Under 50 loud windows, one second of sound, a delay can't be told from chance.
    if (active.size() < 50) return std::nullopt;
    const float micFloor = percentile(mic, 0.1);
    const auto micCount = static_cast<long long>(mic.size());

    double best = -std::numeric_limits<double>::infinity();
    int lag = 0;
    // Tries delays from -100 ms to +500 ms and keeps the one with the highest Pearson correlation;
    // on a tie the smallest d stays.
    for (int d = -5; d <= 25; ++d) {
        std::vector<std::pair<double, double>> pairs;
        for (long long i : active)
            if (i + d >= 0 && i + d < micCount) pairs.emplace_back(sys[size_t(i)], mic[size_t(i + d)]);
        if (pairs.size() < 50) continue;
        double mx = 0, my = 0;
        for (auto [x, y] : pairs) mx += x, my += y;
        mx /= double(pairs.size());
        my /= double(pairs.size());
        double sxy = 0, sxx = 0, syy = 0;
        for (auto [x, y] : pairs) {
            sxy += (x - mx) * (y - my);
            sxx += (x - mx) * (x - mx);
            syy += (y - my) * (y - my);
        }
        const double score = (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
        if (score > best) {
            best = score;
            lag = d;
        }
    }
    std::vector<float> ratios;
    for (long long i : active)
        if (i + lag >= 0 && i + lag < micCount) ratios.push_back(mic[size_t(i + lag)] / sys[size_t(i)]);
    if (ratios.size() < 50) return std::nullopt;
    // A percentile below the median keeps windows where the user talked over the output from
    // raising the gain.
    return Analysis{lag, percentile(ratios, 0.35), threshold, micFloor, mic, sys};
}

std::vector<bool> echoWords(const std::vector<TimedWord>& words, const Analysis& a) {
    std::vector<bool> flags;
    flags.reserve(words.size());
    const auto micCount = static_cast<long long>(a.mic.size());
    const auto sysCount = static_cast<long long>(a.sys.size());
    for (const auto& w : words) {
        // A word from 1.05 to 1.29 s covers windows 50 to 67, so 18 in all.
        const long long lo = std::max(static_cast<long long>(std::floor((w.start - 0.04) / 0.02)), 0LL);
        const long long hi = std::max(static_cast<long long>(std::ceil((w.end + 0.04) / 0.02)), lo);
        long long active = 0, echo = 0;
        for (long long k = lo; k <= hi; ++k) {
            const long long j = k - a.lag;
            if (!(k < micCount && j >= 0 && j < sysCount)) continue;
            const float s = a.sys[size_t(j)];
            if (s > a.threshold) {
                ++active;
                if (a.mic[size_t(k)] <= 2 * a.micFloor + 3 * a.gain * s) ++echo;
            }
        }
        // Of 18 windows at least 9 must be active, and of 9 active ones 6 must be echo. The second
        // test also keeps words over silence, where 0 >= 0 holds.
        flags.push_back(double(echo) >= 0.6 * double(active) && 2 * active >= hi - lo + 1);
    }
    if (words.size() < 3) return flags;
    // Changes flags in place, so a corrected flag counts for the next triple.
    for (size_t i = 0; i + 2 < words.size(); ++i) {
        if (flags[i] == flags[i + 2] && flags[i + 1] != flags[i] && words[i + 1].start - words[i].end < 0.6 &&
            words[i + 2].start - words[i + 1].end < 0.6)
            flags[i + 1] = flags[i];
    }
    return flags;
}

Removal removing(const std::vector<TimedWord>& words, const std::vector<float>& micLevels,
                 const std::vector<float>& sysLevels) {
    auto analysis = analyze(micLevels, sysLevels);
    if (!analysis) return {words, 0};
    const auto flags = echoWords(words, *analysis);
    Removal r;
    for (size_t i = 0; i < words.size(); ++i) {
        if (flags[i])
            ++r.removed;
        else
            r.words.push_back(words[i]);
    }
    return r;
}

}  // namespace lf::NoteEcho
