#pragma once
// Centring a widget in a column without losing its wrapped lines. A widget added to a vertical
// box with Qt::AlignHCenter keeps the width of its size hint, while the column measures its
// height for the column's whole width: a word-wrapped label there gets the height of fewer lines
// than it draws, and is cut. A centred row of its own gives the label the width it wraps to and
// the column the height that width needs. GUI thread.

class QBoxLayout;
class QWidget;

namespace norvale::platform {

// Adds `widget` to `column` centred horizontally: as wide as the column allows up to its own
// maximum width, with the room left shared on both sides.
void addCentred(QBoxLayout* column, QWidget* widget);

}  // namespace norvale::platform
