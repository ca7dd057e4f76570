#pragma once
// Measures and texts the main window's sources share: the window is built in uFrm_MainView.cpp and
// run in uFrm_Main.cpp.

namespace ardentia::main_window {

// Status panel 1 outside a run.
inline constexpr const char* kLegendText = " 红色显示的为上次检查未备案的网站";
inline constexpr int kBandHeight = 45;
inline constexpr int kStatusBarHeight = 20;

} // namespace ardentia::main_window
