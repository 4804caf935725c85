#include "platform/x11/X11ClickWatch.h"

#include "platform/core/SerialQueue.h"
#include "platform/x11/RawButtonPresses.h"
#include "platform/x11/XcbConnection.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

namespace norvale::platform {

struct X11ClickWatch::Private {
    std::unique_ptr<XcbConnection> connection;
    uint8_t opcode = 0;
    Handler onClick;
    std::unique_ptr<QSocketNotifier> notifier;

    void readEvents() {
        NORVALE_ASSERT_MAIN_THREAD();
        xcb_connection_t* c = connection->get();
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            const std::optional<uint32_t> button = rawButtonPress(event.get(), opcode);
            if (!button || !isClickButton(*button)) continue;
            auto pointer = xcbReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, connection->root()));
            onClick(pointer ? pointer->child : 0);
        }
        if (connection->hasError()) notifier->setEnabled(false);   // the server went away
    }
};

std::unique_ptr<X11ClickWatch> X11ClickWatch::open(Handler onClick) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto d = std::make_unique<Private>();
    d->connection = XcbConnection::open();
    if (!d->connection) return nullptr;
    const std::optional<uint8_t> opcode = xinput2Opcode(d->connection->get());
    if (!opcode) return nullptr;
    d->opcode = *opcode;
    d->onClick = std::move(onClick);
    selectRawButtonPresses(d->connection->get(), d->connection->root(), true);
    d->notifier = std::make_unique<QSocketNotifier>(d->connection->fileDescriptor(), QSocketNotifier::Read);
    Private* p = d.get();
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [p] { p->readEvents(); });
    return std::unique_ptr<X11ClickWatch>(new X11ClickWatch(std::move(d)));
}

X11ClickWatch::X11ClickWatch(std::unique_ptr<Private> p) : d(std::move(p)) {}

X11ClickWatch::~X11ClickWatch() {
    d->notifier.reset();
    // Closing the connection drops its selection with it.
}

}  // namespace norvale::platform
