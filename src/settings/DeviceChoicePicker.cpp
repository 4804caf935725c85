/*
 * Fills a combo box with device choices and reports the one the user picks. Each choice is stored
 * as a text tag in its item's data: rebuild() writes the tags and finds the current entry by them,
 * and choiceAt() turns a tag back into a choice.
 */
#include "settings/DeviceChoicePicker.h"

#include <QSignalBlocker>

#include <algorithm>

namespace norvale {

namespace {

// The prefix keeps a device whose identifier happens to be "off" or "default" apart from those two
// choices.
QString tag(const DeviceChoice& choice) {
    if (choice.kind == DeviceChoice::Kind::off) return QStringLiteral("off");
    if (!choice.deviceID) return QStringLiteral("default");
    return QStringLiteral("device:") + *choice.deviceID;
}

}  // namespace

DeviceChoicePicker::DeviceChoicePicker(Texts texts, QWidget* parent) : QComboBox(parent), m_texts(std::move(texts)) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from user interaction, not from setCurrentIndex, so selecting an entry in
    // code does not emit chosen.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (const auto choice = choiceAt(index)) emit chosen(*choice);
    });
}

void DeviceChoicePicker::rebuild(const std::vector<std::pair<QString, QString>>& devices,
                                 const std::optional<QString>& storedID, bool isLoaded, const DeviceChoice& current) {
    const QSignalBlocker block(this);
    clear();
    addItem(m_texts.automatic, tag(DeviceChoice::device(std::nullopt)));
    for (const auto& [id, name] : devices) addItem(name, tag(DeviceChoice::device(id)));
    const bool listed = storedID && std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.first == *storedID; });
    // A stored device missing from the list still gets an entry, so the selection has something to
    // point to. Its text stays blank until the list has loaded, since before that the device may
    // yet turn up.
    if (storedID && !listed) addItem(isLoaded ? m_texts.disconnected : QString(), tag(DeviceChoice::device(storedID)));
    insertSeparator(count());
    addItem(tr("None"), tag(DeviceChoice::off()));
    // Without a matching tag findData gives -1, which leaves nothing selected.
    setCurrentIndex(findData(tag(current)));
}

std::optional<DeviceChoice> DeviceChoicePicker::choiceAt(int index) const {
    const QString t = itemData(index).toString();
    if (t == QLatin1String("off")) return DeviceChoice::off();
    if (t == QLatin1String("default")) return DeviceChoice::device(std::nullopt);
    if (t.startsWith(QLatin1String("device:"))) return DeviceChoice::device(t.mid(7));
    // The separator and an index out of range carry no tag and end here.
    return std::nullopt;
}

}  // namespace norvale
