#pragma once
// The desktop's alert sound, played when the user asks for something that cannot be done.
// A seam: tests count beeps instead of hearing them. GUI thread.

#include <memory>

namespace norvale::platform {

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

// The bell of the application's display (QApplication::beep).
std::unique_ptr<Beeper> makeSystemBeeper();

class FakeBeeper final : public Beeper {
public:
    void beep() override { ++m_count; }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

}  // namespace norvale::platform
