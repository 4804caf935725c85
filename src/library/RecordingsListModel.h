#pragma once
// The rows of the recordings list: each day's title as a row that cannot be selected, then the
// day's recordings, keyed by recording identifier. Rebuilt from the window model's sections;
// an unchanged list changes nothing, so selections and an open rename field survive a reload
// that found nothing new. GUI thread.

#include "library/RecordingSection.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

namespace norvale {

class RecordingsListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, isHeaderRole };

    struct Row {
        std::optional<QString> header;          // a day's title; none for a recording
        std::optional<RecordingSummary> recording;
        friend bool operator==(const Row&, const Row&) = default;
    };

    using QAbstractListModel::QAbstractListModel;

    void setSections(const std::vector<RecordingSection>& sections);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The recording of a row; none for a day's title or a row out of range.
    const RecordingSummary* recording(const QModelIndex& index) const;
    std::optional<QString> header(const QModelIndex& index) const;
    // The row showing the recording; invalid when none does.
    QModelIndex indexOf(const std::string& id) const;
    std::vector<std::string> ids() const;

private:
    std::vector<Row> m_rows;
};

}  // namespace norvale
