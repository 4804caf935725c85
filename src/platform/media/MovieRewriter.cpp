#include "platform/media/MovieRewriter.h"
#include "platform/media/FFmpegHandles.h"

#include "platform/media/Asset.h"
#include "platform/media/FFmpegInput.h"
#include "platform/media/MovieBoxScan.h"
#include "platform/media/TornTail.h"
#include "platform/core/Logger.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale::platform {

namespace {

// The output side: a seekable AVIO over a descriptor we opened ourselves, so the file is
// created exclusively (never through a name someone else placed there).
struct FdOutput {
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* context = nullptr;
    ~FdOutput() {
        if (context) avformat_free_context(context);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }
    static int write(void* opaque, uint8_t* buf, int size) {
        const int fd = static_cast<FdOutput*>(opaque)->fd;
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        const int fd = static_cast<FdOutput*>(opaque)->fd;
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : r;
    }
};

Expected<void, MediaError> remux(const std::string& source, const std::string& target) {
    auto input = openInput(source);
    if (!input) return unexpected(input.error());
    // A leftover of an earlier, interrupted repair goes; anything else of that name is not ours,
    // stays, and makes the exclusive creation below fail.
    struct stat leftover {};
    if (::lstat(target.c_str(), &leftover) == 0 && S_ISREG(leftover.st_mode)) ::unlink(target.c_str());
    FdOutput out;
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd < 0) return unexpected(MediaError::fromErrno(errno));
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    out.io = avio_alloc_context(buffer, kBufferSize, 1, &out, nullptr, &FdOutput::write, &FdOutput::seek);
    if (!out.io) {
        av_free(buffer);
        return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
    }
    int rc = avformat_alloc_output_context2(&out.context, nullptr, "mov", nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    out.context->pb = out.io;
    out.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVFormatContext* in = input->get();
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* s = in->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* o = avformat_new_stream(out.context, nullptr);
        if (!o) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
        rc = avcodec_parameters_copy(o->codecpar, s->codecpar);
        if (rc < 0) return unexpected(MediaError::fromAVError(rc));
        o->time_base = s->time_base;
        o->disposition = s->disposition;   // keeps each track's enabled flag
        map[i] = o->index;
    }
    rc = avformat_write_header(out.context, nullptr);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    // Each packet waits for the next one of its stream, whose time gives its real duration: the
    // demuxer reports a nominal one (a frame at the stream's rate) for the pictures of a movie
    // written in fragments, which would shorten a picture that lasted longer. The last one
    // lasts until where its track ends in the file.
    std::vector<PacketPtr> held(in->nb_streams);
    const auto release = [&](size_t index, int64_t endDts) {
        AVPacket* p = held[index].get();
        if (endDts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && endDts > p->dts) p->duration = endDts - p->dts;
        const int target = map[index];
        av_packet_rescale_ts(p, in->streams[index]->time_base, out.context->streams[target]->time_base);
        p->stream_index = target;
        p->pos = -1;
        return av_interleaved_write_frame(out.context, p);
    };
    PacketPtr packet(av_packet_alloc());
    while ((rc = av_read_frame(in, packet.get())) >= 0) {
        const auto index = static_cast<size_t>(packet->stream_index);
        if (map[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (held[index]) {
            rc = release(index, packet->dts);
            if (rc < 0) return unexpected(MediaError::fromAVError(rc));
        } else {
            held[index].reset(av_packet_alloc());
            if (!held[index]) return unexpected(MediaError::fromAVError(AVERROR(ENOMEM)));
        }
        av_packet_move_ref(held[index].get(), packet.get());
    }
    if (rc != AVERROR_EOF) return unexpected(MediaError::fromAVError(rc));
    for (size_t index = 0; index < held.size(); ++index) {
        if (!held[index]) continue;
        const AVStream* s = in->streams[index];
        const int64_t end = s->duration != AV_NOPTS_VALUE && s->start_time != AV_NOPTS_VALUE ? s->start_time + s->duration : AV_NOPTS_VALUE;
        rc = release(index, end);
        if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    }
    rc = av_write_trailer(out.context);
    if (rc < 0) return unexpected(MediaError::fromAVError(rc));
    avio_flush(out.io);
    if (out.io->error < 0) return unexpected(MediaError::fromAVError(out.io->error));
    if (::fsync(out.fd) != 0) return unexpected(MediaError::fromErrno(errno));
    return {};
}

}  // namespace

std::string rewriteTemporaryName(std::string_view movieName) { return "." + std::string(movieName) + ".recovering.mov"; }

bool isRepairWorkFileName(std::string_view name, std::string_view movieName) {
    return name == rewriteTemporaryName(movieName) || TornTail::isWorkFileName(name, movieName);
}

std::optional<MediaTime> rewriteMovie(const std::string& path) { return rewriteMovie(path, {}); }

std::optional<MediaTime> rewriteMovie(const std::string& path, const TornTail::Interruption& interruption) {
    const QFileInfo info(QString::fromStdString(path));
    const QString name = info.fileName();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // The demuxer refuses a file whose last fragment was cut off: the torn tail goes first. It
    // is kept aside until the rest has opened, and put back when the rest cannot be read
    // either, so that a movie this cannot read stays as it was. On a disk too full to hold
    // the tail, the complete fragments still matter more: it is cut all the same. A tail an
    // interrupted attempt left goes back before anything else, so every attempt starts whole.
    TornTail torn(path);
    const bool mayCut = torn.reconcile();
    bool tailKept = false;
    if (auto found = MovieBoxScan::scan(path); mayCut && found && found->isFragmented && found->isTorn() && found->isUsable()) {
        const TornTail::CutOutcome outcome = torn.cut(*found, interruption);
        if (outcome == TornTail::CutOutcome::stopped) return std::nullopt;
        tailKept = outcome == TornTail::CutOutcome::cutAndKept;
        if (outcome != TornTail::CutOutcome::notCut)
            logNotice(lcCapture(), QStringLiteral("Cut the unfinished end of %1: kept %2 complete fragments, %3 of %4 bytes")
                                       .arg(name)
                                       .arg(found->completeFragments)
                                       .arg(qulonglong(found->intactEnd))
                                       .arg(qulonglong(found->fileSize)));
    }
    const auto putTailBack = [&] {
        if (tailKept) torn.putBack();
        tailKept = false;
    };
    auto boxes = MovieBoxScan::scan(path);
    if (!boxes) {
        putTailBack();
        logError(lcCapture(), QStringLiteral("Couldn’t open %1: %2").arg(name, QString::fromUtf8(std::strerror(boxes.error().code))));
        return std::nullopt;
    }
    if (!boxes->isUsable()) {
        putTailBack();
        logError(lcCapture(), QStringLiteral("Couldn’t open %1: it holds no complete movie fragment").arg(name));
        return std::nullopt;
    }
    auto asset = Asset::open(path);
    if (!asset) {
        putTailBack();
        logError(lcCapture(), QStringLiteral("Couldn’t open %1: %2").arg(name, asset.error().description));
        return std::nullopt;
    }
    const MediaTime loaded = (*asset)->duration();
    if (!loaded.isNumeric() || !(loaded > MediaTime::zero())) {
        putTailBack();
        return std::nullopt;
    }
    // What opened is the movie from now on; the unfinished end held nothing more to play.
    if (tailKept) torn.discard();
    if (!(*asset)->containsFragments()) return loaded;

    const std::string temporary = info.dir().filePath(QString::fromStdString(rewriteTemporaryName(name.toStdString()))).toStdString();
    auto rewritten = remux(path, temporary);
    if (rewritten && ::rename(temporary.c_str(), path.c_str()) != 0) rewritten = unexpected(MediaError::fromErrno(errno));
    if (!rewritten) {
        ::unlink(temporary.c_str());
        // The fragments stay in place and play as they are; a later attempt may rewrite them.
        logError(lcCapture(), QStringLiteral("Couldn’t rewrite %1: %2").arg(name, rewritten.error().description));
        return loaded;
    }
    asset = Asset::open(path);
    if (!asset) {
        logError(lcCapture(), QStringLiteral("Couldn’t open %1: %2").arg(name, asset.error().description));
        return std::nullopt;
    }
    const MediaTime duration = (*asset)->duration();
    if (!duration.isNumeric() || !(duration > MediaTime::zero())) return std::nullopt;
    return duration;
}

}  // namespace norvale::platform
