/*
 * Splits a flat list of windows into headed sections, narrowed by a typed query. sections() breaks
 * the query at whitespace, then goes through the kinds in display order and keeps the windows
 * whose name and title hold the words. Matching runs through searchContains(), which folds both
 * sides alike, and the sorted sections get their order from compareNames(). Only the collator
 * outlives a call.
 */
#include "picker/WindowListSection.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace norvale {

namespace {

// Decomposed, without combining marks, case-folded: "Café" and "CAFE" fold alike.
QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        // Decomposition has split "é" into "e" and a combining accent, so leaving out the
        // non-spacing marks keeps the base letter.
        if (c.category() != QChar::Mark_NonSpacing) out.append(c);
    }
    return out.toCaseFolded();
}

QStringList words(const QString& query) {
    QStringList result;
    QString current;
    for (QChar c : query) {
        if (c.isSpace()) {
            if (!current.isEmpty()) result.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last word has no space after it to close it. A blank query yields no words.
    if (!current.isEmpty()) result.append(current);
    return result;
}

WindowListSection::Kind kindOf(const WindowGroup& group) {
    if (std::holds_alternative<WindowGroup::ThisSpace>(group.value)) return WindowListSection::Kind::thisSpace;
    if (std::holds_alternative<WindowGroup::FullScreen>(group.value)) return WindowListSection::Kind::fullScreen;
    return WindowListSection::Kind::otherSpaces;
}

}  // namespace

bool WindowListSection::searchContains(const QString& text, const QString& word) {
    return folded(text).contains(folded(word));
}

int WindowListSection::compareNames(const QString& a, const QString& b) {
    // Built on the first call and then kept, so a later change of the default locale does not
    // alter the order.
    static const QCollator collator = [] {
        // The C locale collates by code point, numbers included: a user with no locale set gets
        // English collation instead, so "Item 9" still comes before "Item 10".
        QLocale locale;
        if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

std::vector<WindowListSection> WindowListSection::sections(const std::vector<WindowInfo>& windows,
                                                            const QString& query) {
    const QStringList queryWords = words(query);
    std::vector<WindowListSection> result;
    for (Kind kind : kAllKinds) {
        WindowListSection section{kind, {}};
        for (const WindowInfo& w : windows) {
            if (kindOf(w.group) != kind) continue;
            const QString text = w.appName + QLatin1Char(' ') + w.title;
            // With no words this is true, so an empty query keeps the whole list. Words match in
            // any order, in name or title: "photo files" finds "Files" showing "Holiday Photos".
            const bool passes = std::all_of(queryWords.begin(), queryWords.end(),
                                            [&](const QString& word) { return searchContains(text, word); });
            if (passes) section.windows.push_back(w);
        }
        if (kind != Kind::thisSpace) {
            // Stable, so windows with equal names and titles keep their incoming order.
            std::stable_sort(section.windows.begin(), section.windows.end(), [](const WindowInfo& a, const WindowInfo& b) {
                const int byApp = compareNames(a.appName, b.appName);
                if (byApp != 0) return byApp < 0;
                return compareNames(a.title, b.title) < 0;
            });
        }
        if (!section.windows.empty()) result.push_back(std::move(section));
    }
    return result;
}

}  // namespace norvale
