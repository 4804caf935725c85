// Precompiled for the test programs: the common headers and GoogleTest's.
#pragma once

#include "Common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
