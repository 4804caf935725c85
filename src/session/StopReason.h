#pragma once
// Why a take ended. It travels with the stop request, is reported to the coordinator and is
// stored in "session.json" as text. Header-only so the session model can store it without
// depending on the recording engine.

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>

namespace norvale {

struct StopReason {
    enum class Code { user, stoppedBySystem, sourceUnavailable, lowDiskSpace, systemSleep, failed };

    Code code = Code::user;
    QString message;   // shown to the user; sourceUnavailable and failed only

    static StopReason user() { return {Code::user, {}}; }
    // The user ended the capture through the desktop rather than through Norvale.
    static StopReason stoppedBySystem() { return {Code::stoppedBySystem, {}}; }
    static StopReason sourceUnavailable(QString message) { return {Code::sourceUnavailable, std::move(message)}; }
    static StopReason lowDiskSpace() { return {Code::lowDiskSpace, {}}; }
    static StopReason systemSleep() { return {Code::systemSleep, {}}; }
    static StopReason failed(QString message) { return {Code::failed, std::move(message)}; }

    bool hasMessage() const { return code == Code::sourceUnavailable || code == Code::failed; }

    // The message counts only for the cases that carry one.
    friend bool operator==(const StopReason& a, const StopReason& b) {
        return a.code == b.code && (!a.hasMessage() || a.message == b.message);
    }
};

}  // namespace norvale

template <>
struct std::hash<norvale::StopReason> {
    size_t operator()(const norvale::StopReason& r) const {
        const size_t h = std::hash<int>{}(static_cast<int>(r.code));
        return r.hasMessage() ? h ^ (qHash(r.message) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)) : h;
    }
};
