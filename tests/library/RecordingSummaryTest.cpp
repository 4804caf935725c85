/*
 * Checks how a session manifest becomes the texts shown for a recording, how those summaries are
 * grouped into days, and how a search narrows them. Locale and time zone go in explicitly through
 * a RecordingDateFormat, so the expected texts do not follow the machine's settings. Most tests
 * are tables: helpers build a plain finished take, a case alters or dates it, and the result is
 * compared text by text. The searchable texts have a fixed order that the tests index into: title,
 * source, stored source title, date, long date and, where there is one, the status.
 */
#include "library/RecordingSearch.h"
#include "library/RecordingSection.h"
#include "library/RecordingSummary.h"

#include "platform/core/Json.h"

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// The text must parse, as the result is dereferenced unchecked.
std::chrono::sys_seconds utc(const char* iso) { return *platform::parseIso8601(iso); }

// The narrow no-break space expected between the time and AM or PM in en_US. An ordinary space
// looks much the same in a failure message but does not compare equal.
const QString kNarrowSpace = QString::fromUtf8("\u202f");

// The base the cases start from: a finished display recording of 75 seconds, spoken as "1 minute,
// 15 seconds". Being finalised, it gives a summary without a status.
SessionManifest manifestAt(const char* createdAt, std::optional<std::string> title = std::nullopt) {
    SessionManifest m;
    m.createdAt = utc(createdAt);
    m.title = std::move(title);
    m.status = SessionManifest::Status::finalised;
    m.source.source = CaptureSource::display(1);
    m.duration = 75;
    return m;
}

RecordingSummary summaryAt(const char* folder, const char* createdAt, const RecordingDateFormat& format,
                           std::optional<std::string> title = std::nullopt) {
    return RecordingSummary::make(SessionFolder{folder}, manifestAt(createdAt, std::move(title)), false, format);
}

// Reduces summaries to folder names in their given order, so that the grouping and search tests
// check order as well as content.
std::vector<std::string> folders(const std::vector<RecordingSummary>& recordings) {
    std::vector<std::string> names;
    for (const auto& r : recordings) names.push_back(r.folder.url.filename().string());
    return names;
}

}  // namespace

TEST(RecordingSummaryTest, DateTextsFollowTheLocaleAndTimeZone) {
    struct Case {
        const char* name;
        const char* locale;
        const char* zone;
        const char* instant;
        QString dateText;
        QString timeText;
        QString longDate;
    };
    // 14:05 UTC is 9:05 in New York and 15:05 in Berlin. On March 8 New York's clocks jump from
    // 2:00 to 3:00 at 07:00 UTC, so 07:30 UTC is 3:30; the winter offset would give 2:30, a time
    // that does not exist that day.
    const Case cases[] = {
        {"US English", "en_US", "America/New_York", "2026-03-04T14:05:00Z", "Mar 4, 2026, 9:05" + kNarrowSpace + "AM",
         "9:05" + kNarrowSpace + "AM", "Wednesday, March 4, 2026"},
        {"German", "de_DE", "Europe/Berlin", "2026-03-04T14:05:00Z", QString::fromUtf8("4. März 2026, 15:05"), "15:05",
         QString::fromUtf8("Mittwoch, 4. März 2026")},
        {"already next year in Berlin", "de_DE", "Europe/Berlin", "2025-12-31T23:30:00Z", "1. Jan. 2026, 00:30", "00:30",
         "Donnerstag, 1. Januar 2026"},
        {"the night the clocks go forward", "en_US", "America/New_York", "2026-03-08T07:30:00Z",
         "Mar 8, 2026, 3:30" + kNarrowSpace + "AM", "3:30" + kNarrowSpace + "AM", "Sunday, March 8, 2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = summaryAt("/r/Sessions/a", c.instant, RecordingDateFormat{QLocale(c.locale), c.zone});
        EXPECT_EQ(s.dateText, c.dateText);
        EXPECT_EQ(s.timeText, c.timeText);
        // Fatal, because the next line reads index 4. Five is the exact count for a take without a
        // status.
        ASSERT_EQ(s.searchableText.size(), 5u);
        EXPECT_EQ(s.searchableText[4], c.longDate);
    }
}

TEST(RecordingSummaryTest, BuildsTitleStatusSourceAndTexts) {
    const RecordingDateFormat format{QLocale("en_US"), "UTC"};
    struct Case {
        const char* name;
        // Edits a fresh base manifest, so each row states only what differs from it.
        std::function<void(SessionManifest&)> change;
        bool screenMissing;
        QString title;
        std::optional<QString> customTitle;
        QString source;
        std::optional<RecordingSummary::Status> status;
        std::vector<QString> searchable;   // title, source, stored source title; dates left out
        // Left empty where the spoken text is not checked.
        QString spoken;
    };
    const QString date = "Mar 4, 2026, 2:05" + kNarrowSpace + "PM";
    // Blanks are trimmed for display only: a window titled "  Notes \n" is shown as “Notes”, while
    // the searchable text keeps the stored form. A region's sides round to the nearest whole
    // number, 639.5 to 640 and 359.4 to 359. A missing screen shows up as a status for a recovered
    // take but not for a finished one.
    const Case cases[] = {
        {"no title: the default one", [](SessionManifest&) {}, false, "Recording Mar 4, 2:05" + kNarrowSpace + "PM",
         std::nullopt, "Display", std::nullopt, {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Display", ""},
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM, " + date + ", 1 minute, 15 seconds, Display"},
        {"blank title: the default one",
         [](SessionManifest& m) { m.title = " \n "; }, false, "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt,
         "Display", std::nullopt, {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Display", ""}, {}},
        {"two lines become one",
         [](SessionManifest& m) {
             // The line break turns into a space, so a title always fits on one line.
             m.title = "Quarterly\nReview";
             m.status = SessionManifest::Status::edited;
         },
         false, "Quarterly Review", QString("Quarterly Review"), "Display", RecordingSummary::Status::edited,
         {"Quarterly Review", "Display", "", "Edited"}, "Quarterly Review, " + date + ", 1 minute, 15 seconds, Display, Edited"},
        {"window with blanks around its title",
         [](SessionManifest& m) {
             m.source.source = CaptureSource::window(7);
             m.source.title = "  Notes \n";
             m.status = SessionManifest::Status::exported;
             // Without a duration the spoken text leaves that part out and goes from the date
             // straight to the source.
             m.duration.reset();
         },
         false, "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, QString::fromUtf8("Window “Notes”"),
         RecordingSummary::Status::exported,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", QString::fromUtf8("Window “Notes”"), "  Notes \n", "Exported"},
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM, " + date + QString::fromUtf8(", Window “Notes”, Exported")},
        {"window with a blank title",
         [](SessionManifest& m) {
             m.source.source = CaptureSource::window(7);
             // A title of blanks counts as none: the source is plain "Window", without empty
             // quotation marks.
             m.source.title = " ";
         },
         false, "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, "Window", std::nullopt,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Window", " "}, {}},
        {"region rounds its sides",
         [](SessionManifest& m) { m.source.source = CaptureSource::region(1, platform::Rect{{10, 10}, {639.5, 359.4}}); },
         false, "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, QString::fromUtf8("Region 640 × 359"),
         std::nullopt, {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", QString::fromUtf8("Region 640 × 359"), ""}, {}},
        {"space", [](SessionManifest& m) { m.source.source = CaptureSource::space(2); }, false,
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, "Space", std::nullopt,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Space", ""}, {}},
        {"recovered", [](SessionManifest& m) { m.status = SessionManifest::Status::recovered; }, false,
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, "Display", RecordingSummary::Status::recovered,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Display", "", "Recovered"}, {}},
        {"recovered without its screen", [](SessionManifest& m) { m.status = SessionManifest::Status::recovered; }, true,
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, "Display", RecordingSummary::Status::missingScreen,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Display", "", "Missing screen"}, {}},
        {"a missing screen means nothing for a finished take", [](SessionManifest&) {}, true,
         "Recording Mar 4, 2:05" + kNarrowSpace + "PM", std::nullopt, "Display", std::nullopt,
         {"Recording Mar 4, 2:05" + kNarrowSpace + "PM", "Display", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionManifest m = manifestAt("2026-03-04T14:05:00Z");
        c.change(m);
        // The path ends in a slash on purpose. The id must come out without it, so both spellings
        // name the same recording.
        const auto s = RecordingSummary::make(SessionFolder{"/r/Sessions/a/"}, m, c.screenMissing, format);
        EXPECT_EQ(s.id(), "/r/Sessions/a");
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.customTitle, c.customTitle);
        EXPECT_EQ(s.source, c.source);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.dateText, date);
        std::vector<QString> searchable = s.searchableText;
        // Fatal, because index 3 is read and two elements are erased below.
        ASSERT_GE(searchable.size(), 5u);
        EXPECT_EQ(searchable[3], date);
        // Drops the two date texts at 3 and 4; the end of the range is exclusive. A status text,
        // if present, moves up to index 3, as the table writes it.
        searchable.erase(searchable.begin() + 3, searchable.begin() + 5);
        EXPECT_EQ(searchable, c.searchable);
        if (!c.spoken.isEmpty()) {
            EXPECT_EQ(s.spokenDescription(QLocale("en_US")), c.spoken);
        }
    }
}

TEST(RecordingSummaryTest, ExportsAndEquality) {
    const RecordingDateFormat format{QLocale("en_US"), "UTC"};
    SessionManifest m = manifestAt("2026-03-04T14:05:00Z");
    EXPECT_FALSE(RecordingSummary::make(SessionFolder{"/r/a"}, m, false, format).hasExport());
    // Files are listed oldest first as far as the summary goes: the last entry is the one it
    // names.
    m.exportedFiles = {"Old.mp4", "Talk.mp4"};
    const auto withFile = RecordingSummary::make(SessionFolder{"/r/a"}, m, false, format);
    EXPECT_TRUE(withFile.hasExport());
    EXPECT_EQ(withFile.lastExportedFileName, QString("Talk.mp4"));
    // With the list emptied, the last export's path alone has to be enough for hasExport().
    m.exportedFiles.clear();
    m.lastExport = SessionManifest::Export{"/movies/Talk.mp4", std::nullopt};
    EXPECT_TRUE(RecordingSummary::make(SessionFolder{"/r/a"}, m, false, format).hasExport());

    // One folder with the date texts of another locale is another summary.
    const auto english = RecordingSummary::make(SessionFolder{"/r/a"}, m, false, format);
    const auto german = RecordingSummary::make(SessionFolder{"/r/a"}, m, false, RecordingDateFormat{QLocale("de_DE"), "UTC"});
    EXPECT_EQ(english.id(), german.id());
    EXPECT_NE(english, german);
    // Built separately from the same input, so equality compares contents and not identity.
    EXPECT_EQ(english, RecordingSummary::make(SessionFolder{"/r/a"}, m, false, format));
}

TEST(RecordingSummaryTest, GroupsByLocalDay) {
    struct Case {
        const char* name;
        const char* locale;
        const char* zone;
        const char* now;
        // The order given here is not always newest first. The clock-change case lists its
        // recordings oldest first, so the grouping has to sort them itself.
        std::vector<std::pair<const char*, const char*>> recordings;   // folder, createdAt
        std::vector<std::pair<QString, std::vector<std::string>>> sections;
    };
    // Days are counted in the given zone: 03:59 UTC on June 10 is 23:59 on June 9 in New York,
    // hence "Yesterday". The year appears in a heading only when it differs from the current one,
    // so in January 2026 a recording from December 30 carries 2025. "Today" and "Yesterday" stay
    // English under a German locale.
    const Case cases[] = {
        {"today, yesterday, this year, an earlier year", "en_US", "America/New_York", "2026-06-10T16:00:00Z",
         {{"a", "2026-06-10T05:00:00Z"},
          {"b", "2026-06-10T03:59:00Z"},
          {"c", "2026-02-01T12:00:00Z"},
          {"d", "2025-06-10T12:00:00Z"}},
         {{"Today", {"a"}}, {"Yesterday", {"b"}}, {"Sunday, February 1", {"c"}}, {"Tuesday, June 10, 2025", {"d"}}}},
        // March 8 has 23 hours in New York: 00:30 on March 9 is not 24 hours after its midnight.
        {"the day the clocks go forward", "en_US", "America/New_York", "2026-03-20T12:00:00Z",
         {{"before midnight", "2026-03-08T04:30:00Z"},
          {"after midnight", "2026-03-08T06:30:00Z"},
          {"late that day", "2026-03-09T03:30:00Z"},
          {"next day", "2026-03-09T04:30:00Z"}},
         {{"Monday, March 9", {"next day"}},
          {"Sunday, March 8", {"late that day", "after midnight"}},
          {"Saturday, March 7", {"before midnight"}}}},
        {"New Year in Berlin", "de_DE", "Europe/Berlin", "2026-01-01T10:00:00Z",
         {{"new", "2025-12-31T23:30:00Z"}, {"old", "2025-12-31T22:30:00Z"}, {"older", "2025-12-30T12:00:00Z"}},
         {{"Today", {"new"}}, {"Yesterday", {"old"}}, {"Dienstag, 30. Dezember 2025", {"older"}}}},
        {"equal times: the greater folder name first", "en_US", "UTC", "2026-06-10T16:00:00Z",
         {{"2026-06-10 10-00-00", "2026-06-10T10:00:00Z"}, {"2026-06-10 10-00-00 2", "2026-06-10T10:00:00Z"}},
         {{"Today", {"2026-06-10 10-00-00 2", "2026-06-10 10-00-00"}}}},
        {"nothing", "en_US", "UTC", "2026-06-10T16:00:00Z", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingDateFormat format{QLocale(c.locale), c.zone};
        std::vector<RecordingSummary> recordings;
        for (const auto& [folder, at] : c.recordings)
            recordings.push_back(summaryAt((std::string("/r/Sessions/") + folder).c_str(), at, format));
        const auto sections = groupRecordingsByDay(recordings, utc(c.now), format);
        std::vector<std::pair<QString, std::vector<std::string>>> seen;
        for (const auto& s : sections) {
            seen.emplace_back(s.title, folders(s.recordings));
            // A section is identified by the start of its local day. Reading front() relies on a
            // section holding at least one recording; a day without any gets no section, and an
            // empty list gives none at all.
            EXPECT_EQ(s.id, startOfDay(s.recordings.front().createdAt, format));
        }
        EXPECT_EQ(seen, c.sections);
    }
    // Midnight in New York on the day of the change is 05:00 UTC, and the next day's 04:00.
    const RecordingDateFormat newYork{QLocale("en_US"), "America/New_York"};
    EXPECT_EQ(startOfDay(utc("2026-03-08T20:00:00Z"), newYork), utc("2026-03-08T05:00:00Z"));
    // The two midnights are 23 hours apart, so the start of a day has to come from the zone's
    // rules and not from steps of 24 hours.
    EXPECT_EQ(startOfDay(utc("2026-03-09T20:00:00Z"), newYork), utc("2026-03-09T04:00:00Z"));
}

TEST(RecordingSummaryTest, SearchIgnoresCaseAndAccents) {
    const RecordingDateFormat format{QLocale("en_US"), "UTC"};
    // The dates are part of the search data: March 4 is a Wednesday, the other two days are
    // Thursdays, and only the last recording falls in April.
    const std::vector<RecordingSummary> recordings = {
        summaryAt("/r/Sessions/cafe", "2026-03-04T14:05:00Z", format, "Café Demo"),
        summaryAt("/r/Sessions/strasse", "2026-03-05T14:05:00Z", format, "Straße"),
        summaryAt("/r/Sessions/plain", "2026-04-02T09:00:00Z", format, "Weekly sync"),
    };
    struct Case {
        const char* name;
        QString text;
        std::vector<std::string> found;
    };
    // Each word may match in a different text of the same recording: "demo" is in the title and
    // "march" in the long date. "demo april" finds nothing, because no single recording has both
    // words.
    const Case cases[] = {
        {"no words: everything", " \n\t ", {"cafe", "strasse", "plain"}},
        {"without the accent", "cafe", {"cafe"}},
        {"other case", "CAFÉ", {"cafe"}},
        {"words in different texts", "demo march", {"cafe"}},
        {"every word must match", "demo april", {}},
        {"a word of the date", "Wednesday", {"cafe"}},
        {"a word of the source", "display", {"cafe", "strasse", "plain"}},
        {"inside a word", "ekl", {"plain"}},
        {"nothing", "zebra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Matches keep the order of the input, so the expected names are listed in that order.
        EXPECT_EQ(folders(filterRecordings(recordings, c.text, QLocale("en_US"))), c.found);
    }
    // Tab, no-break space, line break and em space all separate words, and blanks at either end
    // add no empty term. Text made only of blanks therefore has no terms, and the search keeps
    // every recording.
    EXPECT_EQ(searchTerms(QString::fromUtf8(" a\tb\u00a0c\n\u2003d ")), (QStringList{"a", "b", "c", "d"}));
}
