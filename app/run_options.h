// How the program was asked to run: the player's switches and the options of
// deterministic runs for tests and tools. The command line fills it; the
// application keeps it for the whole run.
#pragma once

#include <string>

namespace voxa {

struct RunOptions {
  bool forceFullscreen = false;  // the "f" switch
  bool forceWindow = false;      // the "w" switch, wins over "f"
  bool noSound = false;          // the "s" switch
  const char* projectPath = nullptr;
  int frames = 0;               // end after this many frames; 0 runs until quit
  double step = 0;              // virtual clock: seconds per frame; 0 is real time
  std::string screenshotPath;   // PNG of the last frame
  std::string dumpStatePath;    // the tree in the text form after the last frame
  int width = 0, height = 0;    // window size instead of the project's
  bool headless = false;        // no display server
  std::string recordInputPath;  // each frame's input changes as text
  std::string replayInputPath;  // input from such a text instead of the devices
  std::string recordFramesDir;  // every frame as DIR/frame-000001.png ...
  std::string wavPath;          // the sound rendered in step with the frame clock, instead of the device
  bool watch = false;           // rebuild and restart a text project when its files change
  std::string driver;           // "gl" or "es3": the graphics drivers; empty: VOXA_DRIVER, else gl
};

}  // namespace voxa
