#pragma once
// What the preview shows: nothing ready yet, a ready item, or a failure text shown under
// "Preview unavailable".

#include <QString>

namespace norvale {

struct PreviewState {
    enum class Kind { failed, preparing, ready };
    Kind kind = Kind::preparing;
    QString text;   // failed only

    static PreviewState failed(QString text) { return {Kind::failed, std::move(text)}; }
    static PreviewState preparing() { return {Kind::preparing, {}}; }
    static PreviewState ready() { return {Kind::ready, {}}; }

    friend bool operator==(const PreviewState&, const PreviewState&) = default;
};

}  // namespace norvale
