#include "export/BiquadCascade.h"

#include <cassert>
#include <cmath>

namespace norvale {

namespace {

// A fixed number of sections run per sample, so every section's coefficients and history stay
// in registers and intermediate values keep double precision whatever the sample type.
template <int N, class In, class Out>
void runFixed(const BiquadCascade::Section* c, const In* input, Out* output, std::size_t n,
              double* state) {
    double x1 = state[0], x2 = state[1];
    double y1[N], y2[N];
    for (int s = 0; s < N; ++s) {
        y1[s] = state[2 + 2 * s];
        y2[s] = state[3 + 2 * s];
    }
    for (std::size_t i = 0; i < n; ++i) {
        double x = input[i];
        double in1 = x1, in2 = x2;
        x2 = x1;
        x1 = x;
        for (int s = 0; s < N; ++s) {
            const double y = c[s].b0 * x + c[s].b1 * in1 + c[s].b2 * in2 - c[s].a1 * y1[s] - c[s].a2 * y2[s];
            // The next section's input history is this section's output history.
            in1 = y1[s];
            in2 = y2[s];
            y2[s] = y1[s];
            y1[s] = y;
            x = y;
        }
        output[i] = static_cast<Out>(x);
    }
    state[0] = x1;
    state[1] = x2;
    for (int s = 0; s < N; ++s) {
        state[2 + 2 * s] = y1[s];
        state[3 + 2 * s] = y2[s];
    }
}

// Any other number of sections: the same recursion with the history kept in `state`.
template <class In, class Out>
void runAny(const std::vector<BiquadCascade::Section>& sections, const In* input, Out* output,
            std::size_t n, double* state) {
    for (std::size_t i = 0; i < n; ++i) {
        double x = input[i];
        double in1 = state[0], in2 = state[1];
        state[1] = state[0];
        state[0] = x;
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const BiquadCascade::Section& c = sections[s];
            double* ys = state + 2 + 2 * s;
            const double y = c.b0 * x + c.b1 * in1 + c.b2 * in2 - c.a1 * ys[0] - c.a2 * ys[1];
            in1 = ys[0];
            in2 = ys[1];
            ys[1] = ys[0];
            ys[0] = y;
            x = y;
        }
        output[i] = static_cast<Out>(x);
    }
}

template <class In, class Out>
void runSections(const std::vector<BiquadCascade::Section>& sections, const In* input, Out* output,
                 std::size_t n, double* state) {
    switch (sections.size()) {
    case 1: runFixed<1>(sections.data(), input, output, n, state); break;
    case 2: runFixed<2>(sections.data(), input, output, n, state); break;
    default: runAny(sections, input, output, n, state); break;
    }
}

}  // namespace

std::vector<BiquadCascade::Section> BiquadCascade::kWeighting(double fs) {
    // High shelf (+4 dB above ~1.7 kHz), modelling the head's acoustic effect.
    Section shelf;
    {
        const double k = std::tan(5284.078578647628 / fs);
        const double q = 0.7071752369554196;
        const double vh = 1.5848647011308556;
        const double vb = 1.2587209302325617;
        const double a0 = 1 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2 * (k * k - 1) / a0;
        shelf.a2 = (1 - k / q + k * k) / a0;
    }
    // High pass near 38 Hz; its numerator is left unnormalised, as the reference tables give it.
    Section highPass;
    {
        const double k = std::tan(119.8061151453059 / fs);
        const double q = 0.5003270373238773;
        const double d = 1 + k / q + k * k;
        highPass.b0 = 1;
        highPass.b1 = -2;
        highPass.b2 = 1;
        highPass.a1 = 2 * (k * k - 1) / d;
        highPass.a2 = (1 - k / q + k * k) / d;
    }
    return {shelf, highPass};
}

BiquadCascade::Section BiquadCascade::butterworthHighPass(double cutoffHz, double fs) {
    // Bilinear transform of 1 / (s² + √2·s + 1), prewarped so the −3 dB point lands on the cutoff.
    const double k = std::tan(M_PI * cutoffHz / fs);
    const double q = M_SQRT1_2;
    const double a0 = 1 + k / q + k * k;
    Section s;
    s.b0 = 1 / a0;
    s.b1 = -2 / a0;
    s.b2 = 1 / a0;
    s.a1 = 2 * (k * k - 1) / a0;
    s.a2 = (1 - k / q + k * k) / a0;
    return s;
}

BiquadCascade::BiquadCascade(std::vector<Section> sections) : m_sections(std::move(sections)) {
    m_hasSetup = true;
    for (const Section& s : m_sections) {
        for (double v : {s.b0, s.b1, s.b2, s.a1, s.a2}) m_hasSetup = m_hasSetup && std::isfinite(v);
    }
}

void BiquadCascade::run(std::span<const double> input, std::span<double> output,
                        std::span<double> state) const {
    assert(output.size() >= input.size() && state.size() >= stateLength());
    if (!m_hasSetup) return;
    runSections(m_sections, input.data(), output.data(), input.size(), state.data());
}

void BiquadCascade::run(std::span<const float> input, std::span<float> output,
                        std::span<double> state) const {
    assert(output.size() >= input.size() && state.size() >= stateLength());
    if (!m_hasSetup) return;
    runSections(m_sections, input.data(), output.data(), input.size(), state.data());
}

}  // namespace norvale
