#pragma once
// The work area of the primary screen (the screen less the panels and docks), which the notices
// slide onto. Tests replace the source to place notices on a work area of their choosing.

#include <QRect>
#include <functional>

namespace ardentia {

// The work area now. Without a primary screen (no display attached at the moment), a
// 1024 x 768 area at the origin, so that a notice still runs its course and ends.
QRect ReadWorkArea();

// The screen's height, for the off-screen parking place of a new notice.
int ReadScreenHeight();

// Replaces where ReadWorkArea gets its answer; an empty function restores the screen.
void SetWorkAreaSource(std::function<QRect()> source);

} // namespace ardentia
