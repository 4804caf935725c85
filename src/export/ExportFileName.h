#pragma once
// The one rule that turns a user's text (a recording's title, a typed name) into the base of a
// file name in a chosen folder, for movies and stills alike, and the search for a free name.
// The result is always exactly one path component: no "/", no control characters or
// bidirectional controls (which could hide the real extension), no leading dot, at most
// kMaximumFileNameBytes of UTF-8, cut on whole characters. Pure functions; any thread.

#include <QString>

#include <filesystem>
#include <functional>

namespace norvale {

inline constexpr int kMaximumFileNameBytes = 240;
// Candidates " 2" to " 9999" are tested; " 10000" is taken untested when all are taken.
inline constexpr int kLastTestedFileNameCounter = 9999;

// `text` trimmed, one ending ".mp4" (any case) removed, "/", ":", line breaks, C0 and C1
// controls and bidirectional controls replaced by "-" (a carriage return and line feed pair as
// one), leading dots and blanks removed, cut to kMaximumFileNameBytes. `fallback` unchanged when
// nothing is left. The result has no extension.
QString sanitisedFileName(const QString& text, const QString& fallback);

// Whether `name` is something sanitisedFileName gives, with an optional counter " 2" …
// " 10000" after it: the only names an export will write.
bool isSafeFileName(const QString& name);

// `base` when nothing is named base + extension, else base + " n" for the first free n from 2
// to 9999, else base + " 10000" untested. `exists` asks for a full name (with extension).
QString freeFileName(const QString& base, const QString& extension, const std::function<bool(const QString&)>& exists);

}  // namespace norvale
