#pragma once
// The alert value lives with the session values, so that every subsystem can hand one to the
// user; this name stays for the shell's files.

#include "session/AppAlert.h"
