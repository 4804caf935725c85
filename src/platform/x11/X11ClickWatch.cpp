/*
 * Turns raw presses into handler calls. open() builds the shared state, selects the presses and
 * ties a socket notifier to readEvents(), which drains the connection on the GUI thread. The
 * destructor only stops the reading; the state itself goes with its last reference, which a
 * running slot may hold.
 */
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
    // Declared after the connection, so it is destroyed first, while its descriptor is still open.
    std::unique_ptr<QSocketNotifier> notifier;
    bool stopped = false;   // the owner went away; GUI thread only

    void readEvents() {
        NORVALE_ASSERT_MAIN_THREAD();
        xcb_connection_t* c = connection->get();
        // Runs until the queue is empty, since the pointer query can pull more events off the
        // socket and the notifier would not fire for those. The flag is tested again after each
        // handler.
        while (!stopped) {
            XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)};
            if (!event) break;
            const std::optional<uint32_t> button = rawButtonPress(event.get(), opcode);
            if (!button || !isClickButton(*button)) continue;
            auto pointer = xcbReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, connection->root()));
            onClick(pointer ? pointer->child : 0);
        }
        // A closed socket stays readable, so the notifier would fire without end.
        if (!stopped && connection->hasError()) notifier->setEnabled(false);   // the server went away
    }
};

std::unique_ptr<X11ClickWatch> X11ClickWatch::open(Handler onClick) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto d = std::make_shared<Private>();
    d->connection = XcbConnection::open();
    if (!d->connection) return nullptr;
    const std::optional<uint8_t> opcode = xinput2Opcode(d->connection->get());
    if (!opcode) return nullptr;
    d->opcode = *opcode;
    d->onClick = std::move(onClick);
    selectRawButtonPresses(d->connection->get(), d->connection->root(), true);
    d->notifier = std::make_unique<QSocketNotifier>(d->connection->fileDescriptor(), QSocketNotifier::Read);
    // A strong reference here would form a cycle: the state owns the notifier, whose connection
    // owns the lambda.
    std::weak_ptr<Private> weak = d;
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [weak] {
        if (auto p = weak.lock()) p->readEvents();   // keeps it alive while a handler runs
    });
    return std::unique_ptr<X11ClickWatch>(new X11ClickWatch(std::move(d)));
}

X11ClickWatch::X11ClickWatch(std::shared_ptr<Private> p) : d(std::move(p)) {}

X11ClickWatch::~X11ClickWatch() {
    // Closing the connection (with the last reference) drops its selection with it.
    d->stopped = true;
    d->notifier->setEnabled(false);
}

}  // namespace norvale::platform
