#pragma once
// Why an editor window shows a failure instead of the take: the session can't be read, or its
// screen recording is gone (with the other recordings that survived). Each case keeps the
// user's words beside it.

#include <QString>
#include <QStringList>

namespace norvale {

struct EditorError {
    enum class Code { unreadableSession, screenMissing };
    Code code = Code::unreadableSession;
    QString reason;           // unreadableSession only
    QStringList keptFiles;    // screenMissing only: "camera", "audio", in that order

    static EditorError unreadableSession(QString reason) { return {Code::unreadableSession, std::move(reason), {}}; }
    static EditorError screenMissing(QStringList keptFiles) { return {Code::screenMissing, {}, std::move(keptFiles)}; }

    friend bool operator==(const EditorError&, const EditorError&) = default;
};

QString description(const EditorError& error);
// The reason text, or which recordings were kept in the user's list style.
QString failureReason(const EditorError& error);

}  // namespace norvale
