/*
 * Moves the picker's controls on and off the overlay views to match the state handed in. Each
 * update finds the overlay's content view, makes the control if there is none, attaches it with a
 * fade, then measures and places it. A control without a view to sit on is detached and kept,
 * while Space strips are discarded. An attached control is a Qt child of its view and can be
 * destroyed with it, so controls are held in QPointers and a lost one is made anew.
 */
#include "picker/PickerChromeWidgets.h"

#include "picker/MoreWindowsButton.h"
#include "picker/PickerModel.h"
#include "picker/PickerOverlay.h"
#include "picker/PickerState.h"
#include "picker/RegionAccessoryView.h"
#include "picker/RegionEditor.h"
#include "picker/SpaceCardsView.h"
#include "platform/core/Scheduler.h"
#include "platform/desktop/QtRootSpace.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace norvale {

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

constexpr int64_t kFadeTickNs = 16'000'000;

PickerOverlay* overlayFor(uint32_t displayID, const std::vector<PickerOverlay*>& overlays) {
    for (PickerOverlay* overlay : overlays) {
        if (overlay->displayID() == displayID) return overlay;
    }
    return nullptr;
}

// Takes a strip away now and deletes it once control is back in the event loop (it may be the
// sender of the click being handled).
void discard(QWidget* host) {
    if (!host) return;
    host->hide();
    host->deleteLater();
}

// Unparenting gives ownership back to the chrome: the control no longer dies with the overlay view
// and can be attached to another one later. A null or already detached host is left alone.
void detach(QWidget* host) {
    if (!host || !host->parentWidget()) return;
    host->hide();
    host->setParent(nullptr);
}

}  // namespace

PickerChromeWidgets::PickerChromeWidgets(PickerModel& picker, platform::Scheduler& scheduler,
                                         platform::AccessibilityPrefs& prefs)
    : m_picker(picker), m_scheduler(scheduler), m_prefs(prefs) {}

PickerChromeWidgets::~PickerChromeWidgets() {
    // Detaching comes first, so both controls are without a parent when they are deleted. Deleting
    // a null pointer does nothing.
    remove();
    delete m_accessory.data();
    delete m_moreWindows.data();
}

Point PickerChromeWidgets::placementFor(Size size, const Rect& bar, const Rect& visible) {
    // Room on each side of the bar once the gap is taken off, with y growing upwards. For a
    // visible frame from 0 to 1000 and a bar from 100 to 160, above is 820 and below is 80, so a
    // part 40 high gets y = 180.
    const double above = visible.maxY() - bar.maxY() - kPlacementSpacing;
    const double below = bar.minY() - kPlacementSpacing - visible.minY();
    double y = size.height <= above || above >= below ? bar.maxY() + kPlacementSpacing
                                                      : bar.minY() - kPlacementSpacing - size.height;
    double x = bar.midX() - size.width / 2;
    // The minimum edge is applied last, so a part larger than the visible frame starts at its left
    // and bottom edges and runs over the opposite ones.
    x = std::max(visible.minX(), std::min(x, visible.maxX() - size.width));
    y = std::max(visible.minY(), std::min(y, visible.maxY() - size.height));
    return {std::round(x), std::round(y)};
}

void PickerChromeWidgets::attach(QWidget* host, QWidget* view) {
    // Updates come repeatedly while the control stays on the same view; returning here keeps them
    // from restarting the fade.
    if (host->parentWidget() == view) return;
    host->setParent(view);
    auto* effect = new QGraphicsOpacityEffect(host);
    effect->setOpacity(0);
    host->setGraphicsEffect(effect);
    // setParent hides a widget, so it has to be shown again. It is already fully transparent by
    // now and doesn't flash before the fade.
    host->show();
    host->raise();
    const int64_t start = m_scheduler.nowNs();
    QPointer<QWidget> target(host);
    QPointer<QGraphicsOpacityEffect> fading(effect);
    // Shared with the timer's task so that the task can cancel itself. The task holds no pointer
    // to the chrome and watches host and effect through QPointers: if the host is deleted, or a
    // new attach replaces the effect, the old fade stops.
    auto handle = std::make_shared<platform::TimerHandle>();
    platform::Scheduler& scheduler = m_scheduler;
    *handle = m_scheduler.every(kFadeTickNs, [target, fading, handle, start, &scheduler] {
        if (!target || !fading || target->graphicsEffect() != fading) {
            handle->cancel();
            return;
        }
        // Taken from the clock, not from a count of ticks, so late ticks don't lengthen the fade.
        // At 16 ms a tick, the ninth gives 144 / 150 = 0.96 and the tenth is capped at 1.
        const double progress = std::min(1.0, double(scheduler.nowNs() - start) / double(kFadeNs));
        fading->setOpacity(progress);
        if (progress >= 1) {
            handle->cancel();
            target->setGraphicsEffect(nullptr);   // drawn plainly from now on
        }
    });
}

void PickerChromeWidgets::place(QWidget* host, Point origin) {
    // The host's current size goes into the rectangle because Qt wants the top-left corner while
    // the origin is the bottom-left one. Size the host and give it its parent before calling this.
    const QRectF global = platform::toQtGlobal(Rect(origin, Size{double(host->width()), double(host->height())}));
    QWidget* view = host->parentWidget();
    host->move(view ? view->mapFromGlobal(global.topLeft().toPoint()) : global.topLeft().toPoint());
}

void PickerChromeWidgets::updateAccessory(const PickerState& state, const std::vector<PickerOverlay*>& overlays) {
    PickerOverlay* overlay = nullptr;
    if (state.mode == PickerModel::Mode::region && state.region.rect && state.region.displayID) {
        overlay = overlayFor(*state.region.displayID, overlays);
    }
    QWidget* view = overlay ? overlay->contentView() : nullptr;
    if (!view) {
        detach(m_accessory);
        return;
    }
    const Rect& region = *state.region.rect;
    // The model gets the region's size first, so the view is made and measured with the current
    // value.
    m_accessoryModel.setSize(region.size);
    if (!m_accessory) m_accessory = new RegionAccessoryView(m_accessoryModel, m_picker, m_prefs);
    attach(m_accessory, view);
    m_accessory->adjustSize();
    const Size size{double(m_accessory->width()), double(m_accessory->height())};
    place(m_accessory, RegionEditor::accessoryOrigin(region, size, overlay->visibleFrame(), m_picker.controlBarFrame(),
                                                     kAccessoryGap));
}

void PickerChromeWidgets::updateMoreWindowsButton(PickerOverlay* anchor) {
    QWidget* view = anchor ? anchor->contentView() : nullptr;
    const auto& bar = m_picker.controlBarFrame();
    if (!view || !bar) {
        detach(m_moreWindows);
        return;
    }
    if (!m_moreWindows) {
        m_moreWindows = new MoreWindowsButton(m_prefs);
        // The callback is looked up at the click, so it may be installed after the button is made.
        QObject::connect(m_moreWindows, &QAbstractButton::clicked, [this] {
            if (onShowWindowList) onShowWindowList();
        });
    }
    attach(m_moreWindows, view);
    const Size size{double(m_moreWindows->width()), double(m_moreWindows->height())};
    place(m_moreWindows, placementFor(size, *bar, anchor->visibleFrame()));
}

RegionAccessoryView* PickerChromeWidgets::accessory() const { return m_accessory; }
MoreWindowsButton* PickerChromeWidgets::moreWindowsButton() const { return m_moreWindows; }

SpaceCardsView* PickerChromeWidgets::spaceCards(uint32_t displayID) const {
    const auto it = m_spaceCards.find(displayID);
    return it == m_spaceCards.end() ? nullptr : it->second.data();
}

void PickerChromeWidgets::updateSpaceCards(const PickerState& state, const std::vector<PickerOverlay*>& overlays) {
    // Drops the strips whose display has no overlay now and the entries whose widget is already
    // gone; discard accepts null.
    for (auto it = m_spaceCards.begin(); it != m_spaceCards.end();) {
        if (overlayFor(it->first, overlays) && it->second) {
            ++it;
            continue;
        }
        discard(it->second);
        it = m_spaceCards.erase(it);
    }
    for (PickerOverlay* overlay : overlays) {
        QWidget* view = overlay->contentView();
        if (!view) continue;
        const uint32_t displayID = overlay->displayID();
        const std::vector<SpaceCard> cards = SpaceCard::cards(displayID, state.spaces, state.windows);
        std::optional<QString> name;
        if (state.displays.size() >= 2) {
            if (const DisplayInfo* d = state.display(displayID)) name = d->name;
        }
        std::optional<QString> chosenID;
        if (state.spaceChoice) {
            for (const SpaceCard& card : cards) {
                // A current-Space choice matches the card of that display's current Space; any
                // other choice matches the full-screen card with the same window ID. The first
                // match wins, and without one no card is marked.
                const bool matches = std::visit(
                    [&](const auto& choice) {
                        using T = std::decay_t<decltype(choice)>;
                        if constexpr (std::is_same_v<T, PickerState::CurrentSpace>) {
                            return card.space.displayID == choice.displayID && card.space.isCurrent;
                        } else {
                            const auto* full = std::get_if<SpaceInfo::FullScreen>(&card.space.kind);
                            return full && full->windowID == choice.windowID;
                        }
                    },
                    *state.spaceChoice);
                if (matches) {
                    chosenID = card.id();
                    break;
                }
            }
        }
        QPointer<SpaceCardsView>& strip = m_spaceCards[displayID];
        // A strip left on an earlier view of this display is replaced, not moved, so the new one
        // fades in on the new view.
        if (strip && strip->parentWidget() != view) {
            discard(strip);
            strip = nullptr;
        }
        if (!strip) {
            strip = new SpaceCardsView(m_prefs, [this](const SpaceInfo& space) {
                if (onChooseSpace) onChooseSpace(space);
            });
            strip->setContent(name, cards, chosenID);
            attach(strip, view);
        } else {
            strip->setContent(name, cards, chosenID);
        }
        // New content can change the strip's size, so it is measured before it is centred: 600
        // wide in a view of 1920 gives x = 660.
        strip->adjustSize();
        strip->move((view->width() - strip->width()) / 2, (view->height() - strip->height()) / 2);
    }
}

void PickerChromeWidgets::remove() {
    detach(m_accessory);
    detach(m_moreWindows);
    for (auto& [displayID, strip] : m_spaceCards) discard(strip);
    m_spaceCards.clear();
}

}  // namespace norvale
