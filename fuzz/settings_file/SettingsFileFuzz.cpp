// The settings file: whatever is in it, opening the store leaves the file as it was, and a
// change then writes a file that reopens to the same values (entries the store skipped kept);
// a file the store could not parse is kept beside the new one as it was.

#include "platform/core/UserDefaults.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

using namespace norvale;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fuzz::scratchDirectory() / "settings.json";
    fuzz::writeFile(file, bytes);
    std::vector<std::string> keys;
    std::map<std::string, platform::UserDefaults::Value> values;
    {
        platform::UserDefaults store(file);
        // A file the store cannot parse is moved aside as it opens; any other stays as it was.
        if (std::filesystem::exists(file))
            fuzz::check(fuzz::readFile(file) == bytes, "opening the store leaves the file as it was");
        for (const std::string& key : store.keys()) {
            const auto value = store.object(key);
            fuzz::check(value.has_value(), "a listed key has a value");
            values.emplace(key, *value);
        }
        store.set("fuzz.written", int64_t{1});
        values["fuzz.written"] = int64_t{1};
    }
    // Damaged copies of earlier inputs go, so that each input's own copy is found.
    int damagedCopies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
            ++damagedCopies;
            fuzz::check(fuzz::readFile(entry.path()) == bytes, "a damaged settings file is kept as it was");
            std::filesystem::remove(entry.path());
        }
    }
    fuzz::check(damagedCopies <= 1, "a damaged settings file is kept once");
    const std::string written = fuzz::readFile(file);
    platform::UserDefaults reopened(file);
    fuzz::check(fuzz::readFile(file) == written, "reopening the store leaves the file as it was");
    for (const auto& [key, value] : values) {
        const auto again = reopened.object(key);
        fuzz::check(again.has_value(), "a stored value is there after a change");
        fuzz::check(*again == value, "a stored value is kept by a change");
    }
    return 0;
}
