#include "platform/core/UserDefaults.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace norvale::platform {

namespace {

// On disk every entry is an object with one member naming its type: {"int": 60}, {"data": "…"}.
constexpr const char* kBool = "bool";
constexpr const char* kInt = "int";
constexpr const char* kDouble = "double";
constexpr const char* kString = "string";
constexpr const char* kData = "data";
constexpr const char* kStrings = "strings";
constexpr const char* kJson = "json";

// Where a damaged file was kept, in the file that took its place; not one of the values.
constexpr const char* kDamagedCopyKey = "damagedSettingsCopy";

// JSON has no NaN or infinities; they are written as texts so that a stored number stays a number.
Json doubleJson(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return d;
}

std::optional<double> readDoubleJson(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (v == "inf") return std::numeric_limits<double>::infinity();
    if (v == "-inf") return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

Json entryJson(const UserDefaults::Value& value) {
    struct Visitor {
        Json operator()(bool b) const { return {{kBool, b}}; }
        Json operator()(int64_t i) const { return {{kInt, i}}; }
        Json operator()(double d) const { return {{kDouble, doubleJson(d)}}; }
        Json operator()(const std::string& s) const { return {{kString, s}}; }
        Json operator()(const UserDefaults::Bytes& b) const { return {{kData, base64Encode(b)}}; }
        Json operator()(const UserDefaults::StringList& l) const { return {{kStrings, l}}; }
        Json operator()(const UserDefaults::JsonValue& j) const { return {{kJson, j.json}}; }
    };
    return std::visit(Visitor{}, value);
}

std::optional<UserDefaults::Value> readEntry(const Json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    const std::string& type = entry.begin().key();
    const Json& v = entry.begin().value();
    if (type == kBool && v.is_boolean()) return UserDefaults::Value(v.get<bool>());
    if (type == kInt && v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return UserDefaults::Value(v.get<int64_t>());
    }
    if (type == kDouble) {
        if (auto d = readDoubleJson(v)) return UserDefaults::Value(*d);
        return std::nullopt;
    }
    if (type == kString && v.is_string()) return UserDefaults::Value(v.get<std::string>());
    if (type == kData && v.is_string()) {
        if (auto bytes = base64Decode(v.get<std::string>())) return UserDefaults::Value(*bytes);
        return std::nullopt;
    }
    if (type == kStrings && v.is_array()) {
        UserDefaults::StringList list;
        for (const Json& s : v) {
            if (!s.is_string()) return std::nullopt;
            list.push_back(s.get<std::string>());
        }
        return UserDefaults::Value(std::move(list));
    }
    if (type == kJson) return UserDefaults::Value(UserDefaults::JsonValue{v});
    return std::nullopt;
}

// The stores of this process that keep a file, so that a store made on a file another one is
// still writing starts from what that one was told. Never destroyed: stores may outlive main().
struct OpenStores {
    std::mutex mutex;
    std::multimap<std::filesystem::path, UserDefaults*> stores;   // guarded by mutex
};
OpenStores& openStores() {
    static auto* stores = new OpenStores;
    return *stores;
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(std::filesystem::path file) : m_file(std::move(file)) {
    // Two launches that find the same damaged file: the one that moves it aside first writes a
    // fresh file in its place, and the other reads that one rather than moving it too.
    constexpr int kAttempts = 3;
    OpenStores& open = openStores();
    std::lock_guard lock(open.mutex);
    const auto [first, last] = open.stores.equal_range(m_file->lexically_normal());
    for (auto it = first; it != last; ++it) it->second->flush();
    Load loaded = Load::again;
    for (int attempt = 0; attempt < kAttempts && loaded == Load::again; ++attempt) loaded = load();
    if (loaded != Load::writable && loaded != Load::keptDamaged) return;
    m_queue = std::make_unique<SerialQueue>(std::string(kBundleIdentifier) + ".settings");
    open.stores.emplace(m_file->lexically_normal(), this);
    if (loaded == Load::keptDamaged) {
        // A new file in its place remembers at once where the damaged one is kept.
        std::lock_guard valuesLock(m_mutex);
        scheduleWriteLocked();
    }
}

UserDefaults::~UserDefaults() {
    if (!m_queue) return;
    flush();
    OpenStores& open = openStores();
    std::lock_guard lock(open.mutex);
    std::erase_if(open.stores, [this](const auto& entry) { return entry.second == this; });
}

UserDefaults::Load UserDefaults::load() {
    m_values.clear();
    m_skipped.clear();
    m_damagedCopy.reset();
    // A settings file may be a link the user keeps elsewhere on purpose.
    auto read = readWholeFileAndIdentity(*m_file, kMaxWholeFileBytes, Links::follow);
    if (!read) {
        if (read.error().code == ENOENT) return Load::writable;   // no file yet
        // The user's settings are there but cannot be read now: changes live in memory only,
        // so that saving them never replaces the file with these few keys.
        logError(lcSettings(), QStringLiteral("Couldn’t read the settings (%1 %2): %3; changes will not be saved")
                                   .arg(QString::fromStdString(read.error().operation), privateArg(read.error().path),
                                        QString::fromLocal8Bit(std::strerror(read.error().code))));
        return Load::readOnly;
    }
    auto json = parseJson(read->bytes);
    if (!json || !json->is_object()) {
        logError(lcSettings(), QStringLiteral("Settings file %1 is damaged; starting from the defaults")
                                   .arg(privateArg(m_file->string())));
        // Kept aside before anything writes a new file in its place.
        auto kept = keepDamagedFile(*m_file, read->identity);
        if (kept) {
            m_damagedCopy = *kept;
            logNotice(lcSettings(), QStringLiteral("Kept the damaged settings file as %1").arg(privateArg(kept->string())));
            return Load::keptDamaged;
        }
        if (kept.error().code == ESTALE || kept.error().code == ENOENT) {
            logNotice(lcSettings(), QStringLiteral("The damaged settings file was replaced meanwhile; reading it again"));
            return Load::again;
        }
        // Writing now would lose the only copy: changes live in memory only.
        m_damagedCopy = *m_file;
        logError(lcSettings(), QStringLiteral("Couldn’t keep the damaged settings file aside (%1): changes will not be saved")
                                   .arg(QString::fromLocal8Bit(std::strerror(kept.error().code))));
        return Load::readOnly;
    }
    for (auto it = json->begin(); it != json->end(); ++it) {
        if (it.key() == kDamagedCopyKey) {
            if (auto kept = readEntry(it.value()); kept && std::holds_alternative<std::string>(*kept)) {
                m_damagedCopy = std::get<std::string>(*kept);
                continue;
            }
        }
        if (auto value = readEntry(it.value())) {
            m_values.emplace(it.key(), std::move(*value));
        } else {
            m_skipped.emplace(it.key(), it.value());   // perhaps a newer version's: written back as it was
        }
    }
    return Load::writable;
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFile());
    return defaults;
}

std::filesystem::path UserDefaults::standardFile() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative path here.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return base / kBundleIdentifier / "settings.json";
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> UserDefaults::damagedCopy() const {
    std::lock_guard lock(m_mutex);
    return m_damagedCopy;
}

void UserDefaults::forgetDamagedCopy() {
    std::lock_guard lock(m_mutex);
    if (!std::exchange(m_damagedCopy, std::nullopt)) return;
    scheduleWriteLocked();
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& [key, value] : m_values) result.push_back(key);
    return result;
}

std::optional<Json> UserDefaults::jsonValue(const std::string& key) const {
    auto v = typed<JsonValue>(key);
    if (!v) return std::nullopt;
    return v->json;
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(m_mutex);
    const JsonValue* json = std::get_if<JsonValue>(&value);
    if (json && !encodeJsonLine(json->json)) {
        // A non-finite number cannot be written; keeping it would stop every later save.
        logError(lcSettings(), QStringLiteral("Setting %1 holds a number JSON cannot store; removed")
                                   .arg(QString::fromStdString(key)));
        m_values.erase(key);
    } else {
        m_values.insert_or_assign(key, std::move(value));
    }
    m_skipped.erase(key);
    scheduleWriteLocked();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
    m_skipped.erase(key);
    scheduleWriteLocked();
}

void UserDefaults::flush() {
    if (m_queue) m_queue->drain();
}

void UserDefaults::scheduleWriteLocked() {
    // One write queued at a time: it takes the values as they are when it runs, so the changes
    // made meanwhile join it and the last one wins.
    if (!m_queue || std::exchange(m_isWriteScheduled, true)) return;
    m_queue->async([this] { write(); });
}

void UserDefaults::write() {
    NORVALE_ASSERT_ON(*m_queue);
    std::unique_lock lock(m_mutex);
    m_isWriteScheduled = false;
    Json root = Json::object();
    for (const auto& [key, entry] : m_skipped) root[key] = entry;
    for (const auto& [key, value] : m_values) root[key] = entryJson(value);
    if (m_damagedCopy) root[kDamagedCopyKey] = entryJson(m_damagedCopy->string());
    lock.unlock();   // the disk is waited for without holding up the callers
    auto text = encodeJson(root);
    if (!text) {
        logError(lcSettings(), QStringLiteral("Could not encode the settings: %1")
                                   .arg(QString::fromStdString(description(text.error()))));
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_file->parent_path(), ec);
    auto written = writeFileAtomically(*m_file, *text + "\n");
    if (!written) {
        const FileError& error = written.error();
        logError(lcSettings(), QStringLiteral("Could not save the settings (%1 %2): %3")
                                   .arg(QString::fromStdString(error.operation), privateArg(error.path),
                                        QString::fromLocal8Bit(std::strerror(error.code))));
    }
}

}  // namespace norvale::platform
