/*
 * Describes the options menu as a tree of plain entries computed from the model, then realises it
 * as Qt actions. The watched model signals and every click lead to refresh(), which computes the
 * tree again and compares it with the last one. If the shape is the same, the existing actions
 * only take new states and calls; otherwise the menu is filled anew. m_actions and m_calls run
 * parallel to the flattened tree, so fill() and flatten() must visit entries in the same order, a
 * parent before its children.
 */
#include "hud/ControlBarOptionsMenu.h"

#include "hud/HudSymbols.h"

#include <QActionGroup>
#include <QMenu>

#include <map>

namespace norvale {

namespace {

using Entry = OptionsMenuEntry;
using Kind = OptionsMenuEntry::Kind;
using Group = OptionsMenuEntry::Group;

// Entries are filled by position: title, kind, group, checked, enabled, action, children. A
// section title is disabled so that it cannot be chosen.
Entry title(const QString& text) { return {text, Kind::sectionTitle, Group::none, false, false, {}, {}}; }
Entry separator() { return {{}, Kind::separator, Group::none, false, true, {}, {}}; }

QString sizeTitle(BubbleSizePreset preset) {
    switch (preset) {
    case BubbleSizePreset::small: return QStringLiteral("Small");
    case BubbleSizePreset::medium: return QStringLiteral("Medium");
    case BubbleSizePreset::large: return QStringLiteral("Large");
    }
    return {};
}

// Whether two entry lists have the same items in the same places, whatever their states.
bool sameShape(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A renamed device changes the shape and forces a rebuild. Checks, enabled states and
        // calls are left out because applyStates() replaces them; a device with the same name but
        // another id needs no more than that.
        if (a[i].title != b[i].title || a[i].kind != b[i].kind || a[i].group != b[i].group) return false;
        if (!sameShape(a[i].children, b[i].children)) return false;
    }
    return true;
}

// The pointers lead into `entries`, which must stay unchanged while `out` is in use.
void flatten(const std::vector<Entry>& entries, std::vector<const Entry*>& out) {
    for (const Entry& e : entries) {
        out.push_back(&e);
        flatten(e.children, out);
    }
}

}  // namespace

std::vector<OptionsMenuEntry> optionsMenu(const ControlBarModel& model) {
    const ControlBarActions& actions = model.actions();
    // The camera and system audio can be changed only while picking; the microphone follows the
    // model's own flag.
    const bool picking = model.phase().state == ControlBarPhase::Case::picking;
    std::vector<Entry> entries;

    entries.push_back(title(QStringLiteral("Microphone")));
    const std::optional<QString> shownMic = shownMicrophoneID(model.selectedMicrophoneID(), model.microphones(), model.levels() != nullptr);
    for (const AudioInputDevice& mic : model.microphones()) {
        entries.push_back({mic.name, Kind::choice, Group::microphone, shownMic == mic.id, model.canChangeMicrophone(),
                           [select = actions.selectMicrophone, id = mic.id] { select(id); }, {}});
    }
    // Checked only when shownMic is empty, so an id that matches no listed device leaves the whole
    // group unchecked.
    entries.push_back({QStringLiteral("None"), Kind::choice, Group::microphone, !shownMic.has_value(), model.canChangeMicrophone(),
                       [select = actions.selectMicrophone] { select(std::nullopt); }, {}});
    entries.push_back(separator());

    entries.push_back(title(QStringLiteral("Camera")));
    if (model.cameras().empty()) {
        entries.push_back({QStringLiteral("No Camera"), Kind::text, Group::none, false, false, {}, {}});
    } else {
        for (const CameraDevice& camera : model.cameras()) {
            entries.push_back({camera.name, Kind::choice, Group::camera, model.selectedCameraID() == camera.id, picking,
                               [select = actions.selectCamera, id = camera.id] { select(id); }, {}});
        }
    }
    entries.push_back(separator());

    const bool systemAudio = model.isSystemAudioEnabled();
    // The call captures the state shown now: while the row is checked, a click asks for false.
    // Once the model changes, the refresh puts in a call for the opposite value.
    entries.push_back({QStringLiteral("Record System Audio"), Kind::toggle, Group::none, systemAudio, picking,
                       [set = actions.setSystemAudio, systemAudio] { set(!systemAudio); }, {}});
    // The presets are enabled themselves; without a camera the disabled submenu keeps them out of
    // reach.
    Entry sizes{QStringLiteral("Bubble Size"), Kind::submenu, Group::none, false, model.isCameraAvailable(), {}, {}};
    for (BubbleSizePreset preset : kAllBubbleSizePresets) {
        sizes.children.push_back({sizeTitle(preset), Kind::choice, Group::bubbleSize, model.bubbleSizePreset() == preset, true,
                                  [set = actions.setBubbleSize, preset] { set(preset); }, {}});
    }
    entries.push_back(std::move(sizes));
    entries.push_back({QStringLiteral("Reset Camera Framing"), Kind::item, Group::none, false,
                       model.isCameraAvailable() && model.canResetCameraFraming(), actions.resetCameraFraming, {}});
    entries.push_back(separator());

    entries.push_back({QStringLiteral("Voice Isolation…"), Kind::item, Group::none, false, true, actions.showVoiceIsolation, {}});
    entries.push_back(separator());
    entries.push_back({QStringLiteral("Settings…"), Kind::item, Group::none, false, true, actions.openSettings, {}});
    return entries;
}

ControlBarOptionsButton::ControlBarOptionsButton(ControlBarModel& model, const platform::AccessibilityPrefs* prefs, QWidget* parent)
    : BarIconButton(prefs, parent), m_model(model), m_menu(new QMenu(this)) {
    setIcon(hudSymbol(HudSymbol::ellipsis, Qt::white));
    setToolTip(QStringLiteral("Options"));
    setAccessibleName(QStringLiteral("Options"));
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    // These are the signals of every property optionsMenu() reads. A new read needs its signal
    // here too, or the menu goes stale.
    for (auto signal : {&ControlBarModel::phaseChanged, &ControlBarModel::levelsChanged, &ControlBarModel::canChangeMicrophoneChanged,
                        &ControlBarModel::microphonesChanged, &ControlBarModel::selectedMicrophoneIDChanged,
                        &ControlBarModel::camerasChanged, &ControlBarModel::selectedCameraIDChanged,
                        &ControlBarModel::isCameraAvailableChanged, &ControlBarModel::isSystemAudioEnabledChanged,
                        &ControlBarModel::bubbleSizePresetChanged, &ControlBarModel::canResetCameraFramingChanged,
                        &ControlBarModel::actionsChanged})
        connect(&m_model, signal, this, &ControlBarOptionsButton::refresh);
    refresh();
}

ControlBarOptionsButton::~ControlBarOptionsButton() = default;

void ControlBarOptionsButton::refresh() {
    std::vector<Entry> entries = optionsMenu(m_model);
    // No build yet means there are no actions to update, so the first refresh builds.
    if (m_builds > 0 && sameShape(entries, m_entries)) {
        applyStates(entries);
    } else {
        build(entries);
    }
    m_entries = std::move(entries);
}

void ControlBarOptionsButton::build(const std::vector<Entry>& entries) {
    ++m_builds;
    m_menu->clear();
    // clear() removes the actions but not the groups, which are children of m_menu; undeleted,
    // they would pile up with every rebuild. Submenu groups have the same parent, so this search
    // finds them too.
    for (QActionGroup* group : m_menu->findChildren<QActionGroup*>()) delete group;
    m_actions.clear();
    m_calls.clear();
    fill(m_menu, entries);
    applyStates(entries);
}

void ControlBarOptionsButton::fill(QMenu* menu, const std::vector<Entry>& entries) {
    std::map<Group, QActionGroup*> groups;
    // One group per Group value within this menu level, made at its first choice.
    for (const Entry& e : entries) {
        QAction* action = nullptr;
        switch (e.kind) {
        case Kind::separator: action = menu->addSeparator(); break;
        case Kind::sectionTitle: {
            action = menu->addAction(e.title);
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            break;
        }
        case Kind::submenu: {
            QMenu* sub = menu->addMenu(e.title);
            action = sub->menuAction();
            // The submenu takes its slot before its children do, with an empty call, as flatten()
            // orders them. With one microphone and no cameras, Bubble Size has index 8 and its
            // first preset 9. The `continue` avoids a second slot for it.
            m_actions.push_back(action);
            m_calls.emplace_back();
            fill(sub, e.children);
            continue;
        }
        case Kind::choice:
        case Kind::toggle:
        case Kind::text:
        case Kind::item: action = menu->addAction(e.title); break;
        }
        if (e.kind == Kind::choice || e.kind == Kind::toggle) action->setCheckable(true);
        if (e.kind == Kind::choice) {
            QActionGroup*& group = groups[e.group];
            if (!group) {
                group = new QActionGroup(m_menu);
                // This policy permits a group with nothing checked, as when no bubble size is set.
                // It also lets a click uncheck the current choice; the refresh after the call
                // checks it again if the model still names it.
                group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            }
            group->addAction(action);
        }
        // Separators and titles take a slot too, or the later indexes would no longer match the
        // flattened entries.
        const size_t index = m_actions.size();
        m_actions.push_back(action);
        m_calls.emplace_back();
        // The connection holds the index rather than the call, so applyStates() can replace the
        // call without reconnecting.
        connect(action, &QAction::triggered, this, [this, index] {
            // Copied: the call may change the model and so the menu.
            const std::function<void()> call = index < m_calls.size() ? m_calls[index] : std::function<void()>{};
            if (call) call();
            // The menu shows what the model says, not what the click toggled.
            refresh();
        });
    }
}

void ControlBarOptionsButton::applyStates(const std::vector<Entry>& entries) {
    std::vector<const Entry*> flat;
    flatten(entries, flat);
    Q_ASSERT_X(flat.size() == m_actions.size(), Q_FUNC_INFO, "entries and actions are built together");
    // The second bound matters where assertions are compiled out.
    for (size_t i = 0; i < flat.size() && i < m_actions.size(); ++i) {
        QAction* action = m_actions[i];
        const Entry& e = *flat[i];
        if (e.kind == Kind::separator) continue;
        action->setEnabled(e.enabled);
        // setChecked() does not send triggered, so restoring the checks never runs a call.
        if (action->isCheckable()) action->setChecked(e.checked);
        m_calls[i] = e.action;
    }
}

}  // namespace norvale
