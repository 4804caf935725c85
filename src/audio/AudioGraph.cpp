/*
 * Names an input route; anything but tap reads "sinkNode".
 */
#include "audio/AudioGraph.h"

namespace norvale {

QString toText(InputRoute route) { return route == InputRoute::tap ? QStringLiteral("tap") : QStringLiteral("sinkNode"); }

}  // namespace norvale
