#pragma once
// Runs one test of this same program as a process of its own, with this process's environment
// and some variables added; the child test finds them and does its part (it skips when run
// without them, and its file names it on a "// test-child: Suite.Name" line so ctest does not
// list it).

#include <gtest/gtest.h>

#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace norvale::testing {

// The child's pid, or -1 when it could not start. `extra` holds "NAME=value" entries.
inline pid_t spawnTestChild(const std::string& testName, std::vector<std::string> extra) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (auto& e : extra) environment.push_back(std::move(e));
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testName;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    return posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? child : -1;
}

}  // namespace norvale::testing
