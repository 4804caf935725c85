#pragma once
// The value in which any part of the application hands an error to the user, and its
// presentation: a warning dialog, as a sheet (window-modal) on a given window or application-
// modal without one. Never run with exec(): its nested event loop would resume coroutines that
// are waiting inside it. GUI thread only.
//
// Errors offer their texts through `LocalizedErrorTexts localizedError(const E&)`, found by
// argument-dependent lookup beside the error type; an error without one reads as "Something
// went wrong.".

#include <QPointer>
#include <QString>

#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace norvale {

// The texts an error offers the user; each may be absent.
struct LocalizedErrorTexts {
    std::optional<QString> description;
    std::optional<QString> failureReason;
    std::optional<QString> recoverySuggestion;
    friend bool operator==(const LocalizedErrorTexts&, const LocalizedErrorTexts&) = default;
};

inline constexpr const char* kGenericErrorDescription = "Something went wrong.";

struct AppAlert {
    QString title;
    std::optional<QString> message;
    friend bool operator==(const AppAlert&, const AppAlert&) = default;

    // From an error's texts. Without a title: the description is the title and the failure
    // reason and recovery suggestion the message; with one, the description leads the message.
    static AppAlert fromTexts(const LocalizedErrorTexts& texts, std::optional<QString> title = std::nullopt);

    template <class Error>
    static AppAlert fromError(const Error& error, std::optional<QString> title = std::nullopt) {
        if constexpr (requires { { localizedError(error) } -> std::convertible_to<LocalizedErrorTexts>; })
            return fromTexts(localizedError(error), std::move(title));
        else
            return fromTexts({}, std::move(title));
    }

    // Shows the alert and returns at once: a sheet on `window` when given, else an
    // application-modal alert once the event loop runs again. The dialog deletes itself when
    // dismissed; the pointer is for observers and may turn null.
    QPointer<QMessageBox> present(QWidget* window = nullptr) const;
};

}  // namespace norvale
