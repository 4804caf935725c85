#pragma once
// The texts of times, durations, byte counts, loudness values and percentages, shared by every
// view so that the same value always reads the same. Pure functions, callable from any thread;
// the locale-dependent ones take the locale and default to the process's current one.

#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"

#include <QLocale>
#include <QString>

#include <cstdint>

namespace norvale {

// "1:05", "01:05" with padded minutes, "1:00:00" from one hour on; capped at 99:59:59, and
// anything that is not a positive finite number reads as zero.
QString formatClock(double seconds, bool padMinutes);
// "1 hour, 2 minutes, 5 seconds": units of value zero left out, no fraction.
QString formatDurationUnits(double seconds, const QLocale& locale = QLocale());
// "1:05.3": the clock with the tenth of a second, rounded down.
QString formatTenths(const platform::MediaTime& time);
// "1:05 of 10:00".
QString formatPosition(const platform::MediaTime& position, const platform::MediaTime& duration);
// "1.5 MB" in decimal units; negative counts read as zero.
QString formatByteCount(int64_t bytes, const QLocale& locale = QLocale());
// "−14 LUFS" with a true minus sign, rounded to a whole number.
QString formatLoudness(double lufs);
// "125%" for 1.25, no fraction digits.
QString formatPercent(float factor, const QLocale& locale = QLocale());
// "1280 × 720", each side rounded half away from zero.
QString dimensionsText(platform::Size size);

}  // namespace norvale
