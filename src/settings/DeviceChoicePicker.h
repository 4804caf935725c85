#pragma once
// The device pickers of the Camera and Audio panes: "Automatic" or "System default", the listed
// devices by name, the stored device when it is not listed ("Disconnected …" once the list has
// loaded, an empty label before), a divider and "None". Entries carry their choice; the picker
// is rebuilt from scratch with the current choice selected. GUI thread only.

#include "audio/DeviceChoice.h"

#include <QComboBox>

#include <optional>
#include <utility>
#include <vector>

namespace norvale {

class DeviceChoicePicker final : public QComboBox {
    Q_OBJECT
public:
    struct Texts {
        QString automatic;      // "Automatic" / "System default"
        QString disconnected;   // "Disconnected camera" / "Disconnected microphone"
    };
    DeviceChoicePicker(Texts texts, QWidget* parent = nullptr);

    // `devices` as (id, name) in list order; `storedID` the setting's device id.
    void rebuild(const std::vector<std::pair<QString, QString>>& devices, const std::optional<QString>& storedID,
                 bool isLoaded, const DeviceChoice& current);
    // The choice of an entry; none for the divider.
    std::optional<DeviceChoice> choiceAt(int index) const;

signals:
    // Only for choices the user made.
    void chosen(const DeviceChoice& choice);

private:
    const Texts m_texts;
};

}  // namespace norvale
