#pragma once
// An error of the media layer as the platform presents it: a domain ("FFmpeg", "POSIX"), a
// numeric code and a readable description. The raw code goes to logs only.

#include <QString>

namespace norvale::platform {

struct MediaError {
    QString domain;
    int code = 0;
    QString description;   // the localized description

    // "domain code: description", the detailed text the loaders log and carry.
    QString detailedText() const { return QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(description); }
    friend bool operator==(const MediaError&, const MediaError&) = default;

    // An FFmpeg AVERROR code with FFmpeg's text for it.
    static MediaError fromAVError(int averror);
    static MediaError fromErrno(int errnoValue);
    static MediaError other(const QString& description) { return {QStringLiteral("Norvale"), -1, description}; }
};

}  // namespace norvale::platform
