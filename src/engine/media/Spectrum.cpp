/*
 * Turns a block of samples into band levels with a windowed real FFT. Analyze looks up the plan
 * for the band count, or builds one, fills in the window's weights and scale on their first use,
 * then weights, transforms and scales the block. Plans stay until the analyzer goes, so repeated
 * reads of one size allocate nothing more once their window is built.
 */
#include "engine/media/Spectrum.h"

#include <cmath>
#include <numbers>

#include <kiss_fftr.h>

namespace engine::media {

const char* FFTWindowName(FFTWindow window) {
    switch (window) {
        case FFTWindow::eRectangular: return "Rectangular";
        case FFTWindow::eTriangle: return "Triangle";
        case FFTWindow::eHamming: return "Hamming";
        case FFTWindow::eHanning: return "Hanning";
        case FFTWindow::eBlackman: return "Blackman";
        case FFTWindow::eBlackmanHarris: return "BlackmanHarris";
    }
    return "?";
}

std::vector<float> SpectrumAnalyzer::WindowWeights(FFTWindow window, int n) {
    std::vector<float> w(static_cast<size_t>(n), 1.0f);
    // A block of one sample would divide by zero below, so it keeps the weight 1.
    if (n < 2) return w;
    const double m = n - 1;
    const double tau = 2 * std::numbers::pi;
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 puts both ends of the block on the window's edges: for n = 5 the
        // triangle gives 0, 0.5, 1, 0.5, 0.
        const double x = i / m;  // 0 .. 1 across the block
        double v = 1;
        switch (window) {
            case FFTWindow::eRectangular: v = 1; break;
            case FFTWindow::eTriangle: v = 1 - std::fabs(2 * x - 1); break;
            case FFTWindow::eHamming: v = 0.54 - 0.46 * std::cos(tau * x); break;
            case FFTWindow::eHanning: v = 0.5 - 0.5 * std::cos(tau * x); break;
            case FFTWindow::eBlackman: v = 0.42 - 0.5 * std::cos(tau * x) + 0.08 * std::cos(2 * tau * x); break;
            case FFTWindow::eBlackmanHarris:
                v = 0.35875 - 0.48829 * std::cos(tau * x) + 0.14128 * std::cos(2 * tau * x) -
                    0.01168 * std::cos(3 * tau * x);
                break;
        }
        w[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return w;
}

// The working memory for one band count. The block and bins are overwritten by each Analyze call.
struct SpectrumAnalyzer::Plan {
    int bands = 0;
    kiss_fftr_cfg cfg = nullptr;
    std::vector<float> windows[kFFTWindowCount];  // built on first use
    float scale[kFFTWindowCount] = {};
    std::vector<float> block;
    std::vector<kiss_fft_cpx> bins;
    ~Plan() { kiss_fftr_free(cfg); }
};

// Defined here, where Plan is complete, because the unique_ptr members need its destructor.
SpectrumAnalyzer::SpectrumAnalyzer() = default;
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::Analyze(const float* samples, int bands, FFTWindow window, float* out) {
    Plan* plan = nullptr;
    for (auto& p : m_plans)
        if (p->bands == bands) plan = p.get();
    if (!plan) {
        auto p = std::make_unique<Plan>();
        p->bands = bands;
        p->cfg = kiss_fftr_alloc(2 * bands, 0, nullptr, nullptr);
        p->block.resize(static_cast<size_t>(2 * bands));
        // A real FFT of 2N points gives N + 1 bins; the last, at half the sample rate, needs room
        // but is not put out.
        p->bins.resize(static_cast<size_t>(bands + 1));
        plan = p.get();
        m_plans.push_back(std::move(p));
    }
    const int wi = static_cast<int>(window);
    auto& weights = plan->windows[wi];
    if (weights.empty()) {
        weights = WindowWeights(window, 2 * bands);
        double sum = 0;
        for (float v : weights) sum += v;
        // A rectangular window of 128 samples sums to 128, so the scale is 1/64. A sine of
        // amplitude 1 on a band's centre has magnitude 64 there and reads 1.
        plan->scale[wi] = static_cast<float>(2.0 / sum);
    }
    const int n = 2 * bands;
    for (int i = 0; i < n; ++i) plan->block[static_cast<size_t>(i)] = samples[i] * weights[static_cast<size_t>(i)];
    kiss_fftr(plan->cfg, plan->block.data(), plan->bins.data());
    const float scale = plan->scale[wi];
    for (int k = 0; k < bands; ++k) {
        const kiss_fft_cpx c = plan->bins[static_cast<size_t>(k)];
        out[k] = std::sqrt(c.r * c.r + c.i * c.i) * scale;
    }
}

}  // namespace engine::media
