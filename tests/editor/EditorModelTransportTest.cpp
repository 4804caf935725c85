// The editor model's transport and key commands: the shuttle ladder and its wrap-arounds,
// jumps on the edited timeline, a scrub's resume, the keyboard table and the Escape peel.

#include "EditorModelFixture.h"

#include "editor/EditorKeyCommand.h"
#include "platform/media/PlaybackEngine.h"

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;
using Key = EditorKeyCommand::Key;
using Special = Key::Special;
using Kind = EditorKeyCommand::Kind;

class EditorModelTransportTest : public EditorModelFixture {};

TEST_F(EditorModelTransportTest, ShuttleLadderWrapsAndRefusesWhatThePlayerCannotPlay) {
    auto model = openModel();
    struct Press {
        bool (EditorModel::*press)();
        bool answer;
        float rate;
    };
    const Press ladder[] = {
        {&EditorModel::shuttleForward, true, 1}, {&EditorModel::shuttleForward, true, 2},
        {&EditorModel::shuttleForward, true, 4}, {&EditorModel::shuttleForward, true, 4},
        {&EditorModel::shuttleReverse, true, -1}, {&EditorModel::shuttleReverse, true, -2},
        {&EditorModel::shuttleReverse, true, -4}, {&EditorModel::shuttleReverse, true, -4},
        {&EditorModel::togglePlayback, true, 0}, {&EditorModel::togglePlayback, true, 1},
        {&EditorModel::shuttleStop, true, 0}, {&EditorModel::shuttleStop, true, 0},
    };
    int row = 0;
    for (const Press& p : ladder) {
        SCOPED_TRACE(row++);
        EXPECT_EQ((model.get()->*p.press)(), p.answer);
        EXPECT_EQ(model->shuttle().rate, p.rate);
    }
    EXPECT_EQ(m_player->rates, (std::vector<float>{1, 2, 4, -1, -2, -4, 0, 1, 0}));

    // A player without reverse or fast play: J and L-L answer false, K still answers true.
    m_player->canReverse = false;
    m_player->canFast = false;
    EXPECT_FALSE(model->shuttleReverse());
    EXPECT_TRUE(model->shuttleForward());
    EXPECT_FALSE(model->shuttleForward());
    EXPECT_EQ(model->shuttle().rate, 1);
    EXPECT_TRUE(model->shuttleStop());
    m_player->canReverse = m_player->canFast = true;

    // L at the end of the kept material starts again from its beginning; J at the beginning
    // starts from the end. The first kept moment is 0, the last ends at the take's end.
    const EditDecisionList& edits = model->edits();
    model->seek(edits.duration);
    EXPECT_TRUE(model->shuttleForward());
    EXPECT_EQ(model->playhead(), MediaTime::zero());
    model->shuttleStop();
    EXPECT_TRUE(model->shuttleReverse());
    EXPECT_EQ(model->playhead(), edits.keptRanges().back().end());
    model->close();
}

TEST_F(EditorModelTransportTest, TheRealPlayerRefusesReverseAndPlaysFastForward) {
    auto model = openModel("take", {}, {}, Player::real);
    ASSERT_TRUE(model->playback());
    model->updatePreviewViewSize({640, 360}, 1);
    ASSERT_TRUE(pumpUntil([&] { return model->previewState() != PreviewState::preparing(); }));
    ASSERT_EQ(model->previewState(), PreviewState::ready());
    platform::PlaybackEngine& engine = model->playback()->engine();

    // J: the engine plays no reverse; the shuttle stays where it was.
    EXPECT_FALSE(model->handle(EditorKeyCommand::of(Kind::reverse)));
    EXPECT_FALSE(model->shuttleReverse());
    EXPECT_EQ(model->shuttle().rate, 0);
    EXPECT_EQ(engine.rate(), 0);

    // L, L: twice the speed, on the engine and back in the model from its rate report.
    EXPECT_TRUE(model->handle(EditorKeyCommand::of(Kind::forward)));
    EXPECT_TRUE(model->handle(EditorKeyCommand::of(Kind::forward)));
    EXPECT_EQ(model->shuttle().rate, 2);
    ASSERT_TRUE(pumpUntil([&] { return engine.rate() == 2; }));
    const MediaTime from = model->playhead();
    ASSERT_TRUE(pumpUntil([&] { return model->playhead() > from + seconds(0.5); }));
    EXPECT_EQ(model->shuttle().rate, 2);
    // J while playing forward still answers false and keeps playing.
    EXPECT_FALSE(model->shuttleReverse());
    EXPECT_EQ(engine.rate(), 2);
    EXPECT_TRUE(model->shuttleStop());
    EXPECT_EQ(engine.rate(), 0);
    model->close();
}

TEST_F(EditorModelTransportTest, JumpsCountEditedTimeAcrossCuts) {
    auto model = openModel();
    // Suggested cuts remove 0.5–0.8 s and 2.0–2.2 s.
    const MediaTime end = model->edits().keptRanges().back().end();
    struct Case {
        const char* name;
        double from;
        double by;
        MediaTime to;
    };
    const Case cases[] = {
        {"across the first cut", 0.4, 0.2, seconds(0.9)},
        {"back to the start", 0.4, -1, MediaTime::zero()},
        {"forward past the end", 2.5, 5, end},
        {"from inside a cut counts from the next kept moment", 0.6, 0.1, seconds(0.9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->seek(seconds(c.from));
        EXPECT_TRUE(model->jump(c.by));
        EXPECT_EQ(model->playhead(), c.to);
    }
    EXPECT_FALSE(model->jump(NAN));
    model->seek(seconds(-3));
    EXPECT_EQ(model->playhead(), MediaTime::zero());
    model->seek(seconds(99));
    EXPECT_EQ(model->playhead(), model->edits().duration);

    // A scrub started while playing at 2 resumes at 2; one started stopped resumes nothing.
    model->seek(seconds(1));
    model->shuttleForward();
    model->shuttleForward();
    model->beginScrub();
    EXPECT_EQ(model->shuttle().rate, 0);
    model->seek(seconds(1.5));
    model->endScrub();
    EXPECT_EQ(model->shuttle().rate, 2);
    model->shuttleStop();
    model->beginScrub();
    model->endScrub();
    EXPECT_EQ(model->shuttle().rate, 0);

    // A frame step stops the shuttle and steps the player.
    model->shuttleForward();
    EXPECT_TRUE(model->step(-1));
    EXPECT_EQ(model->shuttle().rate, 0);
    EXPECT_EQ(m_player->steps, std::vector<int>{-1});
    model->close();
}

TEST(EditorKeyCommandTest, KeyTable) {
    const auto key = [](QString characters, std::optional<Special> special = std::nullopt) {
        Key k;
        k.characters = std::move(characters);
        k.special = special;
        return k;
    };
    const auto with = [](Key k, auto Key::*flag) {
        k.*flag = true;
        return k;
    };
    struct Case {
        const char* name;
        Key key;
        std::optional<EditorKeyCommand> command;
    };
    const Key left = key({}, Special::leftArrow);
    const Key right = key({}, Special::rightArrow);
    const Case cases[] = {
        {"Ctrl+E exports", with(key("e"), &Key::command), EditorKeyCommand::of(Kind::exportMovie)},
        {"Ctrl+E held does not export again", with(with(key("e"), &Key::command), &Key::isRepeat), std::nullopt},
        {"Ctrl+Shift+E", with(with(key("e"), &Key::command), &Key::shift), std::nullopt},
        {"left steps back", left, EditorKeyCommand::stepFrame(-1)},
        {"right held keeps stepping", with(right, &Key::isRepeat), EditorKeyCommand::stepFrame(1)},
        {"Shift-left jumps back", with(left, &Key::shift), EditorKeyCommand::jump(-1)},
        {"Shift-right jumps", with(right, &Key::shift), EditorKeyCommand::jump(1)},
        {"Alt-arrow", with(right, &Key::option), std::nullopt},
        {"Ctrl-arrow", with(right, &Key::command), std::nullopt},
        {"Escape", key({}, Special::escape), EditorKeyCommand::of(Kind::clearSelection)},
        {"Delete cuts", key({}, Special::delete_), EditorKeyCommand::of(Kind::cutSelection)},
        {"Forward Delete cuts", key({}, Special::forwardDelete), EditorKeyCommand::of(Kind::cutSelection)},
        {"Delete held cuts once", with(key({}, Special::delete_), &Key::isRepeat), std::nullopt},
        {"space", key(" "), EditorKeyCommand::of(Kind::playPause)},
        {"j", key("j"), EditorKeyCommand::of(Kind::reverse)},
        {"k", key("k"), EditorKeyCommand::of(Kind::stop)},
        {"l", key("l"), EditorKeyCommand::of(Kind::forward)},
        {"i", key("i"), EditorKeyCommand::of(Kind::markIn)},
        {"o", key("o"), EditorKeyCommand::of(Kind::markOut)},
        {"upper-case J", key("J"), std::nullopt},
        {"Shift-J", with(key("J"), &Key::shift), std::nullopt},
        {"Ctrl-J", with(key("j"), &Key::command), std::nullopt},
        {"a held j", with(key("j"), &Key::isRepeat), std::nullopt},
        {"Control-l", with(key("l"), &Key::control), std::nullopt},
        {"x", key("x"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorKeyCommand::fromKey(c.key), c.command);
    }
}

TEST_F(EditorModelTransportTest, EscapePeelsAndDeleteTakesTheBubblesKeyframe) {
    // Keyframes at 0, 1 and 1.5 s: the bubble holds still, then moves left.
    const BubbleEdits keyframes{{{0, placementAt(0.8, 0.7, 0.2)}, {1, placementAt(0.8, 0.7, 0.2)},
                                 {1.5, placementAt(0.3, 0.7, 0.2)}}};
    auto model = openModel("take", {}, [&](const SessionFolder& f) { writeBubbleEdits(f, keyframes); });
    ASSERT_EQ(model->effectiveKeyframes(), keyframes);
    const auto escape = EditorKeyCommand::of(Kind::clearSelection);
    model->setSelection(seconds(1), seconds(1.5));
    model->beginFraming();
    ASSERT_TRUE(model->isFramingBubble());
    EXPECT_TRUE(model->handle(escape));
    EXPECT_FALSE(model->isFramingBubble());
    EXPECT_TRUE(model->isBubbleSelected());
    EXPECT_TRUE(model->handle(escape));
    EXPECT_FALSE(model->isBubbleSelected());
    EXPECT_TRUE(model->handle(escape));
    EXPECT_EQ(model->selection(), TimelineSelection{});
    EXPECT_FALSE(model->handle(escape));

    // Delete with the bubble selected and a keyframe under the playhead deletes only it.
    model->setSelection(seconds(0.9), seconds(1.3));
    model->seek(seconds(1));
    model->selectBubble();
    const EditDecisionList edits = model->edits();
    ASSERT_EQ(model->keyframeIndexAtPlayhead(), 1);
    EXPECT_TRUE(model->handle(EditorKeyCommand::of(Kind::cutSelection)));
    EXPECT_EQ(model->edits(), edits);
    EXPECT_EQ(model->selection(), (TimelineSelection{seconds(0.9), seconds(1.3)}));
    // Deleting the start of the move deletes the move.
    EXPECT_EQ(model->effectiveKeyframes()->placement(2), placementAt(0.8, 0.7, 0.2));
    EXPECT_EQ(m_undo.undoActionName(), "Delete Keyframe");
    // Without a keyframe under the playhead, Delete cuts the selection.
    model->seek(seconds(0.95));
    EXPECT_TRUE(model->handle(EditorKeyCommand::of(Kind::cutSelection)));
    EXPECT_EQ(m_undo.undoActionName(), "Cut");
    model->close();
    pumpEvents();   // the cancelled still's fetch ends
}

}  // namespace
}  // namespace norvale
