#pragma once
// Haptic feedback of the pointing device: a short tap when a drag crosses a level or snaps into
// place. Linux desktops have no such feedback, so the system's does nothing; the seam lets tests
// count the taps a gesture asks for. GUI thread.

#include <memory>
#include <vector>

namespace norvale::platform {

class Haptics {
public:
    enum class Pattern { generic, alignment, levelChange };

    virtual ~Haptics() = default;
    // Plays `pattern` at once.
    virtual void perform(Pattern pattern) = 0;
};

// The desktop's feedback: none on Linux.
std::unique_ptr<Haptics> makeSystemHaptics();

class FakeHaptics final : public Haptics {
public:
    void perform(Pattern pattern) override { m_performed.push_back(pattern); }
    const std::vector<Pattern>& performed() const { return m_performed; }
    int count(Pattern pattern) const {
        int n = 0;
        for (Pattern p : m_performed) n += p == pattern ? 1 : 0;
        return n;
    }
    void clear() { m_performed.clear(); }

private:
    std::vector<Pattern> m_performed;
};

}  // namespace norvale::platform
