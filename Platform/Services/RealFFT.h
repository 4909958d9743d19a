#pragma once
#include <cstddef>
#include <memory>

namespace lf {

// A forward FFT of 2^log2n real samples (FFTW, single precision), planned once. The result comes in the packed
// split-complex form that the level meter's arithmetic expects: n/2 complex values whose magnitudes are twice the
// plain DFT's (X[k] × 2 for k = 1 … n/2 − 1), with 2 × X[0] (the constant component) in real[0] and 2 × X[n/2]
// (the Nyquist bin) in imag[0].
class RealFFT {
  public:
    // Nothing when log2n is outside 1 … 20 or FFTW cannot plan it.
    static std::unique_ptr<RealFFT> make(int log2n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    size_t size() const { return n_; }
    // input: n samples; real, imag: n/2 values each. Allocates nothing; one thread at a time.
    void forward(const float* input, float* real, float* imag);

  private:
    struct Impl;
    RealFFT(std::unique_ptr<Impl> impl, size_t n);
    std::unique_ptr<Impl> impl_;
    size_t n_;
};

// The periodic Hann window of n values with peak 1: w[i] = 0.5 × (1 − cos(2π i / n)).
void hannWindow(float* out, size_t n);

}  // namespace lf
