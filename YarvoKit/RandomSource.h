#pragma once
#include <cstdint>
#include <random>

namespace lf {

// Uniform random numbers for animation; injectable so that tests can seed or script them.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // A uniform double in [0, 1).
    virtual double next() = 0;
    // A uniform double between a and b.
    double uniform(double a, double b) { return a + (b - a) * next(); }
    // True with probability p.
    bool chance(double p) { return next() < p; }
};

// A Mersenne Twister; the same seed gives the same sequence.
class SeededRandom final : public RandomSource {
  public:
    explicit SeededRandom(uint64_t seed) : gen_(seed) {}
    // Seeded from the system's entropy source.
    SeededRandom() : gen_(std::random_device{}()) {}
    double next() override { return std::generate_canonical<double, 53>(gen_); }

  private:
    std::mt19937_64 gen_;
};

}  // namespace lf
