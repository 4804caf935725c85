/*
 * Splits the typed text into words and keeps a recording when each word is found in at least one
 * of its searchable texts. One matcher is built per word and then tried against the recordings'
 * texts, so the locale's collator is not made anew for each text. A match may lie inside a longer
 * word. When the collator or the search cannot be set up, matching falls back to an exact
 * substring search, where case and accents count.
 */
#include "library/RecordingSearch.h"

#include "library/IcuText.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace norvale {

namespace {

// Finds one word in texts by collation at primary strength: letters that differ only in case
// or accents are equal, in the locale's own sense of a letter.
class WordMatcher {
public:
    WordMatcher(const QString& word, const icu::Locale& locale) : m_word(icutext::toUnicode(word)) {
        UErrorCode status = U_ZERO_ERROR;
        m_collator.reset(dynamic_cast<icu::RuleBasedCollator*>(icu::Collator::createInstance(locale, status)));
        if (U_FAILURE(status) || !m_collator) {
            m_collator.reset();
            return;
        }
        m_collator->setStrength(icu::Collator::PRIMARY);
    }

    bool isFoundIn(const QString& text) const {
        if (text.isEmpty()) return false;
        const icu::UnicodeString haystack = icutext::toUnicode(text);
        if (!m_collator) return haystack.indexOf(m_word) >= 0;
        UErrorCode status = U_ZERO_ERROR;
        icu::StringSearch search(m_word, haystack, m_collator.get(), nullptr, status);
        if (U_FAILURE(status)) return haystack.indexOf(m_word) >= 0;
        // first() writes to status, so it has to run before status is read. A search that fails
        // midway counts as not found.
        return search.first(status) != USEARCH_DONE && U_SUCCESS(status);
    }

private:
    icu::UnicodeString m_word;
    std::unique_ptr<icu::RuleBasedCollator> m_collator;
};

}  // namespace

// Gathers characters until white space ends the word; the last word is added after the loop
// because no space need follow it, so "  red  car" gives "red" and "car". Going through UTF-32
// lets a character stored as a surrogate pair be tested and kept whole.
QStringList searchTerms(const QString& text) {
    QStringList terms;
    QString word;
    const std::u32string chars = text.toStdU32String();
    for (char32_t c : chars) {
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
            if (!word.isEmpty()) terms << std::exchange(word, QString());
        } else {
            word += QString::fromStdU32String(std::u32string(1, c));
        }
    }
    if (!word.isEmpty()) terms << word;
    return terms;
}

std::vector<RecordingSummary> filterRecordings(const std::vector<RecordingSummary>& recordings, const QString& text,
                                               const QLocale& locale) {
    const QStringList terms = searchTerms(text);
    if (terms.isEmpty()) return recordings;
    std::vector<WordMatcher> matchers;
    for (const QString& term : terms) matchers.emplace_back(term, icutext::toLocale(locale));
    std::vector<RecordingSummary> kept;
    for (const RecordingSummary& recording : recordings) {
        // The words may be found in different texts: "notes friday" keeps a recording titled
        // "Notes" whose long date contains "Friday".
        const bool matches = std::all_of(matchers.begin(), matchers.end(), [&](const WordMatcher& matcher) {
            return std::any_of(recording.searchableText.begin(), recording.searchableText.end(),
                               [&](const QString& t) { return matcher.isFoundIn(t); });
        });
        if (matches) kept.push_back(recording);
    }
    return kept;
}

}  // namespace norvale
