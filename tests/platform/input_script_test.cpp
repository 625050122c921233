/*
 * Exercises the text form of input in both directions: one line is parsed into an InputLine and
 * applied to an InputSnapshot, a whole script is parsed and then played by frame number, and
 * snapshots are recorded as text and read back. Playback builds up state: a key or position set in
 * one frame stays until a later line changes it or the script runs out. Frames count from 1 and
 * may not go backwards, which both the parser and the recording test rely on.
 */
#include "platform/input_script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/platform.h"

namespace voxa {
namespace {

// Each line goes onto a fresh default snapshot, so a check can also see what the line left alone:
// "mouse 7 8" without buttons leaves the left button up.
TEST(InputLines, GoodLinesSetWhatTheySay) {
  struct Case {
    const char* text;
    void (*check)(const InputSnapshot&);
  };
  // clang-format off
  const Case cases[] = {
      {"frame 12 key down 0x26", [](const InputSnapshot& s) { EXPECT_EQ(s.keys[vk::Up], 1); }},
      {"frame 3 key down 65", [](const InputSnapshot& s) { EXPECT_EQ(s.keys['A'], 1); }},
      {"  frame 1   mouse 320 200 buttons 5 ", [](const InputSnapshot& s) {
         // Buttons are a bit mask. 5 is 1 + 4, which presses left and middle and leaves right up.
         EXPECT_EQ(s.mouseX, 320); EXPECT_EQ(s.mouseY, 200);
         EXPECT_EQ(s.keys[vk::MouseLeft], 1); EXPECT_EQ(s.keys[vk::MouseMiddle], 1); EXPECT_EQ(s.keys[vk::MouseRight], 0);
       }},
      {"frame 1 mouse 7 8", [](const InputSnapshot& s) { EXPECT_EQ(s.mouseX, 7); EXPECT_EQ(s.keys[vk::MouseLeft], 0); }},
      {"frame 2 wheel -3", [](const InputSnapshot& s) { EXPECT_EQ(s.wheel, -3); }},
      {"frame 2 joystick 1 axes 0.5 -1 buttons 0x81 pov 270", [](const InputSnapshot& s) {
         // Naming joystick 1 grows the list to two entries. Joystick 0 was not mentioned and keeps
         // its neutral state, with -1 for a centred point of view.
         ASSERT_EQ(s.joysticks.size(), 2u);
         EXPECT_EQ(s.joysticks[1].axes[0], 0.5f); EXPECT_EQ(s.joysticks[1].axes[1], -1.0f);
         EXPECT_EQ(s.joysticks[1].axes[2], 0.0f); EXPECT_EQ(s.joysticks[1].buttons, 0x81u);
         EXPECT_EQ(s.joysticks[1].pointOfView, 270.0f); EXPECT_EQ(s.joysticks[0].pointOfView, -1.0f);
       }},
      {"frame 1 window 640 480", [](const InputSnapshot& s) { EXPECT_EQ(s.windowWidth, 640); EXPECT_EQ(s.windowHeight, 480); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The lambdas report their own source lines on failure, so the trace adds which script line
    // was being tried.
    SCOPED_TRACE(c.text);
    InputLine line;
    std::string error;
    ASSERT_TRUE(ParseInputLine(c.text, line, error)) << error;
    InputSnapshot snapshot;
    ApplyInputLine(line, snapshot);
    c.check(snapshot);
  }
}

// Each message is matched as a fragment, so the wording around it may change. The limits sit just
// past the last good value: key 256, buttons 8, joystick 16, a seventh axis, pov 360.
TEST(InputLines, MalformedLinesSayWhatIsWrong) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"frame", "the frame must be a whole number"},
      {"frame 0 key down 1", "the frame must be a whole number from 1"},
      {"frames 1 key down 1", "starts with 'frame'"},
      {"frame 1 key press 1", "'down' or 'up'"},
      {"frame 1 key down 256", "a key code must be a whole number from 1 to 255, not '256'"},
      {"frame 1 key down 0", "a key code must"},
      {"frame 1 key down", "not missing"},
      {"frame 1 key down 0x2G", "not '0x2G'"},
      {"frame 1 mouse 10", "the mouse y"},
      {"frame 1 mouse -1 10", "the mouse x"},
      {"frame 1 mouse 1 2 buttons 8", "the mouse buttons"},
      {"frame 1 mouse 1 2 3", "unexpected '3'"},
      {"frame 1 wheel", "the wheel"},
      {"frame 1 joystick 16 axes buttons 0 pov -1", "the joystick must"},
      {"frame 1 joystick 0 axes 0 0 0 0 0 0 0 buttons 0 pov -1", "'buttons' after at most 6 axes"},
      {"frame 1 joystick 0 axes nan buttons 0 pov -1", "'buttons' after"},
      {"frame 1 joystick 0 axes 0 buttons 0 pov 360", "point of view"},
      {"frame 1 joystick 0 axes 0 buttons 0", "'pov'"},
      {"frame 1 window 0 10", "the window width"},
      {"frame 1 jump", "expected key, mouse, wheel, joystick or window"},
      {"frame 99999999999999999999 key down 1", "the frame must"},
  };
  // clang-format on
  for (const auto& [text, message] : cases) {
    // A fresh error string for each case keeps an earlier message from satisfying a later search.
    InputLine line;
    std::string error;
    EXPECT_FALSE(ParseInputLine(text, line, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << " -> " << error;
  }
}

TEST(InputScripts, ErrorsNameTheFileAndLine) {
  // Comments and blank lines count towards the line number: the bad line is the second command but
  // the fourth line of the text.
  std::istringstream badLine("# a comment\n\nframe 1 key down 0x26\nframe 2 key sideways 1\n");
  InputScript script;
  std::string error;
  EXPECT_FALSE(script.Parse(badLine, "play.txt", error));
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind("play.txt:4: ", 0), 0u) << error;

  // The same script object is parsed again after a failure. Equal frame numbers are fine, but a
  // smaller one is refused.
  std::istringstream backwards("frame 5 key down 65\nframe 4 key up 65\n");
  EXPECT_FALSE(script.Parse(backwards, "play.txt", error));
  EXPECT_EQ(error, "play.txt:2: frame 4 comes after frame 5");

  EXPECT_FALSE(script.Load("/nonexistent/play.txt", error));
  EXPECT_NE(error.find("/nonexistent/play.txt"), std::string::npos);
}

TEST(InputScripts, PlayHoldsStateAndReleasesKeysAfterTheLastLine) {
  std::istringstream text(
      "frame 2 key down 0x41\nframe 2 mouse 5 6 buttons 1\nframe 2 wheel 2\n"
      "frame 2 joystick 0 axes 0.25 buttons 3 pov 90\nframe 4 key down 0x42\n");
  InputScript script;
  std::string error;
  ASSERT_TRUE(script.Parse(text, "t", error)) << error;
  EXPECT_EQ(script.Play(1).keys['A'], 0);
  const InputSnapshot second = script.Play(2);
  EXPECT_EQ(second.keys['A'], 1);
  EXPECT_EQ(second.wheel, 2);
  const InputSnapshot third = script.Play(3);
  EXPECT_EQ(third.keys['A'], 1);
  EXPECT_EQ(third.keys[vk::MouseLeft], 1);
  EXPECT_EQ(third.wheel, 0);  // the wheel turns for one frame only
  EXPECT_EQ(script.Play(4).keys['B'], 1);
  // The last line belongs to frame 4, so frame 5 is past the end: keys and buttons come up, while
  // the mouse position and the axes stay where they were.
  const InputSnapshot after = script.Play(5);
  EXPECT_EQ(after.keys['A'], 0);
  EXPECT_EQ(after.keys['B'], 0);
  EXPECT_EQ(after.keys[vk::MouseLeft], 0);
  EXPECT_EQ(after.mouseX, 5);
  ASSERT_EQ(after.joysticks.size(), 1u);
  EXPECT_EQ(after.joysticks[0].buttons, 0u);
  EXPECT_EQ(after.joysticks[0].axes[0], 0.25f);
}

TEST(InputScripts, RecordingReadsBackAsTheSameFrames) {
  InputSnapshot frames[4];
  frames[0].keys[vk::Up] = 1;
  frames[0].windowWidth = 80;
  frames[0].windowHeight = 60;
  frames[1] = frames[0];
  frames[1].mouseX = 31;
  frames[1].keys[vk::MouseRight] = 1;
  frames[1].wheel = -1;
  frames[1].joysticks.resize(2);
  frames[1].joysticks[1].axes[3] = 0.1f;  // no short decimal form
  frames[2] = frames[1];
  frames[2].wheel = 0;
  // Frame 3 differs from frame 2 just in the wheel, which playback returns to 0 by itself. That is
  // why the recorder has nothing to write for it.
  frames[3] = frames[2];
  frames[3].keys[vk::Up] = 0;
  frames[3].joysticks[0].pointOfView = 45;

  std::ostringstream out;
  InputRecorder recorder(out);
  // Array index i is recorded as frame i + 1, since frame 0 is not a valid script frame.
  for (int i = 0; i < 4; i++) recorder.Record(frames[i], i + 1);
  EXPECT_EQ(out.str().find("frame 3"), std::string::npos) << "an unchanged frame writes nothing\n" << out.str();
  EXPECT_NE(out.str().find("frame 1 key down 0x26\n"), std::string::npos) << out.str();

  std::istringstream in(out.str());
  InputScript script;
  std::string error;
  ASSERT_TRUE(script.Parse(in, "recorded", error)) << error << "\n" << out.str();
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i + 1);
    const InputSnapshot& played = script.Play(i + 1);
    EXPECT_EQ(played.keys, frames[i].keys);
    EXPECT_EQ(played.mouseX, frames[i].mouseX);
    EXPECT_EQ(played.wheel, frames[i].wheel);
    // This compares the axes exactly, so 0.1f has to be written with enough digits to read back as
    // the same float.
    EXPECT_EQ(played.joysticks, frames[i].joysticks);
    EXPECT_EQ(played.windowWidth, frames[i].windowWidth);
  }
}

}  // namespace
}  // namespace voxa
