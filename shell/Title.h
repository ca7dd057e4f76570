#pragma once
// The program's title: the main window's caption, the tray icon's hint and the caption of the
// error box.

namespace ardentia {

inline constexpr char kApplicationTitle[] = "Ardentia";

} // namespace ardentia
