#pragma once
// The open windows of sessions, one per session folder, under the folder's key: its path made
// absolute and normal, with one trailing "/" removed, so "a/b" and "a/b/" are one session.

#include "session/SessionFolder.h"

#include <map>
#include <memory>
#include <string>

namespace norvale {

std::string sessionWindowKey(const SessionFolder& folder);

template <class Controller>
struct SessionWindows {
    std::map<std::string, std::unique_ptr<Controller>> controllers;

    Controller* find(const SessionFolder& folder) const {
        auto it = controllers.find(sessionWindowKey(folder));
        return it == controllers.end() ? nullptr : it->second.get();
    }
};

}  // namespace norvale
