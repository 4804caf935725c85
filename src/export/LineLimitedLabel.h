#pragma once
// Text wrapped to the label's width on at most a given number of lines, the last shown line
// ending in "…" when the text does not fit (QLabel has no line limit). Its height follows its
// width. The full text is its accessible name. GUI thread.

#include <QStringList>
#include <QWidget>

namespace norvale {

class LineLimitedLabel : public QWidget {
    Q_OBJECT
public:
    // The widest the label asks to be; a layout may give it more.
    static constexpr int kPreferredWidth = 360;

    explicit LineLimitedLabel(int maximumLines, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setAlignment(Qt::Alignment alignment);

    // The lines as drawn at the current width.
    QStringList shownLines() const { return linesFor(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList linesFor(int width) const;

    const int m_maximumLines;
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

}  // namespace norvale
