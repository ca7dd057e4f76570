#pragma once
// The program's text face: "宋体" where the desktop has it, otherwise the nearest Song-style CJK
// face that Debian ships (Noto Serif CJK SC), then any CJK face that can show the texts.

#include <QFont>

namespace ardentia {

// The face at a character height of pixelSize pixels.
QFont SongFont(int pixelSize = 12);

} // namespace ardentia
