/*
 * Points descriptor 2 at an unlinked temporary file until Restore puts the saved duplicate back;
 * Release reads that file first, since Restore closes it, then replays the text.
 */
#include "platform/library_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace voxa {

namespace {

// An unnamed temporary file; -1 when none can be made.
int OpenUnnamedFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "voxa-stderr-XXXXXX").string();
  const int file = mkstemp(pattern.data());
  if (file >= 0) unlink(pattern.c_str());
  return file;
}

}  // namespace

HeldBackLibraryOutput::HeldBackLibraryOutput() {
  // Text buffered earlier must still reach the real stderr.
  std::fflush(stderr);
  heldOutput = OpenUnnamedFile();
  if (heldOutput < 0) return;
  savedStderr = dup(STDERR_FILENO);
  // Without a copy of the real stderr nothing could be restored: leave it alone.
  if (savedStderr < 0 || dup2(heldOutput, STDERR_FILENO) < 0) Restore();
}

HeldBackLibraryOutput::~HeldBackLibraryOutput() { Restore(); }

void HeldBackLibraryOutput::Restore() {
  std::fflush(stderr);
  if (savedStderr >= 0) {
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    // The -1 marks make a second call harmless, as when the destructor follows Release.
    savedStderr = -1;
  }
  if (heldOutput >= 0) close(heldOutput);
  heldOutput = -1;
}

void HeldBackLibraryOutput::Release() {
  std::fflush(stderr);
  std::string held;
  // Descriptor 2 shares this file offset, so after writes it stands at the end; without rewinding,
  // read would return 0.
  if (heldOutput >= 0 && savedStderr >= 0 && lseek(heldOutput, 0, SEEK_SET) == 0) {
    char buffer[4096];
    for (ssize_t count; (count = read(heldOutput, buffer, sizeof buffer)) > 0;) held.append(buffer, size_t(count));
  }
  Restore();
  if (!held.empty()) std::fwrite(held.data(), 1, held.size(), stderr);
}

}  // namespace voxa
