#include "export/FrameExporter.h"

#include "editor/CompositionBuilder.h"
#include "export/ExportFileName.h"
#include "export/ExportModel.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "platform/media/CompositionVideoReader.h"
#include "platform/media/MediaError.h"
#include "session/Formatters.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale {

using platform::logError;
using platform::logInfo;
using platform::MediaTime;
using platform::unexpected;

namespace {

constexpr double kPointsPerInch = 72;
constexpr double kMetresPerInch = 0.0254;

// The colour space of composed pictures. The composition is tagged BT.709, whose primaries are
// sRGB's; its pictures carry the screen's code values unchanged, and an X11 screen's values are
// sRGB-encoded, so the curve is sRGB's as well. Reading them through BT.709's camera curve would
// make every still darker than the screen and the preview showed it.
QColorSpace composedColorSpace(const platform::VideoComposition& video) {
    switch (video.colorPrimaries) {
    case platform::ColorPrimaries::itu709:
        return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::SRgb);
    }
    return {};
}

// A copy of the BGRA picture, opaque.
QImage imageOf(const platform::PixelBuffer& bgra) {
    QImage image(bgra.width(), bgra.height(), QImage::Format_ARGB32_Premultiplied);
    const size_t rowBytes = static_cast<size_t>(bgra.width()) * 4;
    for (int y = 0; y < bgra.height(); ++y) {
        std::memcpy(image.scanLine(y), bgra.planeData(0) + static_cast<size_t>(y) * bgra.bytesPerRow(0), rowBytes);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

double secondsOf(const MediaTime& time) { return time.isNumeric() ? time.seconds() : 0; }

// The longest file name the file systems take, in bytes.
constexpr qsizetype kFileNameBytes = 255;

// `text` without its last characters (whole graphemes) until it has at most `bytes` of UTF-8.
QString cutToBytes(const QString& text, qsizetype bytes) {
    if (text.toUtf8().size() <= bytes) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (text.left(next).toUtf8().size() > bytes) break;
        end = next;
    }
    return text.left(end);
}

}  // namespace

FrameExporter::RenderResult FrameExporter::renderNow(std::stop_token stop) const {
    // Nothing cut or sped up: composition time is source time.
    const MediaTime duration =
        media.duration.isNumeric() && media.duration > MediaTime::zero() ? media.duration : MediaTime::zero();
    const EditDecisionList edits(duration);
    auto built = buildComposition(media, edits,
                                  {.frameRate = frameRate, .mode = CompositionMode::stillFrame, .renderSize = media.contentSize});
    if (!built) return unexpected(ExportFailure::of(built.error()));

    // A reader that starts at `time` composes exactly the frame showing then.
    platform::CompositionVideoReader reader(built->composition, built->videoComposition,
                                            {.startTime = time, .highQualityRendering = true, .framesInFlight = 1});
    std::optional<platform::SampleBuffer> sample = reader.copyNextSampleBuffer();
    if (!sample || sample->pixelBuffer().format() != platform::PixelFormat::bgra) {
        if (stop.stop_requested()) return unexpected(ExportFailure::cancelled());
        const QString text = reader.error() ? QString::fromStdString(reader.error()->text)
                                            : platform::MediaError::other(QStringLiteral("No frame at this time")).detailedText();
        logError(lcRender(), QString::asprintf("Couldn’t render the frame at %f: ", secondsOf(time)) + text);
        return unexpected(ExportFailure::of(RenderError::readFailed(text)));
    }

    QImage image = imageOf(sample->pixelBuffer());
    const QColorSpace rendered = composedColorSpace(built->videoComposition);
    if (rendered.isValid()) {
        image.setColorSpace(rendered);
        QImage srgb = image.convertedToColorSpace(QColorSpace::SRgb);
        if (!srgb.isNull()) image = std::move(srgb);
    }
    return image;
}

platform::Continuation<FrameExporter::RenderResult> FrameExporter::render(std::stop_token stop) const {
    platform::Continuation<RenderResult> continuation(stop);
    QThreadPool::globalInstance()->start([continuation, exporter = *this, stop] {
        if (stop.stop_requested()) return;   // the continuation has ended already
        continuation.resume(exporter.renderNow(stop));
    });
    return continuation;
}

double FrameExporter::dotsPerInch() const { return kPointsPerInch * std::max(1.0, media.manifest.source.scale); }

platform::Expected<QByteArray, RenderError> FrameExporter::encodePng(const QImage& image, double dotsPerInch) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.canWrite()) return unexpected(RenderError::writeFailed(QStringLiteral("Couldn’t create a PNG")));
    // Qt's PNG writer stores dots per metre as the pHYs chunk.
    QImage dense = image;
    const int dotsPerMetre = static_cast<int>(std::lround(dotsPerInch / kMetresPerInch));
    dense.setDotsPerMeterX(dotsPerMetre);
    dense.setDotsPerMeterY(dotsPerMetre);
    if (image.isNull() || !writer.write(dense)) {
        return unexpected(RenderError::writeFailed(QStringLiteral("Couldn’t encode the PNG")));
    }
    return bytes;
}

FrameExporter::SaveResult FrameExporter::saveNow(const QImage& image, const std::filesystem::path& file) const {
    auto png = encodePng(image, dotsPerInch());
    if (!png) return unexpected(png.error());
    // Written only once encoded, through a temporary file renamed over the target: never a
    // partial file.
    auto written = platform::writeFileAtomically(file, std::string_view(png->constData(), static_cast<size_t>(png->size())));
    if (!written) {
        const platform::MediaError error = platform::MediaError::fromErrno(written.error().code);
        logError(lcRender(), QStringLiteral("Couldn’t save the frame: ") + error.detailedText());
        qCDebug(lcRender) << "save failed:" << QString::fromStdString(written.error().operation);
        return unexpected(RenderError::fromWriteError(error));
    }
    logInfo(lcRender(), QString::asprintf("Saved the frame at %.*f s as ", 3, secondsOf(time)) +
                            QString::fromStdString(file.filename().string()) +
                            QStringLiteral(": %1×%2").arg(image.width()).arg(image.height()));
    return {};
}

platform::Continuation<FrameExporter::SaveResult> FrameExporter::save(QImage image, std::filesystem::path file) const {
    platform::Continuation<SaveResult> continuation;
    QThreadPool::globalInstance()->start([continuation, exporter = *this, image = std::move(image), file = std::move(file)] {
        continuation.resume(exporter.saveNow(image, file));
    });
    return continuation;
}

QString FrameExporter::suggestedFileName() const {
    const QString clock = formatClock(secondsOf(time), false).replace(QLatin1Char(':'), QLatin1Char('.'));
    const QString suffix = QStringLiteral(" – ") + clock + QStringLiteral(".png");
    const QString name = sanitisedFileName(recordingName, ExportModel::defaultName(media.manifest.createdAt));
    return cutToBytes(name, kFileNameBytes - suffix.toUtf8().size()) + suffix;
}

}  // namespace norvale
