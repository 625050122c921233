// A machine without sound or a display server: the libraries SDL probes report
// every back-end they miss, and the player should see the runtime's lines alone.
#include "platform/library_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

class WithoutSoundOrDisplay : public testing::VoxaProcess {};

TEST_F(WithoutSoundOrDisplay, StderrHasOnlyTheRuntimesOwnLines) {
  BuildProject("game", R"({"class": "TKApplication", "CustomScreenWidth": 64, "CustomScreenHeight": 64})");
  // No session for Wayland, no X server, and a sound configuration without a single device.
  WriteFile("no-devices.conf", "");
  const std::string environment =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER "
      "ALSA_CONFIG_PATH='" +
      Path("no-devices.conf") + "' PULSE_SERVER=unix:/nonexistent JACK_NO_START_SERVER=1 ";
  const testing::RunResult run = Run("/bin/sh", "-c \"" + environment + "'" VOXA_BINARY "' --frames 2 game.dat\"");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("voxa: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("voxa: no sound device ("), std::string::npos) << run.err;
}

TEST(HeldBackLibraryOutput, DropsWhatItHeldUnlessReleased) {
  ::testing::internal::CaptureStderr();
  {
    HeldBackLibraryOutput probe;
    std::fputs("ALSA lib pcm.c: Unknown PCM default\n", stderr);
  }
  std::fputs("after the probe\n", stderr);
  {
    HeldBackLibraryOutput probe;
    const char detail[] = "why it failed\n";
    EXPECT_EQ(write(STDERR_FILENO, detail, sizeof detail - 1), ssize_t(sizeof detail - 1));
    probe.Release();
    std::fputs("then the fatal message\n", stderr);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after the probe\nwhy it failed\nthen the fatal message\n");
}

}  // namespace
}  // namespace voxa
