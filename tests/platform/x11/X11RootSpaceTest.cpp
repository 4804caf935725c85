/*
 * Checks the conversion between X11 root coordinates, where y grows downwards, and model
 * coordinates, where y grows upwards from the primary monitor's lower left corner.
 */
#include "platform/x11/X11RootSpace.h"

#include <gtest/gtest.h>

using norvale::platform::Point;
using norvale::platform::Rect;
using norvale::platform::X11RootSpace;

namespace {

struct Case {
    const char* name;
    Rect primary;   // root coordinates
    Rect root;
    // The y here is the primary's bottom edge minus the rectangle's bottom edge, both in root
    // coordinates: in the first row 1080 - (80 + 300) = 700.
    Rect model;
};

const Case kCases[] = {
    {"primary at the root's corner", {0, 0, 1920, 1080}, {100, 80, 400, 300}, {100, 700, 400, 300}},
    {"rectangle filling the primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {"monitor right of the primary", {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
    // A taller left monitor pushes the primary down and right in root coordinates.
    {"primary not at the root's corner", {1280, 200, 1920, 1080}, {1280, 200, 1920, 1080}, {0, 0, 1920, 1080}},
    {"monitor above-left of an offset primary", {1280, 200, 1920, 1080}, {0, 0, 1280, 1024}, {-1280, 256, 1280, 1024}},
};

TEST(X11RootSpaceTest, ConvertsRectanglesBothWays) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const X11RootSpace space{c.primary};
        EXPECT_EQ(space.toModel(c.root), c.model);
        EXPECT_EQ(space.toRoot(c.model), c.root);
    }
}

TEST(X11RootSpaceTest, ConvertsPointsAndStandardizesRectangles) {
    const X11RootSpace space{{1280, 200, 1920, 1080}};
    // A point has no height to subtract, so only the primary's bottom edge counts: 200 + 1080 -
    // 200 = 1080, and back from 0 it gives 1280.
    EXPECT_EQ(space.toModel(Point{1280, 200}), (Point{0, 1080}));
    EXPECT_EQ(space.toRoot(Point{0, 0}), (Point{1280, 1280}));
    // A rectangle stored with negative sides converts like its standardized form.
    EXPECT_EQ(space.toModel(Rect{1380, 600, -100, -100}), space.toModel(Rect{1280, 500, 100, 100}));
}

}  // namespace
