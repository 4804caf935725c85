#pragma once
// The recordings list's search: the typed text's words must each be found in one of a
// recording's searchable texts, compared as the locale compares letters, so case and accents
// do not matter ("cafe" finds "Café"). Pure functions; any thread.

#include "library/RecordingSummary.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

namespace norvale {

// The words of the text, split at every white-space character; no empty words.
QStringList searchTerms(const QString& text);

// The recordings in which every word of `text` is found, in their order; all of them when the
// text has no words.
std::vector<RecordingSummary> filterRecordings(const std::vector<RecordingSummary>& recordings, const QString& text,
                                               const QLocale& locale = QLocale());

}  // namespace norvale
