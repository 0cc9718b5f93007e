// Plays EMF+ records (the records inside the "EMF+" comments of an enhanced metafile) with
// QPainter, onto the raster the EMF player draws into: the object table (brushes, pens, paths,
// regions, images, fonts, string formats), the world and page transforms, saved states and
// containers, clipping, and the drawing records (rectangles, ellipses, pies, arcs, polygons,
// lines, curves, Béziers, paths, regions, images, strings). Internal to the metafile player.
//
// Coordinates: world units, through the world transform, the page transform (unit and scale,
// at the header's dots per inch) into reference-device pixels, the EMF's own device units, then
// through `deviceToRaster`. A record this player does not draw (or an object it cannot use) marks
// the picture unsupported; bad records are passed over; every shape is charged to the budget.
#pragma once

#include <QPainter>
#include <QSize>
#include <QTransform>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/metafile_player.h"
#include "platform/metafile_records.h"

namespace qv::metafile_player::detail {

class EmfPlusPlayer {
 public:
  EmfPlusPlayer(QPainter& painter, const QTransform& deviceToRaster, QSize raster,
                DrawBudget& budget, const ImageDecoder& decodeImage);
  ~EmfPlusPlayer();
  EmfPlusPlayer(const EmfPlusPlayer&) = delete;
  EmfPlusPlayer& operator=(const EmfPlusPlayer&) = delete;

  // Plays the EMF+ records of one comment, `data` from its first record on (after the "EMF+"
  // identifier). The painter's state is the EMF player's between calls.
  void PlayComment(const uint8_t* data, std::size_t size);
  // True when the last record played was GetDC: the EMF records that follow, up to the next EMF+
  // comment, are drawn too.
  bool EmfRecordsFollow() const;
  // True once a record that is not drawn was met; `UnsupportedAt` is its offset in the comment
  // and `UnsupportedWhat` says what it was.
  bool Unsupported() const;
  std::size_t UnsupportedAt() const;
  std::string UnsupportedWhat() const;
  // True after the EMF+ end-of-file record.
  bool Ended() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::metafile_player::detail
