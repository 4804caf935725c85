#include "settings/SettingsShell.h"
