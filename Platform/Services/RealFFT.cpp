/*
 * Runs a real-input FFT through FFTW and repacks its n/2 + 1 bins into n/2 split-complex values.
 * make() allocates the buffers and the plan, and forward() reuses them, so two calls on one object
 * would overwrite each other's data. Making and destroying plans take one process-wide lock;
 * execution takes none.
 */
#include "Platform/Services/RealFFT.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace lf {

namespace {
// FFTW's planner is not thread-safe; execution of a made plan is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

struct RealFFT::Impl {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    ~Impl() {
        std::lock_guard lock(plannerMutex());
        if (plan) fftwf_destroy_plan(plan);
        if (in) fftwf_free(in);
        if (out) fftwf_free(out);
    }
};

RealFFT::RealFFT(std::unique_ptr<Impl> impl, size_t n) : impl_(std::move(impl)), n_(n) {}
RealFFT::~RealFFT() = default;

std::unique_ptr<RealFFT> RealFFT::make(int log2n) {
    if (log2n < 1 || log2n > 20) return nullptr;
    const size_t n = size_t(1) << log2n;
    auto impl = std::make_unique<Impl>();
    // Declared after impl so that it is released first: on a failed return ~Impl locks the same
    // non-recursive mutex and would otherwise deadlock.
    std::lock_guard lock(plannerMutex());
    impl->in = fftwf_alloc_real(n);
    impl->out = fftwf_alloc_complex(n / 2 + 1);
    if (!impl->in || !impl->out) return nullptr;
    // ESTIMATE: planning must not run trial transforms (or take seconds) at start-up.
    impl->plan = fftwf_plan_dft_r2c_1d(int(n), impl->in, impl->out, FFTW_ESTIMATE);
    if (!impl->plan) return nullptr;
    return std::unique_ptr<RealFFT>(new RealFFT(std::move(impl), n));
}

void RealFFT::forward(const float* input, float* real, float* imag) {
    std::copy(input, input + n_, impl_->in);
    fftwf_execute(impl_->plan);
    const size_t half = n_ / 2;
    const fftwf_complex* out = impl_->out;
    // Bins 0 and n/2 of a real signal have no imaginary part, so both fit in slot 0. Eight samples
    // of 1 give out[0] = 8 and real[0] = 16.
    real[0] = 2 * out[0][0];
    imag[0] = 2 * out[half][0];
    for (size_t k = 1; k < half; ++k) {
        real[k] = 2 * out[k][0];
        imag[k] = 2 * out[k][1];
    }
}

// n = 4 gives 0, 0.5, 1, 0.5; the closing 0 belongs to the next period.
void hannWindow(float* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(i) / double(n))));
}

}  // namespace lf
