#include "export/ExportFileName.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <vector>

namespace norvale {

namespace {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isBlank(char32_t c) {
    return c == '\t' || (c != 0x85 && QChar::category(c) == QChar::Separator_Space);
}
bool isBlankOrLineBreak(char32_t c) { return isBlank(c) || isLineBreak(c); }

// Characters that must never reach a file name: they split it into path components, end it
// early, or turn its text around so that the extension shown is not the real one.
bool isForbidden(char32_t c) {
    if (c == '/' || c == ':') return true;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;   // C0, DEL and C1 controls
    if (isLineBreak(c)) return true;
    switch (c) {
    case 0x061C:                        // Arabic letter mark
    case 0x200E: case 0x200F:           // left-to-right and right-to-left marks
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:   // embeddings, overrides
    case 0x2066: case 0x2067: case 0x2068: case 0x2069:                // isolates
        return true;
    default:
        return false;
    }
}

std::u32string toScalars(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}
QString fromScalars(const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

template <class Pred>
std::u32string trimmed(std::u32string s, Pred pred) {
    size_t first = 0;
    while (first < s.size() && pred(s[first])) ++first;
    size_t last = s.size();
    while (last > first && pred(s[last - 1])) --last;
    return s.substr(first, last - first);
}

// The text split into user-perceived characters.
std::vector<QString> graphemes(const QString& text) {
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next > start) out.push_back(text.mid(start, next - start));
        start = next;
    }
    return out;
}

bool endsInMp4(const std::u32string& s) {
    static constexpr char32_t kSuffix[] = U".mp4";
    if (s.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char32_t c = s[s.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != kSuffix[i]) return false;
    }
    return true;
}

}  // namespace

QString sanitisedFileName(const QString& text, const QString& fallback) {
    std::u32string s = trimmed(toScalars(text), isBlankOrLineBreak);
    if (endsInMp4(s)) s = trimmed(s.substr(0, s.size() - 4), isBlankOrLineBreak);

    // A whole character becomes one "-" when any of its scalars is forbidden: a "/" with a
    // combining mark on it is still a path separator, and CR LF is one character.
    QString replaced;
    for (const QString& character : graphemes(fromScalars(s))) {
        bool forbidden = false;
        for (char32_t c : toScalars(character)) forbidden = forbidden || isForbidden(c);
        replaced += forbidden ? QStringLiteral("-") : character;
    }
    s = toScalars(replaced);

    // Leading dots and blanks go until neither is left, so that ". .name" cannot come out
    // hidden as ".name".
    for (;;) {
        size_t first = 0;
        while (first < s.size() && s[first] == '.') ++first;
        std::u32string next = trimmed(s.substr(first), isBlank);
        if (next == s) break;
        s = std::move(next);
    }

    QString result = fromScalars(s);
    if (result.toUtf8().size() > kMaximumFileNameBytes) {
        std::vector<QString> characters = graphemes(result);
        qsizetype bytes = result.toUtf8().size();
        while (!characters.empty() && bytes > kMaximumFileNameBytes) {
            bytes -= characters.back().toUtf8().size();
            characters.pop_back();
        }
        result.clear();
        for (const QString& c : characters) result += c;
    }
    return result.isEmpty() ? fallback : result;
}

bool isSafeFileName(const QString& name) {
    if (name.isEmpty()) return false;
    QString base = name;
    // An optional counter " 2" … " 10000", as freeFileName adds it.
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        bool ok = false;
        const QString digits = name.mid(space + 1);
        const int n = digits.toInt(&ok);
        if (ok && n >= 2 && n <= kLastTestedFileNameCounter + 1 && digits == QString::number(n)) base = name.left(space);
    }
    // Every result of the rule is safe. The extension is added back first, as the rule removes
    // one: "a.mp4" is what the rule makes of "a.mp4.mp4".
    return sanitisedFileName(base + QStringLiteral(".mp4"), QString()) == base;
}

QString freeFileName(const QString& base, const QString& extension, const std::function<bool(const QString&)>& exists) {
    if (!exists(base + extension)) return base;
    for (int n = 2; n <= kLastTestedFileNameCounter; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!exists(candidate + extension)) return candidate;
    }
    return base + QLatin1Char(' ') + QString::number(kLastTestedFileNameCounter + 1);
}

}  // namespace norvale
