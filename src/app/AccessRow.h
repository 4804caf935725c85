#pragma once
// A settings-form row for one kind of privacy access while it is missing: "Continue" asks for
// it; when it was refused the row says how to get it on this desktop (there is no settings page
// to open). A granted kind hides the row, so it takes no space. It follows the permissions model
// as it changes. GUI thread only.

#include "app/Permissions.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace norvale {

class AccessRow : public QWidget {
    Q_OBJECT
public:
    // `permissions` is not owned and outlives the row.
    AccessRow(Permissions::Kind kind, Permissions& permissions, QWidget* parent = nullptr);

    // The kind's reason, as the row's second line gives it ("to record your screen").
    static QString reason(Permissions::Kind kind);

    QString titleText() const;
    QString detailText() const;
    QPushButton* continueButton() const { return m_continue; }

private:
    void update();

    const Permissions::Kind m_kind;
    Permissions& m_permissions;   // not owned; outlives this
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_continue = nullptr;
};

}  // namespace norvale
