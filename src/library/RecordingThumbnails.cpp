/*
 * Finds a recording's picture in three places, cheapest first: the memory cache, the stored
 * thumbnail file, then a frame decoded from the screen movie. A cache hit answers at once on the
 * caller's thread; other requests pass the gate and do their disk and decoding work on the global
 * thread pool. A freshly decoded picture is saved as a JPEG where that is allowed, and any picture
 * obtained goes into the cache. Jobs share ownership of the cache and gate, so they can finish
 * after the object that started them is gone.
 */
#include "library/RecordingThumbnails.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

#include <QBuffer>
#include <QCache>
#include <QImageWriter>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace norvale {

namespace {

constexpr double kLatestFrameSeconds = 1.0;
constexpr int32_t kFrameTimescale = 600;

QString folderName(const SessionFolder& folder) {
    return QString::fromStdString(std::filesystem::path(folderKey(folder)).filename().string());
}

// The stored thumbnail, read without waiting and never through a link; none when it cannot be
// read or is no picture.
struct StoredThumbnail {
    std::optional<QImage> image;
    bool mayReplace = false;   // nothing there, or a plain file that is no picture: a new one may take its place
};

StoredThumbnail readThumbnailFile(const std::filesystem::path& file) {
    auto bytes = platform::readWholeFile(file);
    // A missing file may be created, but another read error leaves the name alone, since what is
    // there is unknown.
    if (!bytes) return {std::nullopt, bytes.error().code == ENOENT};
    QImage image;
    if (!image.loadFromData(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())))) return {std::nullopt, true};
    return {std::move(image), false};
}

QImage toImage(const platform::PixelBuffer& bgra) {
    // BGRA bytes are 0xAARRGGBB words on this little-endian machine: Qt's ARGB32 layout.
    QImage image(bgra.width(), bgra.height(), QImage::Format_RGB32);
    // Copies row by row because the source rows may carry padding, so their stride can differ from
    // the image's; only width × 4 bytes of each row are pixels.
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(image.scanLine(y), bgra.planeData(0) + static_cast<size_t>(y) * bgra.bytesPerRow(0),
                    static_cast<size_t>(bgra.width()) * 4);
    return image;
}

std::optional<QImage> makeThumbnail(const std::filesystem::path& movie, platform::MediaTime time) {
    std::error_code ec;
    // A movie that does not exist gives no picture without a log line; failures to open or decode
    // one are logged.
    if (!std::filesystem::exists(movie, ec)) return std::nullopt;
    const QString folder = QString::fromStdString(movie.parent_path().filename().string());
    auto asset = platform::Asset::open(movie.string());
    if (!asset) {
        platform::logDebug(lcApp(), QStringLiteral("No thumbnail from %1: %2").arg(folder, asset.error().description));
        return std::nullopt;
    }
    const int side = RecordingThumbnails::kLargestSide;
    auto picture = platform::ImageGenerator::copyImage(**asset, time, platform::Size{double(side), double(side)});
    if (!picture) {
        platform::logDebug(lcApp(), QStringLiteral("No thumbnail from %1: %2").arg(folder, picture.error().description));
        return std::nullopt;
    }
    return toImage(*picture);
}

// Encodes the whole picture in memory first, so an encoding failure never touches the file on
// disk.
platform::Expected<void, QString> writeJpeg(const QImage& image, const std::filesystem::path& file) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(RecordingThumbnails::kJpegQuality);
    if (!writer.write(image)) return platform::unexpected(writer.errorString());
    if (auto written = platform::writeFileAtomically(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        !written)
        return platform::unexpected(QString::fromStdString(platform::logDescription(written.error())));
    return {};
}

std::optional<QImage> loadOrMakeThumbnail(const SessionFolder& folder, std::optional<double> duration,
                                          const std::stop_token& stop) {
    StoredThumbnail stored = readThumbnailFile(folder.thumbnailURL());
    if (stored.image) return stored.image;
    // A stop is honoured only here, before the costly decoding; a thumbnail already read from disk
    // is returned even after a stop.
    if (stop.stop_requested()) return std::nullopt;
    auto image = makeThumbnail(folder.screenURL(), RecordingThumbnails::frameTime(duration));
    if (!image) return std::nullopt;
    // Whatever else has the thumbnail's name (a FIFO, a link, a folder) is not the app's to replace.
    if (!stored.mayReplace) return image;
    // A failed save is only logged: the caller still gets the picture, and a later request that
    // misses the cache can try again.
    if (auto written = writeJpeg(*image, folder.thumbnailURL()); !written)
        platform::logError(lcApp(), QStringLiteral("Couldn’t save the thumbnail of %1: %2").arg(folderName(folder), written.error()));
    return image;
}

}  // namespace

// The state that running jobs keep alive through a shared pointer. The cache is reached from the
// caller's and the pool's threads, hence the mutex.
struct RecordingThumbnails::Shared {
    mutable std::mutex mutex;
    QCache<QString, QImage> memory{kCacheBytes};   // guarded by mutex; cost: the image's bytes
    ThumbnailGate gate;

    std::optional<QImage> cached(const std::string& key) const {
        std::lock_guard lock(mutex);
        const QImage* image = memory.object(QString::fromStdString(key));
        if (!image) return std::nullopt;
        // Returns a copy made under the lock, because the cache owns the object and may delete it
        // on a later insert or removal. QImage shares its pixels, so the copy is cheap.
        return *image;
    }
    void store(const std::string& key, const QImage& image) {
        std::lock_guard lock(mutex);
        // The cache takes ownership of the new image and drops older ones to stay within its
        // limit. The cost is in bytes, so a 320 × 180 picture at 4 bytes a pixel counts as
        // 230,400; the floor of 1 keeps an empty image from being free.
        memory.insert(QString::fromStdString(key), new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    }
};

RecordingThumbnails::RecordingThumbnails() : d(std::make_shared<Shared>()) {}
RecordingThumbnails::~RecordingThumbnails() = default;

ThumbnailGate& RecordingThumbnails::gate() { return d->gate; }

std::optional<QImage> RecordingThumbnails::cachedImage(const SessionFolder& folder) const { return d->cached(folderKey(folder)); }

// Drops the picture from memory only. The stored file stays, so the next request reads that before
// it turns to the movie.
void RecordingThumbnails::evict(const SessionFolder& folder) {
    std::lock_guard lock(d->mutex);
    d->memory.remove(QString::fromStdString(folderKey(folder)));
}

platform::MediaTime RecordingThumbnails::frameTime(std::optional<double> durationSeconds) {
    if (!durationSeconds || !std::isfinite(*durationSeconds)) return platform::MediaTime::zero();
    // Takes the middle of a short recording and at most one second into a longer one: 0.8 s gives
    // 0.4 s, 10 s gives 1 s. A negative duration gives 0; unknown, infinite and NaN durations have
    // already returned zero above.
    const double seconds = std::clamp(*durationSeconds * 0.5, 0.0, kLatestFrameSeconds);
    return platform::MediaTime::fromSeconds(seconds, kFrameTimescale);
}

void RecordingThumbnails::thumbnail(const SessionFolder& folder, std::optional<double> durationSeconds, std::stop_token stop,
                                    std::function<void(std::optional<QImage>)> done) {
    request(d, folder, durationSeconds, std::move(stop), std::move(done));
}

// Static and given the shared state, so the preload chain can call it without the object. Callers
// must expect done to run either before this returns, as on a cache hit, or later on a pool
// thread. It receives no image when the gate refuses or no picture can be made.
void RecordingThumbnails::request(const std::shared_ptr<Shared>& shared, const SessionFolder& folder,
                                  std::optional<double> durationSeconds, std::stop_token stop,
                                  std::function<void(std::optional<QImage>)> done) {
    const std::string key = folderKey(folder);
    if (auto image = shared->cached(key)) {
        done(std::move(image));
        return;
    }
    shared->gate.enter(stop, [shared = shared, key, folder, durationSeconds, stop, done = std::move(done)](bool admitted) {
        if (!admitted) {
            done(std::nullopt);
            return;
        }
        QThreadPool::globalInstance()->start([shared, key, folder, durationSeconds, stop, done] {
            // Another job may have made it while this one waited.
            std::optional<QImage> image = shared->cached(key);
            if (!image) image = loadOrMakeThumbnail(folder, durationSeconds, stop);
            // Each admitted job gives its place back once, whether or not it got a picture; a
            // refused one never held a place. Leaving before done matters because done may itself
            // start another request, which then does not wait for this job's place.
            shared->gate.leave();
            if (image) shared->store(key, *image);
            done(std::move(image));
        });
    });
}

platform::Continuation<std::optional<QImage>> RecordingThumbnails::thumbnail(const SessionFolder& folder,
                                                                            std::optional<double> durationSeconds,
                                                                            std::stop_token stop) {
    platform::Continuation<std::optional<QImage>> continuation(stop);
    // The callback holds its own copy of the continuation. On a cache hit it is resumed before the
    // function returns it.
    thumbnail(folder, durationSeconds, stop, [continuation](std::optional<QImage> image) { continuation.resume(std::move(image)); });
    return continuation;
}

// Fills the cache in the background and returns whether there was anything to load. Recordings
// with a missing screen and those already cached are left out.
bool RecordingThumbnails::preload(const std::vector<RecordingSummary>& recordings) {
    auto wanted = std::make_shared<std::vector<RecordingSummary>>();
    for (const RecordingSummary& r : recordings) {
        if (r.status == RecordingSummary::Status::missingScreen || d->cached(r.id())) continue;
        wanted->push_back(r);
    }
    if (wanted->empty()) return false;
    // One after another; the chain holds the shared state, so it may outlive this object.
    struct Chain {
        static void next(std::shared_ptr<Shared> shared, std::shared_ptr<std::vector<RecordingSummary>> list, size_t index) {
            // Checks the cache again, as a picture may have arrived since the list was made. If
            // the second of three has, the first one's callback starts at index 1, skips it and
            // requests index 2. The loop leaves after one request, and that request's callback
            // carries on, even when it brought no picture.
            for (; index < list->size(); ++index) {
                const RecordingSummary& r = (*list)[index];
                if (shared->cached(r.id())) continue;
                RecordingThumbnails::request(shared, r.folder, r.duration, {},
                                             [shared, list, index](std::optional<QImage>) { next(shared, list, index + 1); });
                return;
            }
        }
    };
    Chain::next(d, wanted, 0);
    return true;
}

// Answers without decoding a frame. A plain file under the thumbnail's name is enough, even if it
// is no picture; symlink_status does not follow links, so a link there does not count. Otherwise
// the screen movie must open and have a video track, which means disk work on the calling thread.
bool RecordingThumbnails::hasThumbnailSource(const SessionFolder& folder) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder.thumbnailURL(), ec))) return true;
    if (!std::filesystem::exists(folder.screenURL(), ec)) return false;
    auto asset = platform::Asset::open(folder.screenURL().string());
    return asset && !(*asset)->tracks(platform::MediaType::video).empty();
}

}  // namespace norvale
