/*
 * Builds the English texts a region is described and acted on with, by switching on its kind. The
 * description joins a prefix for the kind to the start and end of the range as clock times. Both
 * methods read the region alone and keep nothing.
 */
#include "editor/TimelineRegion.h"
#include "session/Formatters.h"
#include "session/SpeedRange.h"

namespace norvale {

QString TimelineRegion::accessibilityDescription() const {
    QString prefix;
    // There is no default case, so a compiler can warn when a new type is left out. Each prefix
    // ends in a comma and a space because the times follow directly.
    switch (kind.type) {
    case Kind::Type::suggestedCut:
        prefix = kind.applied ? QStringLiteral("Off-Space section removed, ") : QStringLiteral("Off-Space section kept, ");
        break;
    case Kind::Type::speed:
        prefix = QStringLiteral("Sped up ") + SpeedRange::rateText(kind.rate) + QStringLiteral(", ");
        break;
    case Kind::Type::volume:
        prefix = QStringLiteral("Volume ") + formatPercent(kind.gain) + QStringLiteral(", ");
        break;
    case Kind::Type::trimmedStart:
        prefix = QStringLiteral("Trimmed start, ");
        break;
    case Kind::Type::trimmedEnd:
        prefix = QStringLiteral("Trimmed end, ");
        break;
    case Kind::Type::cut:
        prefix = QStringLiteral("Cut, ");
        break;
    }
    // A start or end that is not numeric is spoken as time zero, so formatClock is not handed its
    // seconds.
    const double start = range.start.isNumeric() ? range.start.seconds() : 0;
    const double end = range.end().isNumeric() ? range.end().seconds() : 0;
    return prefix + formatClock(start, false) + QStringLiteral(" to ") + formatClock(end, false);
}

QString TimelineRegion::actionTitle() const {
    switch (kind.type) {
    case Kind::Type::suggestedCut:
        // The title names the opposite of the present state: an applied suggestion can be
        // restored, a kept one can be cut.
        return kind.applied ? QStringLiteral("Restore") : QStringLiteral("Cut");
    case Kind::Type::speed:
        return QStringLiteral("Normal Speed");
    case Kind::Type::volume:
        return QStringLiteral("Reset volume");
    case Kind::Type::trimmedStart:
    case Kind::Type::trimmedEnd:
    case Kind::Type::cut:
        return QStringLiteral("Restore");
    }
    return {};
}

}  // namespace norvale
