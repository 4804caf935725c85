/*
 * Checks how an edit decision list derives an edited timeline from cuts and speeds, and how
 * playback rates are written and read as text. The fixture's list, or one built inside a test,
 * gets its cuts through mergedRanges with its own trim range and its speeds through setSpeed. The
 * tests then read kept ranges, playback pieces and source segments from it and map times between
 * source and edited time. The rate tests run once per locale and change process-wide locale
 * settings, which they put back afterwards.
 */
#include "session/EditDecisionList.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;

namespace {

// A timescale of 600 holds the tenths and quarters used here exactly: 2.25 s is 1350/600. That
// lets whole ranges be compared with ==.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange span(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

using Spans = std::vector<std::pair<double, double>>;
// Gives start and end in seconds, although a range stores a start and a duration, so expectations
// can be written as plain intervals.
Spans spansOf(const std::vector<TimeRange>& ranges) {
    Spans out;
    for (const auto& r : ranges) out.emplace_back(r.start.seconds(), r.end().seconds());
    return out;
}

// Keeps "no time" as nullopt, so one comparison covers both a mapped time and a refused one.
std::optional<double> secondsOf(const std::optional<MediaTime>& t) {
    if (!t) return std::nullopt;
    return t->seconds();
}

// Duration 10 s, a cut from 5 to 6 s and speed 2 over 2 to 3 s.
class EditedTimelineTest : public ::testing::Test {
protected:
    EditedTimelineTest() : list(sec(10)) {
        list.cuts = EditDecisionList::mergedRanges({span(5, 6)}, list.trimRange());
        list.setSpeed(2, span(2, 3));
    }
    EditDecisionList list;
};

}  // namespace

TEST_F(EditedTimelineTest, DerivesKeptRangesPiecesAndSegments) {
    EXPECT_EQ(spansOf(list.keptRanges()), (Spans{{0, 5}, {6, 10}}));
    // A piece pairs a source range and its rate with the edited range it plays in. Rate 2 shrinks
    // source 2–3 s to half a second, so it ends at 2.5 and the following pieces move up. The cut
    // takes no edited time: source 5 s and source 6 s both meet at 4.5.
    const std::vector<PlaybackPiece> expected = {
        {span(0, 2), 1, span(0, 2)},
        {span(2, 3), 2, span(2, 2.5)},
        {span(3, 5), 1, span(2.5, 4.5)},
        {span(6, 10), 1, span(4.5, 8.5)},
    };
    EXPECT_EQ(list.playbackPieces(), expected);
    // Segments follow the kept ranges, not the speeds: source 0–5 s is one segment of 4.5 s,
    // because its sped-up second lasts only half as long.
    EXPECT_EQ(spansOf(list.sourceSegments()), (Spans{{0, 4.5}, {4.5, 8.5}}));
}

TEST(EditedTimelinePiecesTest, SpeedsReachIntoEveryKeptRangeTheyCross) {
    // Cuts at 1–2 and 4–5 s; the first speed ends inside the first cut, the second spans the
    // second cut, the third lies wholly inside the last kept range.
    EditDecisionList list(sec(10));
    list.cuts = EditDecisionList::mergedRanges({span(1, 2), span(4, 5)}, list.trimRange());
    list.setSpeed(2, span(0.5, 1.5));
    list.setSpeed(4, span(3, 6));
    // A second range at rate 2 is added beside the first one and does not replace it; both show up
    // in the pieces below.
    list.setSpeed(2, span(7, 8));
    // The rate 4 speed over 3–6 s is split by the cut into 3–4 and 5–6, lasting 0.25 s apiece. Of
    // the first speed only 0.5–1 remains, as the rest is cut away. In total 8 kept seconds play in
    // 5.75 s.
    const std::vector<PlaybackPiece> expected = {
        {span(0, 0.5), 1, span(0, 0.5)},    {span(0.5, 1), 2, span(0.5, 0.75)}, {span(2, 3), 1, span(0.75, 1.75)},
        {span(3, 4), 4, span(1.75, 2)},     {span(5, 6), 4, span(2, 2.25)},     {span(6, 7), 1, span(2.25, 3.25)},
        {span(7, 8), 2, span(3.25, 3.75)},  {span(8, 10), 1, span(3.75, 5.75)},
    };
    EXPECT_EQ(list.playbackPieces(), expected);
}

TEST_F(EditedTimelineTest, MapsTimesBothWays) {
    struct ToSource { const char* name; double edited; double source; };
    // Inside a piece the offset is multiplied by the rate: 2.25 lies 0.25 into the piece at 2, so
    // the source time is 2 + 0.25 × 2 = 2.5. At 4.5, where two pieces meet, the later one wins and
    // gives 6, not 5. Times outside the timeline are clamped to its source ends.
    const ToSource toSource[] = {
        {"inside the sped-up piece", 2.25, 2.5},
        {"on the cut point", 4.5, 6},
        {"past the end", 9, 10},
        {"before the start", -1, 0},
    };
    for (const ToSource& c : toSource) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(list.sourceTime(sec(c.edited)).seconds(), c.source);
    }
    struct Optional { const char* name; double in; std::optional<double> out; };
    // The way back divides by the rate, 2 + 0.5 / 2 = 2.25, but does not clamp: a time in no piece
    // has no edited time. Piece ends are exclusive, so 10 is already outside.
    const Optional toEdited[] = {
        {"inside the sped-up piece", 2.5, 2.25},
        {"after the cut", 7, 5.5},
        {"inside the cut", 5.5, std::nullopt},
        {"end of the last piece", 10, std::nullopt},
        {"before the start", -1, std::nullopt},
    };
    for (const Optional& c : toEdited) {
        // The tables share case names, so the prefix tells which mapping failed.
        SCOPED_TRACE(std::string("edited ") + c.name);
        EXPECT_EQ(secondsOf(list.editedTime(sec(c.in))), c.out);
    }
    // A time that is not kept moves forward to the next kept start, 5.5 to 6 and -1 to 0. At 10
    // nothing kept follows, so there is no answer.
    const Optional kept[] = {
        {"inside the cut", 5.5, 6},
        {"kept already", 3, 3},
        {"before the start", -1, 0},
        {"at the end", 10, std::nullopt},
    };
    for (const Optional& c : kept) {
        SCOPED_TRACE(std::string("kept ") + c.name);
        EXPECT_EQ(secondsOf(list.keptTime(sec(c.in))), c.out);
    }
}

TEST_F(EditedTimelineTest, AppliedSuggestedCutsJoinTheCuts) {
    list.suggestedCuts = {{span(7, 8), SuggestedCut::Reason::offSpace, true}};
    EXPECT_EQ(spansOf(list.allCuts()), (Spans{{5, 6}, {7, 8}}));
    // Changing the flag in place is enough: the next call to allCuts sees it, with no other update
    // in between.
    list.suggestedCuts[0].applied = false;
    EXPECT_EQ(spansOf(list.allCuts()), (Spans{{5, 6}}));
    // This suggestion overlaps the fixture's cut at 5–6, so the two come back as one range, 5–6.5,
    // and the kept ranges start again at 6.5.
    list.suggestedCuts = {{span(5.5, 6.5), SuggestedCut::Reason::offSpace, true}};
    EXPECT_EQ(spansOf(list.allCuts()), (Spans{{5, 6.5}}));
    EXPECT_EQ(spansOf(list.keptRanges()), (Spans{{0, 5}, {6.5, 10}}));
}

TEST_F(EditedTimelineTest, WhollyCutListHasNoTimeline) {
    // Trimming comes first because the cut below is merged against the resulting trim range. A
    // trim start of 1 also makes the fallback visible: with nothing kept, sourceTime answers 1 for
    // any of these inputs, not 0.
    list.setTrimIn(sec(1));
    list.cuts = EditDecisionList::mergedRanges({span(0, 10)}, list.trimRange());
    EXPECT_TRUE(list.keptRanges().empty());
    EXPECT_TRUE(list.playbackPieces().empty());
    for (double t : {-1.0, 0.0, 3.0, 20.0}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(list.sourceTime(sec(t)), sec(1));
        EXPECT_FALSE(list.editedTime(sec(t)));
        EXPECT_FALSE(list.keptTime(sec(t)));
    }
}

TEST(EditedTimelineScalingTest, ScalesDurationsExactly) {
    // The inner braces hold a start and a duration, not a start and an end: {200/600, 3/1} runs
    // from a third of a second for three seconds.
    struct Case { const char* name; double rate; TimeRange speed; std::vector<PlaybackPiece> pieces; };
    // A third of a second is no whole number at timescale 1, so it is given as 200/600. Half of
    // 1000/1000 is the whole number 500, so that timescale stays.
    const Case cases[] = {
        {"one second at rate 3 lasts 200 of 600", 3, TimeRange{MediaTime(0, 1), MediaTime(1, 1)},
         {{span(0, 1), 3, {MediaTime(0, 1), MediaTime(200, 600)}}, {span(1, 4), 1, {MediaTime(200, 600), MediaTime(3, 1)}}}},
        {"timescale 1000 is kept", 2, TimeRange{MediaTime(0, 1000), MediaTime(1000, 1000)},
         {{span(0, 1), 2, {MediaTime(0, 1), MediaTime(500, 1000)}}, {span(1, 4), 1, {MediaTime(1, 2), MediaTime(3, 1)}}}},
        {"speed covering everything", 4, span(0, 4), {{span(0, 4), 4, span(0, 1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDecisionList list(MediaTime(4, 1));
        list.setSpeed(c.rate, c.speed);
        const auto pieces = list.playbackPieces();
        // A mismatch ends the test here, before the first piece is indexed.
        ASSERT_EQ(pieces, c.pieces);
        // Times with equal values compare equal whatever their timescale, so the timescale needs
        // its own check.
        EXPECT_EQ(pieces[0].edited.duration.timescale, c.pieces[0].edited.duration.timescale);
    }
    EditDecisionList cutOver(sec(10));
    // The speed lies wholly inside the cut made next, so it yields no piece and shortens nothing:
    // 5 + 4 kept seconds still last 9.
    cutOver.setSpeed(2, span(5.2, 5.8));
    cutOver.cuts = EditDecisionList::mergedRanges({span(5, 6)}, cutOver.trimRange());
    EXPECT_EQ(spansOf(cutOver.sourceSegments()), (Spans{{0, 5}, {5, 9}}));
    EXPECT_EQ(cutOver.playbackPieces().size(), 2u);
}

// Formatting follows the locale; parsing does not, whatever the C library's locale is.
class RateTextTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string name = GetParam();
        // The C library and Qt keep separate locales, so both are set. A failure here skips the
        // test body, while TearDown still runs.
        ASSERT_NE(std::setlocale(LC_ALL, (name + ".UTF-8").c_str()), nullptr) << "locale " << name << " not generated";
        QLocale::setDefault(QLocale(QString::fromStdString(name)));
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

TEST_P(RateTextTest, FormatsWithTheLocalesDecimalSeparator) {
    const bool german = std::string(GetParam()) == "de_DE";
    struct Case { double rate; const char* english; const char* german; };
    // Rates show at most two decimals, without trailing zeros: 1.333 becomes 1.33 and 2 stays 2.
    const Case cases[] = {{2, "2×", "2×"}, {1.5, "1.5×", "1,5×"}, {1.333, "1.33×", "1,33×"}, {5, "5×", "5×"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SpeedRange::rateText(c.rate), QString::fromUtf8(german ? c.german : c.english));
    }
}

TEST_P(RateTextTest, ParsesTypedRatesTheSameEverywhere) {
    struct Case { const char* text; std::optional<double> rate; };
    // Comma and point both mark decimals, so "1,000" is 1 and not a thousand. The value is rounded
    // to two decimals before the upper limit applies: 5.004 passes as 5, 5.01 does not. Spaces and
    // tabs around the text are ignored but newlines are not, and at most one multiplication suffix
    // may follow.
    const Case cases[] = {
        {"1.5", 1.5}, {"1,5", 1.5}, {"1.5x", 1.5}, {"1.5×", 1.5}, {"  1.5 X\t", 1.5}, {"2x", 2}, {"2X", 2},
        {"1.234", 1.23}, {"5.004", 5}, {"1", 1},
        {"0.5", std::nullopt}, {"5.01", std::nullopt}, {"12", std::nullopt}, {"1.5xx", std::nullopt},
        {"x1.5", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"\n1.5", std::nullopt},
        {"1.5\n", std::nullopt}, {"1.5 2", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1,000", 1}, {"2e0", 2}, {"0x2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SpeedRange::parseRate(QString::fromUtf8(c.text)), c.rate);
    }
}

// The locale name becomes the test name's suffix in place of an index. GoogleTest allows only
// letters, digits and underscores there, so a name with a hyphen would be refused.
INSTANTIATE_TEST_SUITE_P(Locales, RateTextTest, ::testing::Values("en_US", "de_DE"),
                         [](const auto& info) { return std::string(info.param); });
