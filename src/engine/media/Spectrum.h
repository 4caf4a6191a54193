#pragma once
#include <memory>
#include <vector>

namespace engine::media {

// Window functions of a spectrum read; the values are what scripts pass.
enum class FFTWindow {
    eRectangular = 0,
    eTriangle = 1,
    eHamming = 2,
    eHanning = 3,
    eBlackman = 4,
    eBlackmanHarris = 5,
};
constexpr int kFFTWindowCount = 6;
const char* FFTWindowName(FFTWindow window);

// The spectrum of a block of samples, in bands: for N bands the block holds 2N samples, is
// multiplied by the window, transformed (a real FFT of 2N points, KissFFT) and band k gets the
// magnitude of frequency k * rate / (2N), scaled by 2 / (sum of the window) so that a sine of
// amplitude A whose frequency lies on a band's centre reads A in that band, for every window.
// N is a power of two from 64 to 8192. One analyzer keeps the plan and windows of the sizes it
// has seen; not for use by two threads at once.
class SpectrumAnalyzer {
public:
    static constexpr int kMinBands = 64;
    static constexpr int kMaxBands = 8192;
    static bool IsValidBandCount(int bands) {
        return bands >= kMinBands && bands <= kMaxBands && (bands & (bands - 1)) == 0;
    }
    // The window's weights for a block of n samples (the symmetric forms).
    static std::vector<float> WindowWeights(FFTWindow window, int n);

    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // block: 2 * bands samples; out: bands levels. bands must be valid.
    void Analyze(const float* block, int bands, FFTWindow window, float* out);

private:
    struct Plan;
    std::vector<std::unique_ptr<Plan>> m_plans;
};

}  // namespace engine::media
