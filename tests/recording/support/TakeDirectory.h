#pragma once
// Where a test that records a whole take through the session puts its folders: a fresh
// temporary directory, or one kept under $NORVALE_TEST_KEEP_DIR for inspection when that is set.

#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace norvale::testing {

inline std::unique_ptr<QTemporaryDir> takeDirectory() {
    const char* keep = std::getenv("NORVALE_TEST_KEEP_DIR");
    if (!keep || !*keep) return std::make_unique<QTemporaryDir>();
    std::filesystem::create_directories(keep);
    auto dir = std::make_unique<QTemporaryDir>(QString::fromUtf8(keep) + QStringLiteral("/take-XXXXXX"));
    dir->setAutoRemove(false);
    return dir;
}

}  // namespace norvale::testing
