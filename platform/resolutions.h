// The screen sizes a project picks with ScreenMode, shared by the window, the
// screen-mode setter and the options dialog.
#pragma once

#include <cstdint>

namespace voxa {

struct Resolution {
  int16_t width;
  int16_t height;
};

// Entry 0 asks for a borderless window of the desktop's size without changing
// the display mode.
inline constexpr Resolution kResolutionTable[] = {{-1, -1},    {640, 480},  {800, 600},
                                                  {1024, 768}, {1280, 800}, {1280, 1024}};
inline constexpr int kResolutionCount = sizeof(kResolutionTable) / sizeof(kResolutionTable[0]);

}  // namespace voxa
