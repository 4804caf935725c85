#pragma once
// The user's preferences as typed values under text keys. The standard store lives in one JSON
// file under the XDG config directory and is rewritten atomically after every change, so a crash
// never leaves a half-written file; a store made without a file keeps its values in memory only
// (for tests). Each value keeps its type on disk, so a reader can tell a number from a text and
// bytes from a text. Safe to use from any thread. Changes are written behind the caller, on the
// store's own serial queue (the caller never waits for the disk): a burst of changes ends in one
// write of the latest values, and flush() (called at quit and on destruction) waits for it.

#include "platform/core/Json.h"
#include "platform/core/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norvale::platform {

class UserDefaults {
public:
    struct JsonValue {
        Json json;
        friend bool operator==(const JsonValue&, const JsonValue&) = default;
    };
    using Bytes = std::vector<uint8_t>;
    using StringList = std::vector<std::string>;
    using Value = std::variant<bool, int64_t, double, std::string, Bytes, StringList, JsonValue>;

    // In memory only.
    UserDefaults();
    // Kept in `file`. A missing or damaged file starts empty. A damaged file is moved aside at
    // once (keepDamagedFile), but only while it is still the file found damaged: one another
    // process has put there since is read instead; a new file that remembers where the copy is
    // kept then takes its place at once. Otherwise the file and its folder are made on the first
    // change. A file that exists but cannot be read (permissions, an I/O error, a folder in its
    // place), or a damaged one that cannot be moved, also starts empty but is never written:
    // changes then last only in memory. Entries that cannot be read are skipped, and written back
    // unchanged.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's store in standardFile().
    static UserDefaults& standard();
    // $XDG_CONFIG_HOME (or ~/.config) / org.norvale.Norvale / settings.json.
    static std::filesystem::path standardFile();

    const std::optional<std::filesystem::path>& file() const { return m_file; }
    // Where settings found damaged are kept, until forgetDamagedCopy(): the copy beside the file
    // (from this launch, or an earlier one, since the file remembers it), or the file itself when
    // it could not be moved. None when nothing was damaged.
    std::optional<std::filesystem::path> damagedCopy() const;
    // The user has been told: the file forgets the damaged copy.
    void forgetDamagedCopy();

    std::optional<Value> object(const std::string& key) const;
    bool contains(const std::string& key) const { return object(key).has_value(); }
    std::vector<std::string> keys() const;

    // The value when it is stored with exactly that type, else none.
    std::optional<bool> boolValue(const std::string& key) const { return typed<bool>(key); }
    std::optional<int64_t> int64Value(const std::string& key) const { return typed<int64_t>(key); }
    std::optional<double> doubleValue(const std::string& key) const { return typed<double>(key); }
    std::optional<std::string> stringValue(const std::string& key) const { return typed<std::string>(key); }
    std::optional<Bytes> dataValue(const std::string& key) const { return typed<Bytes>(key); }
    std::optional<StringList> stringListValue(const std::string& key) const { return typed<StringList>(key); }
    std::optional<Json> jsonValue(const std::string& key) const;

    // Stores the value and has it written; write failures are logged, never reported. A JSON
    // value holding a non-finite number cannot be stored and removes the key instead.
    void set(const std::string& key, Value value);
    void remove(const std::string& key);
    // Waits until every change made before the call is on disk (or its write has failed). Blocks
    // on the disk: for quitting, teardown and tests, never the GUI thread during a take.
    void flush();

private:
    template <class T>
    std::optional<T> typed(const std::string& key) const {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(key);
        if (it == m_values.end()) return std::nullopt;
        if (const T* v = std::get_if<T>(&it->second)) return *v;
        return std::nullopt;
    }
    // Reads the file. `keptDamaged`: writable, the damaged file moved aside; `again` when
    // another process replaced a damaged file meanwhile.
    enum class Load { writable, keptDamaged, readOnly, again };
    Load load();
    void scheduleWriteLocked();
    void write();

    const std::optional<std::filesystem::path> m_file;
    std::optional<std::filesystem::path> m_damagedCopy;   // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::map<std::string, Value> m_values;   // guarded by m_mutex
    std::map<std::string, Json> m_skipped;   // guarded by m_mutex; entries as read, not understood
    bool m_isWriteScheduled = false;         // guarded by m_mutex
    // The writer; none for a store in memory or one whose file must not be written.
    std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace norvale::platform
