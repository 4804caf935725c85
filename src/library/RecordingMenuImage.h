#pragma once
// The small pictures of recordings in menus: the thumbnail in a rounded 16:9 frame, or a film
// symbol while there is none, drawn for 1× and 2× screens. GUI thread.

#include "library/RecordingSummary.h"
#include "library/RecordingThumbnails.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QImage>
#include <QPointer>

#include <optional>
#include <stop_token>

class QAction;

namespace norvale {

// The picture `heightPoints` high and 16/9 as wide (rounded), at `devicePixelRatio`.
QImage drawRecordingMenuImage(const std::optional<QImage>& thumbnail, int heightPoints, qreal devicePixelRatio);
// The same as an icon with its 1× and 2× pictures.
QIcon recordingMenuImage(const std::optional<QImage>& thumbnail, int heightPoints);

// Fetches the recording's thumbnail and puts its picture on the item when it arrives. The item
// keeps its image when there is no thumbnail, when `stop` was requested meanwhile, or when the
// item is gone.
QCoro::Task<> loadRecordingMenuImage(RecordingSummary recording, RecordingThumbnails& thumbnails, QPointer<QAction> item,
                                     int heightPoints, std::stop_token stop = {});

// Puts the recording's picture on a menu item: the cached thumbnail, else the film symbol while
// the thumbnail loads (none is loaded for a recording without its screen). Returns the load's
// stop source, to stop it when the menu is rebuilt; none when nothing loads.
std::optional<std::stop_source> setRecordingMenuImage(QAction& item, const RecordingSummary& recording,
                                                      RecordingThumbnails& thumbnails, int heightPoints);

}  // namespace norvale
