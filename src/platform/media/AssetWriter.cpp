/*
 * Drives one movie from creation to a closed file by coordinating a muxer, the track inputs and a
 * shared state. Control passes from create through add, startWriting and startSession to
 * finishWriting or cancelWriting; samples don't pass through here, as each input encodes on its
 * own thread and hands packets straight to the muxer. The shared status decides which calls take
 * effect, and calls made in the wrong state return without acting. Finishing runs on a separate
 * thread, so the code takes care over who joins which thread.
 */
#include "platform/media/AssetWriter.h"

#include "platform/core/ReleasedWorkers.h"
#include "platform/media/MovieMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <thread>
#include <vector>

namespace norvale::platform {

namespace {
constexpr int kMaxVideoSide = 16384;
int statusValue(AssetWriterStatus s) { return static_cast<int>(s); }
}  // namespace

// Inputs keep a raw pointer to the muxer, so their threads must have ended before this is
// destroyed. The state is shared because an input may outlive the writer and still ask for the
// status.
struct AssetWriter::Private {
    std::string path;
    FileType fileType = FileType::quickTimeMovie;
    bool optimizeForNetworkUse = false;
    std::unique_ptr<MovieMuxer> muxer;
    std::shared_ptr<WriterState> state = std::make_shared<WriterState>();
    std::vector<std::shared_ptr<AssetWriterInput>> inputs;
    int64_t initialFragmentNs = 1'000'000'000;
    int64_t fragmentNs = 2'000'000'000;
    std::optional<int64_t> sessionStartNs;
    std::thread finisher;
};

AssetWriter::AssetWriter() : d(std::make_unique<Private>()) {}

AssetWriter::~AssetWriter() {
    if (status() == AssetWriterStatus::writing || status() == AssetWriterStatus::unknown) cancelWriting();
    if (d->finisher.joinable()) {
        // The finish completion may hold the last reference to this writer's owner: the thread
        // goes on to destroy the rest of it, and is joined with the released queue workers.
        if (d->finisher.get_id() == std::this_thread::get_id()) keepReleasedWorker(std::move(d->finisher));
        else d->finisher.join();
    }
    // Also covers a failed writer, which skips cancelWriting above but whose encoder threads may
    // still be waiting for samples.
    for (auto& input : d->inputs) input->cancelAndJoin();
}

Expected<std::unique_ptr<AssetWriter>, MediaError> AssetWriter::create(const std::string& path, FileType fileType) {
    MovieMuxer::Layout layout;
    layout.mpeg4 = fileType == FileType::mpeg4;
    layout.fragmented = fileType == FileType::quickTimeMovie;
    auto muxer = MovieMuxer::open(path, layout);
    if (!muxer) return unexpected(muxer.error());
    std::unique_ptr<AssetWriter> writer(new AssetWriter);
    writer->d->path = path;
    writer->d->fileType = fileType;
    writer->d->muxer = std::move(*muxer);
    return writer;
}

const std::string& AssetWriter::path() const { return d->path; }
FileType AssetWriter::fileType() const { return d->fileType; }
bool AssetWriter::shouldOptimizeForNetworkUse() const { return d->optimizeForNetworkUse; }

void AssetWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    // Once writing has started the layout is fixed, and a QuickTime movie ignores the request.
    if (status() != AssetWriterStatus::unknown || d->fileType != FileType::mpeg4) return;
    d->optimizeForNetworkUse = optimize;
    d->muxer->setLayout(MovieMuxer::Layout{true, false, optimize});
}

// Only stored here; startWriting hands the value to the muxer, so a later call changes nothing. An
// invalid, zero or negative interval keeps the previous one.
void AssetWriter::setInitialMovieFragmentInterval(MediaTime interval) {
    if (interval.isNumeric() && interval > MediaTime::zero()) d->initialFragmentNs = interval.nanoseconds();
}

void AssetWriter::setMovieFragmentInterval(MediaTime interval) {
    if (interval.isNumeric() && interval > MediaTime::zero()) d->fragmentNs = interval.nanoseconds();
}

bool AssetWriter::canApply(const OutputSettings& settings, MediaType mediaType) const {
    if (const auto* video = std::get_if<VideoOutputSettings>(&settings)) {
        if (mediaType != MediaType::video) return false;
        // 4:2:0 pictures need even sides.
        if (video->width < 2 || video->height < 2 || video->width > kMaxVideoSide || video->height > kMaxVideoSide ||
            video->width % 2 || video->height % 2)
            return false;
        if (video->compression.averageBitRate <= 0) return false;
        // The software encoder must exist even where a GPU could do the work, because the input
        // falls back to it.
        const char* name = video->codec == VideoCodec::hevc ? "libx265" : "libx264";
        return avcodec_find_encoder_by_name(name) != nullptr;
    }
    const auto& audio = std::get<AudioOutputSettings>(settings);
    return mediaType == MediaType::audio && audio.formatId == kAudioFormatMPEG4AAC && audio.sampleRateHz == 48000 &&
           audio.channelCount >= 1 && audio.channelCount <= 2 && audio.encoderBitRate > 0;
}

bool AssetWriter::canAdd(const AssetWriterInput& input) const {
    if (status() != AssetWriterStatus::unknown) return false;
    // The same input added twice would be attached to two tracks while having a single encoder and
    // thread.
    for (const auto& existing : d->inputs)
        if (existing.get() == &input) return false;
    return canApply(input.outputSettings(), input.mediaType());
}

void AssetWriter::add(std::shared_ptr<AssetWriterInput> input) {
    if (input && canAdd(*input)) d->inputs.push_back(std::move(input));
}

bool AssetWriter::startWriting() {
    if (status() != AssetWriterStatus::unknown) return false;
    d->muxer->setFragmentIntervals(d->initialFragmentNs, d->fragmentNs);
    // Attaching opens the encoder and adds the track, so every input must pass through here before
    // the muxer starts.
    for (auto& input : d->inputs) {
        if (auto attached = input->attach(*d->muxer, d->state); !attached) {
            d->state->error = attached.error();
            d->state->status = statusValue(AssetWriterStatus::failed);
            return false;
        }
    }
    if (auto started = d->muxer->start(); !started) {
        d->state->error = started.error();
        d->state->status = statusValue(AssetWriterStatus::failed);
        return false;
    }
    // Set before the encoder threads run, since they discard samples and skip the final drain
    // unless the state says writing.
    d->state->status = statusValue(AssetWriterStatus::writing);
    for (auto& input : d->inputs) input->startEncoding();
    return true;
}

// Inputs drop samples until they know the start, so this belongs before the first append. It
// reaches only inputs already added.
void AssetWriter::startSession(MediaTime sourceTime) {
    if (d->sessionStartNs || !sourceTime.isNumeric()) return;
    d->sessionStartNs = sourceTime.nanoseconds();
    for (auto& input : d->inputs) input->setSessionStartNs(*d->sessionStartNs);
}

void AssetWriter::endSession(MediaTime sourceTime) {
    if (!d->sessionStartNs || !sourceTime.isNumeric()) return;
    // The end is kept relative to the start: a session from 5 s to 12 s ends at 7 s, and an end
    // before the start becomes 0.
    const int64_t endNs = std::max<int64_t>(sourceTime.nanoseconds() - *d->sessionStartNs, 0);
    for (auto& input : d->inputs) input->setSessionEndNs(endNs);
    d->muxer->setEndNs(endNs);
}

void AssetWriter::finishWriting(std::function<void()> completion) {
    // With nothing to finish, or a finish already begun, the completion runs at once on the
    // caller's thread.
    if (status() != AssetWriterStatus::writing || d->finisher.joinable()) {
        if (completion) completion();
        return;
    }
    d->finisher = std::thread([this, completion = std::move(completion)] {
        // Each join waits until the queue is encoded and the encoder drained, so the muxer has
        // every packet before it finishes.
        for (auto& input : d->inputs) input->finishAndJoin();
        if (d->state->isWriting()) {
            if (auto finished = d->muxer->finish(); !finished) d->state->fail(finished.error());
            else {
                // A track that failed on the way is in the finished file up to its failure;
                // the writer still reports it.
                std::optional<MediaError> trackError;
                for (auto& input : d->inputs)
                    if (!trackError) trackError = input->error();
                if (trackError) {
                    d->state->fail(*trackError);
                } else {
                    int writing = statusValue(AssetWriterStatus::writing);
                    // A cancel may arrive during the finish; a plain store would overwrite its
                    // status.
                    d->state->status.compare_exchange_strong(writing, statusValue(AssetWriterStatus::completed));
                }
            }
        }
        // Runs whatever the outcome, and last, because it may destroy the writer.
        if (completion) completion();
    });
}

void AssetWriter::cancelWriting() {
    const int previous = d->state->status.exchange(statusValue(AssetWriterStatus::cancelled));
    // A completed movie stays completed. A failed one reads cancelled from here on, though its
    // error is kept.
    if (previous == statusValue(AssetWriterStatus::completed)) {
        d->state->status = previous;
        return;
    }
    // Waking all inputs first also frees a finisher that is waiting for one of them.
    for (auto& input : d->inputs) input->requestCancel();
    // A finish in progress sees the cancelled status and stops; only then are the encoder
    // threads joined here, so no thread is joined twice at once.
    if (d->finisher.joinable() && d->finisher.get_id() != std::this_thread::get_id()) d->finisher.join();
    for (auto& input : d->inputs) input->cancelAndJoin();
    // Comes after the joins, when no encoder thread can still be writing to the muxer.
    d->muxer->abandon();
}

AssetWriterStatus AssetWriter::status() const { return static_cast<AssetWriterStatus>(d->state->status.load()); }

std::optional<MediaError> AssetWriter::error() const {
    std::lock_guard lock(d->state->mutex);
    return d->state->error;
}

}  // namespace norvale::platform
