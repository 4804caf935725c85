/*
 * Turns a session's manifest into ready texts once, so that listing, searching and reading aloud
 * need not go back to it. The manifest's status is reduced to an optional badge, and the search
 * texts are gathered from the title, source and dates already worked out. The spoken description
 * is joined on demand from the same fields, with the duration worded for the locale passed in.
 */
#include "library/RecordingSummary.h"

#include "session/Formatters.h"

#include <QStringList>

namespace norvale {

namespace {

// In an ICU skeleton, j asks for the hour in the locale's own 12- or 24-hour form.
constexpr const char* kDateSkeleton = "yMMMdjm";
constexpr const char* kTimeSkeleton = "jm";
constexpr const char* kLongDateSkeleton = "yMMMMEEEEd";

std::optional<RecordingSummary::Status> statusOf(SessionManifest::Status status, bool screenMissing) {
    switch (status) {
    case SessionManifest::Status::edited: return RecordingSummary::Status::edited;
    case SessionManifest::Status::exported: return RecordingSummary::Status::exported;
    // A missing screen is reported for a recovered take only; an edited or exported one keeps its
    // badge whatever screenMissing says.
    case SessionManifest::Status::recovered:
        return screenMissing ? RecordingSummary::Status::missingScreen : RecordingSummary::Status::recovered;
    case SessionManifest::Status::recording:
    case SessionManifest::Status::finalised: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string folderKey(const SessionFolder& folder) {
    // Works on the text alone without asking the disk, so links are not resolved. "a/./b/" first
    // becomes "a/b/", then "a/b"; the size check keeps the root "/" from becoming an empty key.
    std::string path = folder.url.lexically_normal().string();
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    return path;
}

QString sourceDescription(const SessionManifest::Source& source) {
    switch (source.source.kind()) {
    case CaptureSource::Kind::display: return QStringLiteral("Display");
    case CaptureSource::Kind::region: {
        const platform::Rect rect = source.source.rect().value_or(platform::Rect{}).standardized();
        return QStringLiteral("Region ") + dimensionsText(rect.size);
    }
    case CaptureSource::Kind::window: {
        const QString title = QString::fromStdString(source.title).trimmed();
        // The inserted title is not scanned for place markers again, so a window named "%1" is
        // shown as it is.
        return title.isEmpty() ? QStringLiteral("Window") : QStringLiteral("Window “%1”").arg(title);
    }
    case CaptureSource::Kind::space: return QStringLiteral("Space");
    }
    return QStringLiteral("Display");
}

QString label(RecordingSummary::Status status) {
    switch (status) {
    case RecordingSummary::Status::edited: return QStringLiteral("Edited");
    case RecordingSummary::Status::exported: return QStringLiteral("Exported");
    case RecordingSummary::Status::recovered: return QStringLiteral("Recovered");
    case RecordingSummary::Status::missingScreen: return QStringLiteral("Missing screen");
    }
    return {};
}

RecordingSummary RecordingSummary::make(const SessionFolder& folder, const SessionManifest& manifest, bool screenMissing,
                                        const RecordingDateFormat& format) {
    RecordingSummary s;
    s.folder = folder;
    s.createdAt = manifest.createdAt;
    if (manifest.title) s.customTitle = sanitizedTitle(QString::fromStdString(*manifest.title));
    // The search texts and the spoken description use this resolved title, so a recording without
    // a custom title can be found by its default one.
    s.title = s.customTitle ? *s.customTitle : defaultTitle(manifest.createdAt, format);
    s.duration = manifest.duration;
    s.source = sourceDescription(manifest.source);
    s.status = statusOf(manifest.status, screenMissing);
    s.lastExport = manifest.lastExport;
    if (!manifest.exportedFiles.empty()) s.lastExportedFileName = QString::fromStdString(manifest.exportedFiles.back());
    s.dateText = formatRecordingDate(manifest.createdAt, kDateSkeleton, format);
    s.timeText = formatRecordingDate(manifest.createdAt, kTimeSkeleton, format);
    // Copies title, source and dateText, so those must be set first. The long date adds the full
    // month and weekday names, which the short form lacks.
    s.searchableText = {s.title, s.source, QString::fromStdString(manifest.source.title), s.dateText,
                        formatRecordingDate(manifest.createdAt, kLongDateSkeleton, format)};
    if (s.status) s.searchableText.push_back(label(*s.status));
    return s;
}

QString RecordingSummary::spokenDescription(const QLocale& locale) const {
    QStringList parts{title, dateText};
    if (duration) parts << formatDurationUnits(*duration, locale);
    parts << source;
    if (status) parts << label(*status);
    return parts.join(QStringLiteral(", "));
}

}  // namespace norvale
