// What the libraries under SDL print on stderr while SDL looks for a working
// back-end. Probing video and sound reaches libraries (Wayland, ALSA, JACK, EGL)
// that report each back-end that is missing, even when another one works or the
// runtime goes on without: a player should see the runtime's own lines only.
#pragma once

#include <string>

namespace voxa {

// While an object lives, file descriptor 2 goes to a temporary file instead of
// the terminal. It is meant for the start-up probes only, before any thread of
// the project runs: anything else writing to stderr meanwhile is held back too.
class HeldBackLibraryOutput {
 public:
  HeldBackLibraryOutput();
  // Restores stderr; what was held back is dropped.
  ~HeldBackLibraryOutput();
  HeldBackLibraryOutput(const HeldBackLibraryOutput&) = delete;
  HeldBackLibraryOutput& operator=(const HeldBackLibraryOutput&) = delete;

  // Restores stderr and writes what was held back to it: for a failure that ends
  // the run, where the libraries' own words say why.
  void Release();

 private:
  void Restore();
  int savedStderr = -1;
  int heldOutput = -1;
};

}  // namespace voxa
