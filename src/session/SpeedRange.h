#pragma once
// A stretch of the recording played at another speed, and the two texts of a speed factor.

#include "platform/core/TimeRange.h"
#include "session/TimeRangeHash.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace norvale {

struct SpeedRange {
    platform::TimeRange range;   // source time
    double rate = 1;             // playback factor; lists built by EditDecisionList keep 1.01 ... 5

    // "1.5×": up to two fraction digits in `locale` (the user's locale by default).
    static QString rateText(double rate, const QLocale& locale = QLocale());
    // Reads "1.5", "1,5", "2x", "2X" or "2×" the same under every locale; the whole text must be
    // one number, which is rounded to hundredths and must lie from 1 to 5.
    static std::optional<double> parseRate(const QString& text);

    friend bool operator==(const SpeedRange&, const SpeedRange&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::SpeedRange> {
    size_t operator()(const norvale::SpeedRange& s) const {
        return norvale::detail::hashCombine(norvale::detail::hashTimeRange(s.range), norvale::detail::hashDouble(s.rate));
    }
};
