#pragma once
// Unwraps a platform::Decoded value or returns its error from the enclosing decoder.

#include "platform/core/Json.h"

#define NORVALE_TRY(var, expr) \
    auto var = (expr);         \
    if (!var) return ::norvale::platform::unexpected(var.error())
