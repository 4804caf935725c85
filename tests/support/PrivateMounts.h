#pragma once
// Mounts that only this test process sees. The process leaves the shared mount namespace in a
// static initialiser, while it still has one thread (a process with threads cannot leave it),
// so mounts made later are its own and go with it.

#include <filesystem>

#include <sched.h>
#include <sys/mount.h>

namespace norvale::testing {

// Whether this process has mounts of its own; false where the kernel refuses (no
// CAP_SYS_ADMIN).
inline const bool kPrivateMounts = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A tmpfs of `options` on `where` for the guard's life.
struct TmpfsMount {
    std::filesystem::path where;
    bool mounted = false;
    TmpfsMount(std::filesystem::path at, const char* options) : where(std::move(at)) {
        mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
    }
    bool remount(const char* options) { return ::mount("tmpfs", where.c_str(), "tmpfs", MS_REMOUNT, options) == 0; }
    ~TmpfsMount() {
        if (mounted) ::umount2(where.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
};

// `folder` bound onto itself for the guard's life: the same files, but a mount point, which
// can be neither moved nor removed.
struct BindMount {
    std::filesystem::path where;
    bool mounted = false;
    explicit BindMount(std::filesystem::path folder) : where(std::move(folder)) {
        mounted = ::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted) ::umount2(where.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
};

}  // namespace norvale::testing
