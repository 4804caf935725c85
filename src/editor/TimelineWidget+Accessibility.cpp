// The timeline for assistive technology: one container named "Timeline" whose elements are the
// playhead on the ruler, the noise markers, "No audio", one element per marked region, the
// camera keyframes, the selection, the trim handles, the volume handle, the scroll bar and the
// region button. Elements are looked up afresh from the model on every question and made only
// when asked for, so thousands of cuts cost nothing until a reader walks them.

#include "editor/EditorModel.h"
#include "session/BubbleEdits.h"
#include "editor/TimelineTracks.h"
#include "editor/TimelineVolumeLine.h"
#include "editor/TimelineWidget.h"
#include "session/Formatters.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QToolButton>
#include <QWindow>

#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {

// Times that are not numeric count as 0, so the geometry and the formatters below get a plain
// number.
double secondsOf(const MediaTime& t) { return t.isNumeric() ? t.seconds() : 0; }

enum class ElementKind { playhead, noise, noAudio, region, keyframe, selection, startTrim, endTrim, volume, scroller };

// Names one element without holding any of its state. The index matters for keyframes and the id
// for regions; other kinds leave both at their defaults, so their kind alone tells them apart.
struct Element {
    Element(ElementKind kind, int index = 0, QString id = {}) : kind(kind), index(index), id(std::move(id)) {}

    ElementKind kind;
    int index;    // keyframe position
    QString id;   // region id

    // The identity used to find an element again in a fresh list and to look it up in the
    // container's cache. The third keyframe gives "4/2/". Reordering ElementKind is harmless, as
    // keys live no longer than the process, but two elements in one list must not share a key.
    QString key() const {
        return QString::number(int(kind)) + QLatin1Char('/') + QString::number(index) + QLatin1Char('/') + id;
    }
};

}  // namespace

// The container's element list, worked out from the model each time.
static std::vector<Element> timelineElements(const TimelineWidget& w, std::vector<TimelineRegion>* regions = nullptr) {
    // The order in which elements are added here is the child order a reader walks, and childAt()
    // relies on it too: later entries win where rectangles overlap.
    const EditorModel& model = w.model();
    const TimelineGeometry geometry = w.timelineGeometry();
    std::vector<Element> elements{Element(ElementKind::playhead)};
    if (!model.noiseMarkers().empty()) elements.emplace_back(ElementKind::noise);
    if (model.waveform().kind == WaveformState::Kind::unavailable) elements.emplace_back(ElementKind::noAudio);
    for (const TimelineRegion& region : TimelineRegion::regions(model.edits())) {
        using Type = TimelineRegion::Kind::Type;
        // Trimmed ends get no region element; the two trim handles added below stand for them.
        if (region.kind.type == Type::trimmedStart || region.kind.type == Type::trimmedEnd) continue;
        const double x0 = geometry.x(secondsOf(region.range.start)), x1 = geometry.x(secondsOf(region.range.end()));
        // Keeps a region if it touches the visible strip between the insets. With width 500 and
        // inset 10, a region from 480 to 520 gives 490 >= 480 and stays, while one from 495 to 520
        // gives 490 < 495 and is dropped. The negated form also drops a region whose start
        // position is not a number.
        if (!(std::min(geometry.width - geometry.inset, std::max(x0, x1)) >= std::max(geometry.inset, x0))) continue;
        elements.emplace_back(ElementKind::region, 0, region.id());
        if (regions) regions->push_back(region);
    }
    // Keyframes are listed by position even when they are scrolled out of view, unlike regions, so
    // a reader can step through them without scrolling first.
    if (w.timelineLayout().hasCamera)
        if (const std::optional<BubbleEdits> keyframes = w.shownKeyframes())
            for (size_t i = 0; i < keyframes->keyframes.size(); ++i) elements.emplace_back(ElementKind::keyframe, int(i));
    if (const auto selection = model.clampedSelection(); selection && geometry.xRange(*selection))
        elements.emplace_back(ElementKind::selection);
    // Both trim handles are listed unconditionally, wherever the visible range lies.
    elements.emplace_back(ElementKind::startTrim);
    elements.emplace_back(ElementKind::endTrim);
    if (w.volumeHandle(geometry)) elements.emplace_back(ElementKind::volume);
    if (w.showsScroller()) elements.emplace_back(ElementKind::scroller);
    return elements;
}

// A single class serves each kind of element. It stores the widget and the element's identity, and
// answers questions by switching on the kind and reading the model at that moment, so an answer
// can change between two calls. The action and value interfaces are this same object, handed out
// through interface_cast().
class TimelineElementAccessible final : public QAccessibleInterface,
                                        public QAccessibleActionInterface,
                                        public QAccessibleValueInterface {
public:
    TimelineElementAccessible(TimelineWidget* widget, Element element) : m_widget(widget), m_element(std::move(element)) {}

    // Rebuilds the element list and searches it for this key, so a deleted keyframe or a region
    // scrolled out of view becomes invalid. The widget is tested first because find() dereferences
    // it.
    bool isValid() const override { return m_widget && find().has_value(); }
    // Elements have no QObject behind them. The container therefore recognises them by their
    // registered id, and a null object tells them apart from the region button.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_widget ? m_widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_widget.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    // Kinds and text types without an answer fall out of the switch to an empty string, as does a
    // region or selection that has vanished since the element was made.
    QString text(QAccessible::Text t) const override {
        if (!m_widget) return {};
        const EditorModel& model = m_widget->model();
        const TimelineGeometry geometry = m_widget->timelineGeometry();
        const bool name = t == QAccessible::Name, value = t == QAccessible::Value;
        switch (m_element.kind) {
        case ElementKind::playhead:
            if (name) return QStringLiteral("Playhead");
            if (value)
                return formatDurationUnits(secondsOf(model.playhead()), QLocale()) + QStringLiteral(" of ") +
                       formatDurationUnits(secondsOf(model.edits().duration), QLocale());
            break;
        case ElementKind::noise:
            if (name) return QStringLiteral("Noise markers");
            if (value) return TimelineTracks::noiseMarkersValue(model.noiseMarkers());
            break;
        case ElementKind::noAudio:
            if (name) return QStringLiteral("No audio");
            break;
        case ElementKind::region:
            if (name)
                if (const std::optional<TimelineRegion> r = region()) return r->accessibilityDescription();
            break;
        case ElementKind::keyframe:
            if (name) return QStringLiteral("Camera keyframe");
            // A keyframe that no longer exists reads as time 0 here; state() reports it as
            // invalid.
            if (value) return formatDurationUnits(keyframeTime().value_or(0), QLocale());
            break;
        case ElementKind::selection:
            if (name) return QStringLiteral("Selection");
            if (value)
                if (const auto selection = model.clampedSelection())
                    return formatClock(secondsOf(selection->start), false) + QStringLiteral(" to ") +
                           formatClock(secondsOf(selection->end()), false);
            if (t == QAccessible::Help || t == QAccessible::Description) return QStringLiteral("Press Delete to cut it.");
            break;
        case ElementKind::startTrim:
        case ElementKind::endTrim:
            if (name) return m_element.kind == ElementKind::startTrim ? QStringLiteral("Start trim") : QStringLiteral("End trim");
            if (value) return formatDurationUnits(trimTime(), QLocale());
            break;
        case ElementKind::volume:
            if (name) return QStringLiteral("Volume of the selection");
            if (value)
                if (const auto handle = m_widget->volumeHandle(geometry)) return formatPercent(handle->gain);
            break;
        case ElementKind::scroller:
            if (name) return QStringLiteral("Timeline position");
            if (value) return formatClock(geometry.visibleStart, false) + QStringLiteral(" to ") + formatClock(geometry.visibleEnd, false);
            break;
        }
        return {};
    }

    // Builds the rectangle in widget coordinates from the current layout and scroll position, then
    // moves it to screen coordinates, which is what Qt expects. It must be worked out on each
    // call, since scrolling, trimming or resizing moves the elements.
    QRect rect() const override {
        if (!m_widget) return {};
        const TimelineLayout layout = m_widget->timelineLayout();
        const TimelineGeometry geometry = m_widget->timelineGeometry();
        const EditorModel& model = m_widget->model();
        QRectF r;
        switch (m_element.kind) {
        case ElementKind::playhead: r = layout.ruler(); break;
        case ElementKind::noise: r = layout.noise(); break;
        case ElementKind::noAudio: r = layout.waveform(); break;
        case ElementKind::region:
            if (const std::optional<TimelineRegion> reg = region()) {
                const std::optional<ClosedRange> span = geometry.xRange(reg->range);
                const double a = span ? span->lower : 0, b = span ? span->upper : 0;
                // At least one point wide, so a very short cut can still be pointed at: a span of
                // 0.3 points becomes 1.
                r = QRectF(a, layout.lanes().top(), std::max(1.0, b - a), layout.lanesHeight());
            }
            break;
        case ElementKind::keyframe: r = layout.diamond(geometry.x(keyframeTime().value_or(0))); break;
        case ElementKind::selection:
            // A selection that is gone or out of view leaves r empty, which gives a rectangle of
            // no size that childAt() cannot match.
            if (const auto selection = model.clampedSelection())
                if (const auto span = geometry.xRange(*selection))
                    r = QRectF(span->lower, layout.lanes().top(), std::max(1.5, span->upper - span->lower), layout.lanesHeight());
            break;
        case ElementKind::startTrim: r = layout.startTrimHandle(geometry.x(trimTime())); break;
        case ElementKind::endTrim: r = layout.endTrimHandle(geometry.x(trimTime())); break;
        case ElementKind::volume:
            if (const auto handle = m_widget->volumeHandle(geometry))
                r = layout.volumeHandle(handle->a, handle->b, TimelineVolumeLine::y(handle->gain, TimelineLayout::kWaveformHeight));
            break;
        case ElementKind::scroller: r = layout.scroller(geometry.inset); break;
        }
        // Rounds outwards to whole pixels, so a thin element keeps at least the area it covers.
        const QRect local = r.toAlignedRect();
        return QRect(m_widget->mapToGlobal(local.topLeft()), local.size());
    }

    // Kinds that step through a value are sliders, except the scroller, which has a role of its
    // own. A region is a button because it offers a single named action.
    QAccessible::Role role() const override {
        switch (m_element.kind) {
        case ElementKind::playhead:
        case ElementKind::startTrim:
        case ElementKind::endTrim:
        case ElementKind::volume:
        case ElementKind::keyframe:
            return QAccessible::Slider;
        case ElementKind::scroller: return QAccessible::ScrollBar;
        case ElementKind::region: return QAccessible::Button;
        case ElementKind::noise:
        case ElementKind::noAudio:
        case ElementKind::selection:
            return QAccessible::StaticText;
        }
        // Reached only by a value outside the enum, since the switch names each kind.
        return QAccessible::NoRole;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        // An invalid element reports that one flag and stops, before the model is asked about a
        // keyframe index that may be gone.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (m_element.kind == ElementKind::keyframe) {
            const EditorModel& model = m_widget->model();
            s.selectable = true;
            // A keyframe counts as selected when the bubble is selected and the playhead stands on
            // this keyframe, so the selection follows the playhead and is not stored per keyframe.
            s.selected = model.isBubbleSelected() && model.keyframeIndexAtPlayhead() == m_element.index;
        }
        return s;
    }

    // Offers an interface only where it has something to do: plain text elements get neither, and
    // a region gets actions but no value. The static_casts matter, because the result is a void
    // pointer and must already point at the right base of this multiply derived object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface && !actionNames().isEmpty()) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface && isAdjustable()) return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    // Actions.
    QStringList actionNames() const override {
        // Adjustable kinds share Qt's standard increase and decrease names. A keyframe adds press
        // and its own "Delete", so it has four. A region's only action is named by its current
        // title, and doAction() compares against the same strings.
        if (isAdjustable()) {
            QStringList names{increaseAction(), decreaseAction()};
            if (m_element.kind == ElementKind::keyframe) names << pressAction() << QStringLiteral("Delete");
            return names;
        }
        if (m_element.kind == ElementKind::region)
            if (const std::optional<TimelineRegion> r = region()) return {r->actionTitle()};
        return {};
    }
    QString localizedActionDescription(const QString& name) const override { return name; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override {
        // A reader may hold an element long after the model has changed, so validity is checked
        // again before anything is altered.
        if (!isValid()) return;
        EditorModel& model = m_widget->model();
        if (m_element.kind == ElementKind::region) {
            // The region is looked up again and its title compared as it is now. If the title has
            // changed since the reader listed the actions, the old name does nothing.
            if (const std::optional<TimelineRegion> r = region(); r && name == r->actionTitle())
                TimelineWidget::performRegionAction(*r, model);
            return;
        }
        // Gives 1 for increase, -1 for decrease and 0 for other names; the cases below use 0 to
        // tell that no step was asked for.
        const int direction = name == increaseAction() ? 1 : name == decreaseAction() ? -1 : 0;
        switch (m_element.kind) {
        case ElementKind::playhead:
            // One second per step, the same amount minimumStepSize() reports.
            if (direction) model.seek(model.playhead() + MediaTime(direction, 1));
            break;
        case ElementKind::startTrim:
        case ElementKind::endTrim: {
            if (!direction) break;
            const bool start = m_element.kind == ElementKind::startTrim;
            const EditDecisionList& edits = model.edits();
            const MediaTime t = (start ? edits.trimIn : edits.trimOut) + MediaTime(direction, 1);
            // Adding a step to a time that is not numeric gives no usable edge, so such a result
            // is not sent to the model. The change goes in as one finished trim, without the
            // update and end calls a mouse drag uses.
            if (t.isNumeric())
                model.setTrim(start ? TrimEdge::start : TrimEdge::end, t,
                              start ? QStringLiteral("Trim Start") : QStringLiteral("Trim End"));
            break;
        }
        case ElementKind::volume: {
            const auto handle = m_widget->volumeHandle(m_widget->timelineGeometry());
            if (direction && handle)
                model.updateVolumeDrag(TimelineVolumeLine::snapped(handle->gain + float(direction) * TimelineVolumeLine::kStep));
            model.endVolumeDrag();
            break;
        }
        case ElementKind::scroller:
            // Pages by the width of the view: with 10 s to 30 s showing, a step moves by 20 s.
            if (direction) model.scrollTimeline(direction * m_widget->timelineGeometry().visibleSpan());
            break;
        case ElementKind::keyframe: {
            // The named actions are tested before the step, because both leave direction at 0.
            if (name == pressAction()) {
                model.seekToKeyframe(m_element.index);
            } else if (name == QStringLiteral("Delete")) {
                model.deleteKeyframe(m_element.index);
            } else if (const std::optional<double> t = keyframeTime()) {
                // Moves by a tenth of a second, 60 units at a timescale of 600, by playing a whole
                // drag at once: a keyframe at 2.0 s goes to 2.1 s on increase.
                model.beginKeyframeDrag(m_element.index, MediaTime::fromSeconds(*t + 0.1 * direction, 600));
                // The drag is closed only if the model took it up. Clearing it comes before ending
                // the change, the same order mouseReleaseEvent() uses.
                if (model.keyframeDragIndex()) {
                    model.clearKeyframeDrag();
                    model.endBubbleChange(QStringLiteral("Move Keyframe"));
                }
            }
            m_widget->update();
            break;
        }
        default:
            break;
        }
    }

    // Value: the adjustables' numbers (seconds, or the gain); set only through the actions.
    QVariant currentValue() const override {
        // Kinds that are not adjustable return an empty value, but interface_cast() does not offer
        // them this interface in the first place.
        if (!m_widget) return {};
        const EditorModel& model = m_widget->model();
        switch (m_element.kind) {
        case ElementKind::playhead: return secondsOf(model.playhead());
        case ElementKind::startTrim:
        case ElementKind::endTrim: return trimTime();
        case ElementKind::keyframe: return keyframeTime().value_or(0);
        case ElementKind::scroller: return m_widget->timelineGeometry().visibleStart;
        case ElementKind::volume:
            if (const auto handle = m_widget->volumeHandle(m_widget->timelineGeometry())) return double(handle->gain);
            return 1.0;
        default: return {};
        }
    }
    void setCurrentValue(const QVariant&) override {}
    // Gain runs from 0 to 2, the span the volume line draws; the other adjustables are in seconds
    // and are bounded by the recording's duration.
    QVariant maximumValue() const override {
        if (m_element.kind == ElementKind::volume) return 2.0;
        return m_widget ? secondsOf(m_widget->model().edits().duration) : 0.0;
    }
    QVariant minimumValue() const override { return 0.0; }
    // These sizes mirror the steps in doAction() and must change together with them, or a reader
    // would announce a step other than the one taken.
    QVariant minimumStepSize() const override {
        switch (m_element.kind) {
        case ElementKind::volume: return double(TimelineVolumeLine::kStep);
        case ElementKind::keyframe: return 0.1;
        case ElementKind::scroller: return m_widget ? m_widget->timelineGeometry().visibleSpan() : 0.0;
        default: return 1.0;
        }
    }

    const Element& element() const { return m_element; }

private:
    // Decides both whether the value interface is offered and whether increase and decrease are
    // listed. A new adjustable kind also needs cases in currentValue() and doAction().
    bool isAdjustable() const {
        switch (m_element.kind) {
        case ElementKind::playhead:
        case ElementKind::startTrim:
        case ElementKind::endTrim:
        case ElementKind::volume:
        case ElementKind::scroller:
        case ElementKind::keyframe:
            return true;
        default:
            return false;
        }
    }
    // Requires a live widget; isValid() checks that before calling. Each call rebuilds the whole
    // list, so its cost grows with the number of regions and keyframes.
    std::optional<Element> find() const {
        for (const Element& e : timelineElements(*m_widget))
            if (e.key() == m_element.key()) return e;
        return std::nullopt;
    }
    // Searches the model's full region list, not the visible elements, so it can succeed for a
    // region scrolled out of view while isValid() is false.
    std::optional<TimelineRegion> region() const {
        if (!m_widget) return std::nullopt;
        for (const TimelineRegion& r : TimelineRegion::regions(m_widget->model().edits()))
            if (r.id() == m_element.id) return r;
        return std::nullopt;
    }
    std::optional<double> keyframeTime() const {
        if (!m_widget) return std::nullopt;
        const std::optional<BubbleEdits> keyframes = m_widget->shownKeyframes();
        // The keyframes may be hidden or fewer than when this element was made, so the stored
        // index is checked against the current list before use.
        if (!keyframes || m_element.index < 0 || size_t(m_element.index) >= keyframes->keyframes.size()) return std::nullopt;
        return keyframes->keyframes[size_t(m_element.index)].t;
    }
    // Requires a live widget, which its callers check first. Kinds other than startTrim get the
    // out point.
    double trimTime() const {
        const EditDecisionList& edits = m_widget->model().edits();
        return secondsOf(m_element.kind == ElementKind::startTrim ? edits.trimIn : edits.trimOut);
    }

    // Clears itself when the widget is destroyed. Accessible objects are kept by Qt's registry and
    // can outlive it, hence the null checks above.
    QPointer<TimelineWidget> m_widget;
    const Element m_element;
};

// The container: its children are the computed elements in list order, followed by the region
// button while that is visible. childCount(), child() and indexOfChild() each work out the list
// afresh and must keep to this same numbering.
class TimelineAccessible final : public QAccessibleWidget {
public:
    explicit TimelineAccessible(TimelineWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping, QString()) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Timeline");
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(timelineElements(*timeline()).size()) + (buttonShown() ? 1 : 0); }

    QAccessibleInterface* child(int index) const override {
        const std::vector<Element> elements = timelineElements(*timeline());
        if (index < 0) return nullptr;
        if (size_t(index) < elements.size()) return made(elements[size_t(index)]);
        // The button is a real widget with its own accessible object, so it comes from Qt and not
        // from made(). With eight elements it is child 8.
        if (size_t(index) == elements.size() && buttonShown())
            return QAccessible::queryAccessibleInterface(timeline()->regionButton());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        // Elements return a null object, so this matches the button alone.
        if (child->object() == timeline()->regionButton())
            return buttonShown() ? int(timelineElements(*timeline()).size()) : -1;
        const std::vector<Element> elements = timelineElements(*timeline());
        // Works backwards from the interface to its key through the cache, then from the key to
        // its present position. An element that was made earlier but has left the list ends at -1.
        for (auto it = m_made.cbegin(); it != m_made.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) != child) continue;
            for (size_t i = 0; i < elements.size(); ++i)
                if (elements[i].key() == it.key()) return int(i);
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const int count = childCount();
        // Goes from last to first so that handles win over what they lie on: a trim handle or the
        // volume handle is found before a region or the selection under it. The button, being
        // last, is tried first.
        for (int i = count - 1; i >= 0; --i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    // The cast holds because the constructor accepts only a TimelineWidget.
    TimelineWidget* timeline() const { return static_cast<TimelineWidget*>(widget()); }
    bool buttonShown() const { return timeline()->regionButton()->isVisible(); }

    // Made when first asked for; the registry keeps them.
    QAccessibleInterface* made(const Element& element) const {
        const QString key = element.key();
        // Handing back the same object for the same key keeps a reader's place across calls. If
        // the registry has since dropped the id, the lookup gives null, and a new object is made
        // whose id replaces the old one.
        if (auto it = m_made.constFind(key); it != m_made.cend())
            if (QAccessibleInterface* existing = QAccessible::accessibleInterface(it.value())) return existing;
        auto* iface = new TimelineElementAccessible(timeline(), element);
        m_made.insert(key, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    // Mutable because Qt declares child() const, yet asking for a child may create it. Entries are
    // not removed when an element vanishes, so its object is reused if the same key returns.
    mutable QHash<QString, QAccessible::Id> m_made;
};

// Qt asks installed factories in turn for an object's interface; returning null for other classes
// lets it carry on to the next.
static QAccessibleInterface* timelineAccessibleFactory(const QString&, QObject* object) {
    if (auto* widget = qobject_cast<TimelineWidget*>(object)) return new TimelineAccessible(widget);
    return nullptr;
}

void TimelineWidget::installAccessibility() {
    // A static local is initialised once, so the factory is installed on the first call and later
    // calls do nothing.
    static const bool installed = [] {
        QAccessible::installFactory(&timelineAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace norvale
