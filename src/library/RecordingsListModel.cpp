/*
 * Flattens the day sections into one list of rows and answers the view from it. setSections()
 * compares the new rows with the old ones and picks the mildest update: none, a repaint of single
 * rows, or a full reset. Lookups go by row number or by a linear search for the identifier. A row
 * holds either a header or a recording, and the other methods rely on that when they read one
 * after finding the other empty.
 */
#include "library/RecordingsListModel.h"

namespace norvale {

void RecordingsListModel::setSections(const std::vector<RecordingSection>& sections) {
    std::vector<Row> rows;
    for (const RecordingSection& section : sections) {
        // Two days with one and two recordings give five rows: title, recording, title, recording,
        // recording.
        rows.push_back({section.title, std::nullopt});
        for (const RecordingSummary& r : section.recordings) rows.push_back({std::nullopt, r});
    }
    if (rows == m_rows) return;
    // Same rows with other texts: only the changed rows repaint.
    const bool sameShape = rows.size() == m_rows.size() && [&] {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].header.has_value() != m_rows[i].header.has_value()) return false;
            // The header test above has passed, so both rows are of the same kind and the old row
            // has a recording to compare.
            if (rows[i].recording && rows[i].recording->id() != m_rows[i].recording->id()) return false;
        }
        return true;
    }();
    if (!sameShape) {
        // Rows came, went or moved. A reset makes views drop their selection and open editors,
        // which the view has to put back.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i]) continue;
        m_rows[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

int RecordingsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordingsListModel::data(const QModelIndex& index, int role) const {
    // An index may outlive the rows it was made for, so the row is checked against the present
    // count.
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.header ? *row.header : row.recording->title;
    case Qt::AccessibleTextRole: return row.header ? *row.header : row.recording->spokenDescription();
    case idRole: return row.recording ? QString::fromStdString(row.recording->id()) : QVariant();
    case isHeaderRole: return row.header.has_value();
    default: return {};
    }
}

Qt::ItemFlags RecordingsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) return Qt::NoItemFlags;
    // Enabled but not selectable: a title is drawn as normal text, yet stays out of selections.
    if (m_rows[size_t(index.row())].header) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

const RecordingSummary* RecordingsListModel::recording(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) return nullptr;
    const Row& row = m_rows[size_t(index.row())];
    // Points into the rows, so it is valid only until the next setSections().
    return row.recording ? &*row.recording : nullptr;
}

std::optional<QString> RecordingsListModel::header(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) return std::nullopt;
    return m_rows[size_t(index.row())].header;
}

QModelIndex RecordingsListModel::indexOf(const std::string& id) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].recording && m_rows[i].recording->id() == id) return index(int(i));
    return {};
}

std::vector<std::string> RecordingsListModel::ids() const {
    std::vector<std::string> all;
    for (const Row& row : m_rows)
        if (row.recording) all.push_back(row.recording->id());
    return all;
}

}  // namespace norvale
