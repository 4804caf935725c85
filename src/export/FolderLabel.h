#pragma once
// A folder in one compact line, as the file manager shows it: its 16 × 16 icon and its display
// name, cut in the middle when the line is too narrow, the full path as tooltip. Without a
// folder it says "Folder not found" beside the warning symbol. GUI thread.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace norvale {

class FolderLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;

    // `path`: the folder's plain file path, or none when there is no usable folder.
    explicit FolderLabel(std::optional<QString> path = std::nullopt, QWidget* parent = nullptr);

    const std::optional<QString>& path() const { return m_path; }
    void setPath(std::optional<QString> path);

    // The name in full, and as the line shows it now.
    QString title() const { return m_title; }
    QString shownTitle() const;

    // The name the file manager shows for a path: its last component ("/" for the root).
    static QString displayName(const QString& path);

private:
    std::optional<QString> m_path;
    QString m_title;
    QLabel* m_icon;
    QLabel* m_text;   // an eliding label
};

}  // namespace norvale
