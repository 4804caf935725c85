/*
 * Records synthetic takes through a real recording session and tells from a picture which screen
 * frame it shows. makeTake() is the way in: it builds a MadeTake around a fixture, prepares and
 * starts the session, then steps the fixture's clock and delivers screen, sound and camera samples
 * under one shared timestamp per step. screenFrame() writes the frame number as black and white
 * cells, and screenIndex() reads it back through the same cellRect(), so the two must change
 * together. The finished MadeTake serves the folder, writes edits into it and loads it.
 */
#include "support/TakeMaker.h"

#include "recording/support/TakeFixture.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriterInput.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace norvale::testing {

namespace {

// The fixture clock's reading when a take starts. Frame k is stamped this plus k / frameRate: at
// 30 frames a second, frame 15 is stamped 1000.5.
constexpr double kStartSeconds = 1000;

// x1 and y1 are exclusive, and the rectangle is clipped to the frame. The packed value lies in
// memory as B, G, R, A on a little-endian machine, which is the bgra layout.
void fillRect(const platform::PixelBuffer& frame, int x0, int y0, int x1, int y1, const QColor& c) {
    const uint32_t pixel = 0xff000000u | (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
                           static_cast<uint32_t>(c.blue());
    for (int y = std::max(0, y0); y < std::min(frame.height(), y1); ++y) {
        // Rows are found by bytesPerRow, since a row may be padded beyond width * 4 bytes.
        auto* row = reinterpret_cast<uint32_t*>(frame.planeData(0) + static_cast<size_t>(y) * frame.bytesPerRow(0));
        std::fill(row + std::max(0, x0), row + std::min(frame.width(), x1), pixel);
    }
}

// Where cell `bit` of the index strip lies: a row of cells across the top sixth of the picture.
QRect cellRect(int bit, int width, int height) {
    // The division rounds down, so a few columns at the right may belong to no cell: 12 cells in
    // 640 pixels would be 53 wide and leave 4.
    const int cellWidth = width / kIndexBits;
    return QRect(bit * cellWidth, 0, cellWidth, height / 6);
}

// The phase counts from firstFrame, so consecutive buffers join without a jump. With 1600 samples
// a buffer, the second starts 14 2/3 cycles into a 440 Hz tone; starting it at zero would click.
platform::SampleBuffer toneBuffer(int64_t ns, int64_t frames, int64_t firstFrame, double hz) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = 0.25f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(firstFrame + i) / 48000.0));
    return platform::SampleBuffer::audio(platform::AudioBuffer::fromSamples(platform::AudioFormat::float32(48000, 1), std::move(samples)),
                                         hostNs(ns));
}

// Past the end of the source the buffer stays silent: with 2000 samples, a 1600-sample buffer from
// 1600 takes 400 and keeps 1200 zeros.
platform::SampleBuffer samplesBuffer(int64_t ns, int64_t frames, int64_t firstFrame, const std::vector<float>& source) {
    std::vector<float> samples(static_cast<size_t>(frames), 0.0f);
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t at = firstFrame + i;
        if (at < static_cast<int64_t>(source.size())) samples[static_cast<size_t>(i)] = source[static_cast<size_t>(at)];
    }
    return platform::SampleBuffer::audio(platform::AudioBuffer::fromSamples(platform::AudioFormat::float32(48000, 1), std::move(samples)),
                                         hostNs(ns));
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

// Returns 48 kHz mono floats, the format samplesBuffer() labels them with. On failure it records a
// test failure and returns an empty vector, which makeTake() would take as a request for the tone.
std::vector<float> speechSamples(const QString& text) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("speech.wav");
    const QString raw = dir.filePath("speech.f32");
    if (QProcess::execute("espeak-ng", {"-w", wav, "-s", "150", text}) != 0 ||
        QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", wav, "-ar", "48000", "-ac", "1", "-f", "f32le", raw}) != 0) {
        ADD_FAILURE() << "espeak-ng or ffmpeg could not make the speech";
        return {};
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no speech samples";
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Counts whole floats only, so the copy below stays within both buffers if the file ends in a
    // partial sample.
    std::vector<float> samples(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

platform::PixelBuffer screenFrame(int index, int width, int height) {
    platform::PixelBuffer frame = platform::PixelBuffer::create(platform::PixelFormat::bgra, width, height);
    fillRect(frame, 0, 0, width, height, kScreenColour);
    for (int bit = 0; bit < kIndexBits; ++bit) {
        // The highest bit comes first: index 5 ends in white, black, white. Bits above kIndexBits
        // are lost, so larger indices repeat earlier patterns.
        const bool set = (index >> (kIndexBits - 1 - bit)) & 1;
        const QRect r = cellRect(bit, width, height);
        // QRect's right() and bottom() are the last pixels inside, while fillRect() wants the
        // first ones outside.
        fillRect(frame, r.left(), r.top(), r.right() + 1, r.bottom() + 1, set ? QColor(255, 255, 255) : QColor(0, 0, 0));
    }
    return frame;
}

platform::PixelBuffer cameraFrame(int width, int height) {
    platform::PixelBuffer frame = platform::PixelBuffer::create(platform::PixelFormat::bgra, width, height);
    fillRect(frame, 0, 0, width, height, kCameraColour);
    const int side = std::min(width, height);
    // The marker fills the top left ninth of the centred square, so a centred square crop keeps it
    // and mirroring moves it. At 640x480 the square starts at x 80 and the marker covers x 80 to
    // 239, y 0 to 159.
    const int x = (width - side) / 2, y = (height - side) / 2;
    fillRect(frame, x, y, x + side / 3, y + side / 3, kMarkerColour);
    return frame;
}

// Anything but bgra is read as two-plane 4:2:0 video-range YCbCr with BT.709 coefficients. The
// point must lie inside the picture.
QColor colourAt(const platform::PixelBuffer& picture, int x, int y) {
    if (picture.format() == platform::PixelFormat::bgra) {
        const uint8_t* p = picture.planeData(0) + static_cast<size_t>(y) * picture.bytesPerRow(0) + static_cast<size_t>(x) * 4;
        return QColor(p[2], p[1], p[0]);
    }
    const double luma = picture.planeData(0)[static_cast<size_t>(y) * picture.bytesPerRow(0) + x];
    // One Cb, Cr pair serves a 2x2 block, hence the halved row and the even byte offset: x = 5
    // reads bytes 4 and 5.
    const uint8_t* c = picture.planeData(1) + static_cast<size_t>(y / 2) * picture.bytesPerRow(1) + (x / 2) * 2;
    // Stretches video range to full range: luma 16 becomes 0 and 235 becomes 255. Rounding in the
    // encoder can overshoot, so byte() clamps.
    const double yv = (luma - 16) * 255.0 / 219.0;
    const double cb = (c[0] - 128) * 255.0 / 224.0;
    const double cr = (c[1] - 128) * 255.0 / 224.0;
    const auto byte = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    return QColor(byte(yv + 1.5748 * cr), byte(yv - 0.187324 * cb - 0.468124 * cr), byte(yv + 1.8556 * cb));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::optional<int> screenIndex(const platform::PixelBuffer& picture) {
    int index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
        const QPoint centre = cellRect(bit, picture.width(), picture.height()).center();
        const QColor c = colourAt(picture, centre.x(), centre.y());
        const int level = (c.red() + c.green() + c.blue()) / 3;
        // Compression blurs the cells, so levels up to 64 count as black and from 192 as white. A
        // level between them means the strip can't be trusted, and no index is given.
        if (level > 64 && level < 192) return std::nullopt;
        index = index * 2 + (level >= 192 ? 1 : 0);
    }
    return index;
}

// The parameter has been moved from by the time the body runs, so everything below reads m_spec.
MadeTake::MadeTake(TakeSpec spec) : m_spec(std::move(spec)) {
    RecordingOptions options;
    options.frameRate = m_spec.frameRate;
    options.recordsMicrophone = m_spec.microphone;
    options.recordsCamera = m_spec.camera;
    options.systemAudio = m_spec.systemAudio;
    options.bubbleStyle = m_spec.style;
    m_fixture = std::make_unique<TakeFixture>(TakeFixture::Setup{
        .options = options,
        .withMicrophone = m_spec.microphone,
        .withCamera = m_spec.camera,
        .source = displaySource(m_spec.screenWidth, m_spec.screenHeight),
    });
    m_fixture->camera->dimensions = RecordingCamera::Dimensions{m_spec.cameraWidth, m_spec.cameraHeight};
}

MadeTake::~MadeTake() = default;

const SessionFolder& MadeTake::folder() const { return m_fixture->folder; }

void MadeTake::writeEdits(const EditDecisionList& edits) const {
    writeText(folder().editsURL(), edits.toJson().dump());
}

void MadeTake::writeBubbleEdits(const BubbleEdits& edits) const {
    writeText(folder().bubbleEditsURL(), edits.toJson().dump());
}

// On failure the test is marked failed and an empty SessionMedia comes back, so callers check its
// members, as screenIndexAt() does.
SessionMedia MadeTake::load() const {
    auto media = SessionMedia::load(folder());
    if (!media) {
        ADD_FAILURE() << "the made take does not load: " << description(media.error()).toStdString();
        return {};
    }
    return *media;
}

// Invalid when the manifest can't be read or holds no duration; otherwise in units of 1/600
// second, so 2.5 seconds is 1500.
platform::MediaTime MadeTake::duration() const {
    auto manifest = SessionManifest::read(folder());
    if (!manifest || !manifest->duration) return platform::MediaTime::invalid();
    return platform::MediaTime::fromSeconds(*manifest->duration, 600);
}

std::optional<int> MadeTake::screenIndexAt(double seconds) const {
    // The frame times are read from the file once and kept for later calls.
    if (m_screenTimes.empty()) {
        const SessionMedia media = load();
        if (!media.screen) return std::nullopt;
        auto reader = platform::AssetReader::create(*media.screen, media.screenTrack, {platform::MediaTime::invalid(), true});
        if (!reader) return std::nullopt;
        while (auto sample = (*reader)->copyNextSampleBuffer()) m_screenTimes.push_back(sample->presentationTime().seconds());
    }
    // Picks the last frame that starts at or before the moment; the small allowance covers times
    // rounded in the file. At 30 frames a second, 0.05 falls in the frame at 0.0333, and 0.0333 *
    // 30 rounds to index 1. Before the first frame there is no answer.
    std::optional<double> showing;
    for (double t : m_screenTimes)
        if (t <= seconds + 1e-6) showing = t;
    if (!showing) return std::nullopt;
    return static_cast<int>(std::lround(*showing * m_spec.frameRate));
}

std::unique_ptr<MadeTake> makeTake(TakeSpec spec) {
    // Frames arrive here as fast as the loop runs, not at the take's rate: the writers hold
    // them all rather than refuse those a busy machine has not encoded yet.
    platform::AssetWriterInput::setDefaultQueueCapacityForTesting(spec.frameCount + 64);
    // A destructor does this so that the early returns below also undo the setting, which other
    // writers would otherwise inherit.
    struct RestoreCapacity {
        ~RestoreCapacity() { platform::AssetWriterInput::setDefaultQueueCapacityForTesting(0); }
    } restoreCapacity;
    // spec is moved from here; the frame count was read above, and later code goes through s.
    auto take = std::make_unique<MadeTake>(std::move(spec));
    TakeFixture& f = *take->m_fixture;
    const TakeSpec& s = take->spec();
    if (!await(f.session->prepare())) {
        ADD_FAILURE() << "the take could not be prepared";
        return nullptr;
    }
    // The clock is set before start(), so the session begins at the time frame 0 is stamped with.
    f.at(kStartSeconds);
    if (!f.session->start()) {
        ADD_FAILURE() << "the take could not start";
        return nullptr;
    }
    const platform::PixelBuffer camera = cameraFrame(s.cameraWidth, s.cameraHeight);
    // 1600 samples at 30 frames a second. The rate should divide 48000, or the rounded-down
    // buffers leave small gaps between them.
    const int64_t audioFrames = 48000 / s.frameRate;
    for (int k = 0; k < s.frameCount; ++k) {
        const double seconds = static_cast<double>(k) / s.frameRate;
        const int64_t ns = platform::secondsToNs(kStartSeconds + seconds);
        f.at(kStartSeconds + seconds);
        f.screen->deliverFrame(platform::SampleBuffer::video(screenFrame(k, s.screenWidth, s.screenHeight), hostNs(ns)));
        // The microphone's tone is 440 Hz and the system's 660 Hz, so a test can tell the tracks
        // apart.
        if (s.microphone && s.microphoneSamples.empty()) f.microphone->deliver(toneBuffer(ns, audioFrames, k * audioFrames, 440));
        else if (s.microphone) f.microphone->deliver(samplesBuffer(ns, audioFrames, k * audioFrames, s.microphoneSamples));
        if (s.systemAudio) f.screen->deliverSystemAudio(toneBuffer(ns, audioFrames, k * audioFrames, 660));
        // The gap includes its start but not its end: {1, 2} at 30 frames a second drops camera
        // frames 30 to 59.
        const bool inGap = s.cameraGap && seconds >= s.cameraGap->first && seconds < s.cameraGap->second;
        if (s.camera && !inGap) f.camera->deliver(platform::SampleBuffer::video(camera, hostNs(ns)), *f.session->queues().camera);
        f.settle();
    }
    // Moves the clock one frame interval past the last stamp before stopping: 90 frames at 30 a
    // second stop at 1003.
    f.at(kStartSeconds + static_cast<double>(s.frameCount) / s.frameRate);
    const auto stopped = await(f.session->stop(StopReason::user(), false));
    if (!stopped) {
        ADD_FAILURE() << "the take did not stop cleanly";
        return nullptr;
    }
    return take;
}

}  // namespace norvale::testing
