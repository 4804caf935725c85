#pragma once
// A cascade of second-order IIR sections run in double precision, direct form I. The
// coefficients are fixed at creation, so one cascade can be shared by any number of filters
// (analyzer copies, the channels of a unit); each caller keeps its own state.

#include <cstddef>
#include <span>
#include <vector>

namespace norvale {

class BiquadCascade {
public:
    // One normalised section: y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
    struct Section {
        double b0 = 1;
        double b1 = 0;
        double b2 = 0;
        double a1 = 0;
        double a2 = 0;
        friend bool operator==(const Section&, const Section&) = default;
    };

    // The two K-weighting sections (high shelf, then high pass) designed for `sampleRateHz`.
    static std::vector<Section> kWeighting(double sampleRateHz);
    // A second-order Butterworth high pass at `cutoffHz`.
    static Section butterworthHighPass(double cutoffHz, double sampleRateHz);

    explicit BiquadCascade(std::vector<Section> sections);

    const std::vector<Section>& sections() const { return m_sections; }
    // False when a coefficient is not finite (a sample rate of 0, say): such a cascade cannot
    // filter, and callers use the signal unfiltered.
    bool hasSetup() const { return m_hasSetup; }
    // Values of filter state a caller keeps between runs: x[n−1], x[n−2] of the input, then
    // y[n−1], y[n−2] of every section's output.
    std::size_t stateLength() const { return 2 * m_sections.size() + 2; }

    // Filters `input` into `output` (same length; they may be the same memory), carrying
    // `state` (stateLength() values) across calls. Does nothing without a setup.
    void run(std::span<const double> input, std::span<double> output, std::span<double> state) const;
    void run(std::span<const float> input, std::span<float> output, std::span<double> state) const;

private:
    std::vector<Section> m_sections;
    bool m_hasSetup = false;
};

}  // namespace norvale
