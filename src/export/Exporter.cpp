/*
 * Writes a composition and an optional soundtrack into one movie file, and works out the picture
 * size. writeMovie gathers the writer, readers and feeds in one shared MovieRun, starts writer and
 * readers, then lets each feed carry samples from its reader to its writer input. The last feed to
 * report calls concludeFeeds, which either finishes the file or settles on the failure to hand
 * back. Every outcome leaves through the run's `done` continuation, and a stop request reaches the
 * feeds through a stop callback.
 */
#include "export/Exporter.h"

#include "platform/core/Logger.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/CompositionVideoReader.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace norvale {

using platform::MediaTime;
namespace fs = std::filesystem;

namespace {

// Samples of a reader while reading: the reader's end settles the status as completed or
// failed, a cancel as cancelled, whichever comes first.
template <typename Reader>
class ReaderReading : public SampleReading {
public:
    std::optional<platform::SampleBuffer> copyNextSampleBuffer() override {
        // Guards the reader too: before startReading the status is unknown and a composed reading
        // has no reader yet.
        if (m_status.load() != Status::reading) return std::nullopt;
        auto sample = m_reader->copyNextSampleBuffer();
        if (!sample) {
            Status reading = Status::reading;
            // Moves on only from reading, so a cancel that arrived during the copy above stays
            // cancelled.
            m_status.compare_exchange_strong(reading, m_reader->error() ? Status::failed : Status::completed);
        }
        return sample;
    }
    // Changes the status alone and leaves the reader untouched, so it may be called while another
    // thread is pulling a sample. That sample is still returned; the next call gives none.
    void cancelReading() override {
        Status reading = Status::reading;
        m_status.compare_exchange_strong(reading, Status::cancelled);
    }
    Status status() const override { return m_status.load(); }

protected:
    // True only when there is an error to read, which lets the errorText methods dereference
    // error() without a check.
    bool failed() const { return m_status.load() == Status::failed && m_reader && m_reader->error(); }

    std::unique_ptr<Reader> m_reader;   // on the feed's queue once reading
    std::atomic<Status> m_status{Status::unknown};
};

// The composed pictures of a composition, in edited-time order.
class ComposedVideoReading final : public ReaderReading<platform::CompositionVideoReader> {
public:
    explicit ComposedVideoReading(const BuiltComposition& composition)
        : m_composition(composition.composition), m_video(composition.videoComposition) {}

    // Creates the reader before the status becomes reading, because copyNextSampleBuffer uses the
    // reader as soon as it sees that status. A composition that can't be read shows up when
    // samples are pulled, not here.
    bool startReading() override {
        auto options = platform::CompositionVideoReader::Options::readingAhead();
        options.highQualityRendering = true;
        m_reader = std::make_unique<platform::CompositionVideoReader>(m_composition, m_video, options);
        m_status = Status::reading;
        return true;
    }
    std::optional<QString> errorText() const override {
        if (!failed()) return std::nullopt;
        return QString::fromStdString(m_reader->error()->text);
    }

private:
    const std::shared_ptr<const platform::Composition> m_composition;
    const platform::VideoComposition m_video;
};

// One track of a movie or audio file, as decoded samples.
class TrackReading final : public ReaderReading<platform::AssetReader> {
public:
    explicit TrackReading(std::unique_ptr<platform::AssetReader> reader) { m_reader = std::move(reader); }

    // The reader was opened before it was handed over, so starting only lets samples through.
    bool startReading() override {
        m_status = Status::reading;
        return true;
    }
    std::optional<QString> errorText() const override {
        if (!failed()) return std::nullopt;
        return m_reader->error()->detailedText();
    }
};

QString logText(const RenderError& error) { return failureReason(error).value_or(description(error)); }

// The writing of one movie: the writer, its feeds and readers, and the waiting caller.
struct MovieRun {
    std::vector<std::shared_ptr<SampleReading>> readers;   // in feed order
    std::vector<std::shared_ptr<SampleFeed>> feeds;        // video, then audio
    std::unique_ptr<platform::AssetWriter> writer;          // after the feeds: goes first
    platform::Continuation<Exporter::MovieResult> done;
    ProgressReporter* reporter = nullptr;                   // not owned; outlives the run
    MediaTime duration;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Feeds that have yet to report their end.
    int running = 0;                 // guarded by mutex
    bool allDelivered = true;        // guarded by mutex
    // Declared last so that it is destroyed first, which unregisters the callback while the
    // members it reaches still exist.
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    // Needs no lock: the list of feeds is complete before the stop callback is registered or a
    // feed runs.
    void stopFeeds() {
        for (auto& feed : feeds) feed->stop();
    }
    // `logLine` is used as a printf format and must hold exactly one %s.
    void fail(const RenderError& error, const char* logLine) {
        qCCritical(lcExport, logLine, qPrintable(logText(error)));
        done.resume(platform::unexpected(ExportFailure::of(error)));
    }
};

// Called once per run, after all feeds have reported, so no feed is still adding samples when the
// writer is cancelled or finished.
void concludeFeeds(const std::shared_ptr<MovieRun>& run) {
    platform::AssetWriter& writer = *run->writer;
    bool delivered;
    {
        std::lock_guard lock(run->mutex);
        delivered = run->allDelivered;
    }
    // A cancel counts even when both feeds delivered everything, as long as it is seen here.
    if (!delivered || run->cancelled.load() || writer.status() != platform::AssetWriterStatus::writing) {
        // Taken before cancelWriting, so the error reported is the one that stopped the writing.
        std::optional<platform::MediaError> writerError = writer.error();
        if (writer.status() == platform::AssetWriterStatus::writing) writer.cancelWriting();
        // The order picks the cause: a cancel outranks any error, then the first failed reader in
        // feed order (video before audio), and last the writer's own error.
        if (run->cancelled.load()) {
            run->done.resume(platform::unexpected(ExportFailure::cancelled()));
            return;
        }
        for (const auto& reader : run->readers) {
            if (reader->status() == SampleReading::Status::failed) {
                run->fail(RenderError::readFailed(reader->errorText().value_or(QStringLiteral("Unknown error"))),
                          "Export failed: %s");
                return;
            }
        }
        run->fail(RenderError::fromWriteError(writerError), "Export failed: %s");
        return;
    }
    run->reporter->update(ExportProgress::Stage::finishing, 0);
    writer.endSession(run->duration);
    // The captured run keeps the writer and feeds alive until the callback has read them.
    writer.finishWriting([run] {
        if (run->writer->status() == platform::AssetWriterStatus::completed) {
            // The front feed is the video one, so the counts returned are those of the pictures.
            run->done.resume(run->feeds.front()->counts());
            return;
        }
        run->fail(RenderError::fromWriteError(run->writer->error()), "Export failed: %s");
    });
}

}  // namespace

Exporter::Exporter(SessionMedia media, EditDecisionList edits, ExportOptions options, fs::path temporaryDirectory)
    : m_media(std::move(media)),
      m_edits(std::move(edits)),
      m_options(std::move(options)),
      m_temporaryDirectory(std::move(temporaryDirectory)) {}

// Example: 3000 × 1999 gives the ratios 0.64 and about 0.5403; the smaller wins, the sides become
// 1620.8 and 1080, and the result is 1620 × 1080.
platform::Size Exporter::renderSize(platform::Size contentSize) {
    const double w = contentSize.width;
    const double h = contentSize.height;
    // Starting from 1 is what prevents enlarging. A zero, negative or NaN side is left out of the
    // scale and ends up as 2 below.
    double scale = 1;
    if (w > 0) scale = std::min(scale, kMaximumWidth / w);
    if (h > 0) scale = std::min(scale, kMaximumHeight / h);
    const auto side = [scale](double v) {
        if (!std::isfinite(v) || !std::isfinite(scale)) return 2.0;
        // Rounds to a whole number first, then down to an even one: 1620.8 becomes 1621, then
        // 1620.
        const double even = 2 * std::floor(std::round(v * scale) / 2);
        return even < 2 ? 2.0 : even;
    };
    return platform::Size{side(w), side(h)};
}

// The readers and the run copy what they need from `composition`, so it may go once this returns;
// only `reporter` is kept by address.
platform::Continuation<Exporter::MovieResult> Exporter::writeMovie(const BuiltComposition& composition,
                                                                   const std::optional<fs::path>& soundtrack,
                                                                   const fs::path& output, platform::Size size,
                                                                   ProgressReporter& reporter, std::stop_token stop) {
    auto run = std::make_shared<MovieRun>();
    run->reporter = &reporter;
    run->duration = composition.duration;
    // For failures before startWriting, when neither the writer nor a reader has anything to
    // cancel.
    const auto fail = [&run](RenderError error) {
        run->done.resume(platform::unexpected(ExportFailure::of(std::move(error))));
        return run->done;
    };

    auto writer = platform::AssetWriter::create(output.string(), platform::FileType::mpeg4);
    if (!writer) return fail(RenderError::cannotCreateOutput(writer.error().detailedText()));
    run->writer = std::move(*writer);
    run->writer->setShouldOptimizeForNetworkUse(true);

    const bool hevc = m_options.codec == ExportCodec::hevc;
    auto videoInput = std::make_shared<platform::AssetWriterInput>(
        platform::MediaType::video, ExportOptions::videoSettings(m_options.frameRate, m_options.quality, m_options.codec, size));
    videoInput->setExpectsMediaDataInRealTime(false);
    if (!run->writer->canAdd(*videoInput))
        return fail(RenderError::cannotCreateOutput(QStringLiteral("The %1 settings were refused").arg(hevc ? "HEVC" : "H.264")));
    run->writer->add(videoInput);
    auto videoReader = std::make_shared<ComposedVideoReading>(composition);
    const double durationSeconds = composition.duration.seconds();
    ProgressReporter* progress = &reporter;
    run->readers.push_back(videoReader);
    run->feeds.push_back(std::make_shared<SampleFeed>(
        videoReader, videoInput, std::string(platform::kBundleIdentifier) + ".export.video", true,
        [progress, durationSeconds](const MediaTime& t) {
            // At 3 s of a 12 s movie this reports 0.25. An empty movie reports 1 instead of
            // dividing by zero.
            progress->update(ExportProgress::Stage::video, durationSeconds > 0 ? t.seconds() / durationSeconds : 1);
        }));

    if (soundtrack) {
        auto asset = platform::Asset::open(soundtrack->string());
        if (!asset) return fail(RenderError::audioFailed(asset.error().detailedText()));
        const auto tracks = (*asset)->tracks(platform::MediaType::audio);
        // Also makes the front() below valid. Only the first audio track is read.
        if (tracks.empty()) return fail(RenderError::audioFailed(QStringLiteral("The rendered soundtrack has no audio track")));
        auto reader = platform::AssetReader::create(**asset, tracks.front());
        if (!reader) return fail(RenderError::readFailed(reader.error().detailedText()));
        auto audioInput = std::make_shared<platform::AssetWriterInput>(platform::MediaType::audio, ExportOptions::aacSettings());
        audioInput->setExpectsMediaDataInRealTime(false);
        if (!run->writer->canAdd(*audioInput)) return fail(RenderError::cannotCreateOutput(QStringLiteral("The AAC settings were refused")));
        run->writer->add(audioInput);
        auto audioReader = std::make_shared<TrackReading>(std::move(*reader));
        run->readers.push_back(audioReader);
        run->feeds.push_back(std::make_shared<SampleFeed>(audioReader, audioInput,
                                                          std::string(platform::kBundleIdentifier) + ".export.audio", false,
                                                          nullptr));
    }

    // Start: the writer, then each reader in feed order.
    std::optional<RenderError> startError;
    if (!run->writer->startWriting()) {
        startError = RenderError::fromWriteError(run->writer->error());
    } else {
        run->writer->startSession(MediaTime::zero());
        // All readers must be reading before a feed runs, since a reading that hasn't started
        // gives no samples and would look finished.
        for (const auto& reader : run->readers) {
            if (!reader->startReading()) {
                startError = RenderError::readFailed(reader->errorText().value_or(QStringLiteral("Unknown error")));
                break;
            }
        }
    }
    // No feed has run yet, so nothing else will clean up: readers already started are cancelled
    // here, then the writer if it got as far as writing.
    if (startError) {
        for (const auto& reader : run->readers)
            if (reader->status() == SampleReading::Status::reading) reader->cancelReading();
        if (run->writer->status() == platform::AssetWriterStatus::writing) run->writer->cancelWriting();
        run->fail(*startError, "Export couldn’t start: %s");
        return run->done;
    }

    // The run owns this callback, so a strong pointer in it would form a cycle and the run would
    // never be freed.
    std::weak_ptr<MovieRun> weak = run;
    // If `stop` was already requested, the callback runs right here, before the feeds start.
    run->onStop.emplace(stop, std::function<void()>([weak] {
        if (auto r = weak.lock()) {
            // Set before the feeds stop, so that concludeFeeds finds it set when they report.
            r->cancelled.store(true);
            r->stopFeeds();
        }
    }));
    // Set to the full count before the first feed starts. Otherwise a feed that ended at once
    // could reach zero while the other had yet to begin.
    run->running = static_cast<int>(run->feeds.size());
    for (const auto& feed : run->feeds) {
        feed->run([run](bool delivered) {
            bool last = false;
            {
                std::lock_guard lock(run->mutex);
                if (!delivered) run->allDelivered = false;
                // Counted under the lock so that exactly one callback sees zero: with two feeds, 2
                // becomes 1, then 0.
                last = --run->running == 0;
            }
            // One feed's failure ends the others, as a movie lacking either part is not wanted.
            if (!delivered) run->stopFeeds();
            // Must stay outside the lock above, because concludeFeeds takes the same mutex.
            if (last) concludeFeeds(run);
        });
    }
    return run->done;
}

}  // namespace norvale
