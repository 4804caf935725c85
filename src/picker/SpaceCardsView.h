#pragma once
// The strip of Space cards the picker centres on each display in Space mode: the display's name
// when there are several, one card per Space (applications' icons, title, second line; the
// chosen one tinted and outlined), and a note on which desktop can be recorded. A click on a
// card hands its Space to `choose`. GUI thread.

#include "picker/SpaceCard.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class SpaceCardsView final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kNote = QStringLiteral(
        "Norvale records the Space you’re on. To record a different desktop, switch to it, then choose This Space.");
    static constexpr int kCardWidth = 168;
    static constexpr int kCardHeight = 108;

    // `prefs` is not owned and outlives the view.
    SpaceCardsView(platform::AccessibilityPrefs& prefs, std::function<void(const SpaceInfo&)> choose,
                   QWidget* parent = nullptr);

    // Rebuilds the cards when they or the heading differ; marks the chosen card either way.
    void setContent(const std::optional<QString>& displayName, const std::vector<SpaceCard>& cards,
                    const std::optional<QString>& chosenID);

    const std::vector<SpaceCard>& cards() const { return m_cards; }
    // The card buttons in order.
    std::vector<QAbstractButton*> cardButtons() const;
    QLabel& heading() { return *m_heading; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::AccessibilityPrefs& m_prefs;
    const std::function<void(const SpaceInfo&)> m_choose;
    QLabel* m_heading;
    QHBoxLayout* m_row;
    std::vector<SpaceCard> m_cards;
    std::optional<QString> m_displayName;
    std::vector<QAbstractButton*> m_buttons;
};

}  // namespace norvale
