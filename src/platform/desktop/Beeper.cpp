/*
 * Implements the Beeper interface by forwarding to QApplication; callers own the object and see
 * only the interface.
 */
#include "platform/desktop/Beeper.h"

#include <QApplication>

namespace norvale::platform {

namespace {

class SystemBeeper final : public Beeper {
public:
    void beep() override { QApplication::beep(); }
};

}  // namespace

std::unique_ptr<Beeper> makeSystemBeeper() { return std::make_unique<SystemBeeper>(); }

}  // namespace norvale::platform
