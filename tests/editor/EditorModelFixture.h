#pragma once
// What the editor model's operation tests share: a recorded take (camera, microphone, two
// stretches away from its Space), a player double with the capabilities a test gives it, the
// save debounce on a manual clock and the real session writer.

#include "editor/EditorModel.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UndoManager.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace norvale::testing {

inline platform::MediaTime seconds(double s) { return platform::MediaTime::fromSeconds(s, 600); }

inline platform::TimeRange range(double start, double end) {
    return platform::TimeRange::fromStartEnd(seconds(start), seconds(end));
}

inline void pumpEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::optional<EditDecisionList> editsOnDisk(const SessionFolder& folder) {
    if (!std::filesystem::is_regular_file(folder.editsURL())) return std::nullopt;
    auto decoded = EditDecisionList::decode(readFile(folder.editsURL()));
    if (!decoded) return std::nullopt;
    return *decoded;
}

inline void writeBubbleEdits(const SessionFolder& folder, const BubbleEdits& edits) {
    writeFile(folder.bubbleEditsURL(), edits.toJson().dump());
}

inline BubblePlacement placementAt(double x, double y, double size) { return BubblePlacement{{x, y}, size, {}}; }

// A player the test drives. It plays the rates its flags allow, records what the model asks,
// and holds a rate back while `seekInFlight` is set, as the real player does.
class FakePlayback final : public PreviewPlayback {
public:
    platform::PlaybackEngine& engine() override { std::abort(); }
    void update(const EditDecisionList& edits) override { updates.push_back(edits); }
    void setRenderSize(const platform::Size&) override {}
    void seek(const platform::MediaTime& time) override { seeks.push_back(time); }
    void setRate(float rate) override { rates.push_back(rate); }
    bool canPlay(float rate) const override {
        if (rate < 0 && !canReverse) return false;
        if (std::abs(rate) > 1 && !canFast) return false;
        return true;
    }
    void step(int count) override { steps.push_back(count); }
    void redrawCurrentFrame() override { ++redraws; }
    void invalidate() override {}

    bool canReverse = true;
    bool canFast = true;
    std::vector<EditDecisionList> updates;
    std::vector<platform::MediaTime> seeks;
    std::vector<float> rates;
    std::vector<int> steps;
    int redraws = 0;
};

class EditorModelFixture : public ::testing::Test {
protected:
    static constexpr int64_t kSaveDelayNs = 500'000'000;

    static void SetUpTestSuite() {
        s_take = makeTake(TakeSpec{}).release();
        ASSERT_TRUE(s_take);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // A copy of the take's folder, away from its Space from 0.5 to 0.8 s and from 2.0 to 2.2 s.
    SessionFolder copyOfTake(const std::string& name = "take") {
        const std::filesystem::path target = std::filesystem::path(m_dir.path().toStdString()) / name;
        std::filesystem::copy(s_take->folder().url, target, std::filesystem::copy_options::recursive);
        const SessionFolder folder{target};
        writeFile(folder.spacesURL(),
                  "{\"onSpace\":false,\"t\":0.5}\n{\"onSpace\":true,\"t\":0.8}\n"
                  "{\"onSpace\":false,\"t\":2.0}\n{\"onSpace\":true,\"t\":2.2}\n");
        return folder;
    }

    // A loaded model over a fresh copy of the take with a fake player, or with the real player it
    // makes itself. `prepare` changes the copy before the model opens it.
    enum class Player { fake, real };
    std::unique_ptr<EditorModel> openModel(const std::string& name = "take", EditorModel::Seams seams = {},
                                           const std::function<void(const SessionFolder&)>& prepare = {},
                                           Player player = Player::fake) {
        m_folder = copyOfTake(name);
        if (prepare) prepare(m_folder);
        m_player = player == Player::fake ? std::make_shared<FakePlayback>() : nullptr;
        if (!seams.scheduler) seams.scheduler = &m_clock;
        auto model = std::make_unique<EditorModel>(m_folder, m_settings, &m_undo, m_player, kSaveDelayNs, std::move(seams));
        model->load();
        const bool settled = pumpUntil([&] {
            return model->phase().kind != EditorModel::Phase::Kind::loading &&
                   model->waveform().kind != WaveformState::Kind::loading;
        });
        EXPECT_TRUE(settled);
        EXPECT_EQ(model->phase().kind, EditorModel::Phase::Kind::ready);
        return model;
    }

    // Runs the save debounce out and waits for the writes it hands over.
    void settleSaves(EditorModel& model) {
        m_clock.advanceSeconds(0.5);
        model.writer().queue().drain();
        pumpEvents();
    }

    static inline MadeTake* s_take = nullptr;
    QTemporaryDir m_dir;
    platform::UserDefaults m_defaults;
    AppSettings m_settings{m_defaults};
    platform::ManualScheduler m_clock;
    platform::UndoManager m_undo;
    SessionFolder m_folder;
    std::shared_ptr<FakePlayback> m_player;
};

}  // namespace norvale::testing
