/*
 * Keeps an icon, a name, a tooltip and an accessible name in step with one optional folder path.
 * setPath derives them all, and the constructor goes through it as well once both labels exist.
 * The name is handed in full to an eliding label, which cuts it afresh whenever its width changes,
 * so the title and the shown title can differ.
 */
#include "export/FolderLabel.h"

#include "export/ExportSymbols.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace norvale {

namespace {

// Shows its text on one line, cut in the middle to its width again on every resize. Asks for
// the whole text's width but makes do with none.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString& text) {
        m_fullText = text;
        setAccessibleName(text);
        updateGeometry();
        elide();
    }

    // Measured from the full text, not the cut one, so that cutting the text never lowers the
    // width asked for.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_fullText) + 2 * margin(), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from the full text each time, so letters come back when the label widens.
    void elide() { setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, contentsRect().width())); }

    QString m_fullText;
};

}  // namespace

FolderLabel::FolderLabel(std::optional<QString> path, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName(QString());
    auto* text = new ElidingLabel(this);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Keeps a folder name that contains markup, such as "<b>x</b>", from being shown as rich text.
    text->setTextFormat(Qt::PlainText);
    m_text = text;
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPath(std::move(path));
}

// Example: "/srv/media/Clips/" is cleaned to "/srv/media/Clips" and gives "Clips"; with the slash
// left on, fileName() would be empty.
QString FolderLabel::displayName(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (clean == QStringLiteral("/")) return clean;
    return QFileInfo(clean).fileName();
}

void FolderLabel::setPath(std::optional<QString> path) {
    m_path = std::move(path);
    const qreal ratio = devicePixelRatioF();
    if (!m_path) {
        m_title = QStringLiteral("Folder not found");
        m_icon->setPixmap(exportSymbol(ExportSymbol::warning, kIconSize, ratio));
        // Clears the path of a folder shown before.
        setToolTip(QString());
    } else {
        m_title = displayName(*m_path);
        // A folder that is gone (a disk not mounted) still shows as a folder.
        const QFileIconProvider provider;
        QIcon icon = provider.icon(QFileInfo(*m_path));
        if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::Folder);
        m_icon->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize), ratio));
        setToolTip(*m_path);
    }
    // The cast holds because the constructor sets m_text to an ElidingLabel and nothing reassigns
    // it.
    static_cast<ElidingLabel*>(m_text)->setFullText(m_title);
    setAccessibleName(m_title);
}

QString FolderLabel::shownTitle() const { return m_text->text(); }

}  // namespace norvale
