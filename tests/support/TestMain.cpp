// Test main for tests that need a Qt application: a QApplication on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise (tests that record the screen use xcb on Xvfb).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
