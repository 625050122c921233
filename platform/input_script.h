// Recorded input: what each frame saw of the keyboard, mouse, wheel, joysticks and
// window size, as lines of text a person can read and write.
//
//   frame 12 key down 0x26          a key of the key table (code 1..255, hex or decimal)
//   frame 12 key up 38
//   frame 12 mouse 320 200 buttons 1    window pixels; buttons 1 left, 2 right, 4 middle
//   frame 12 wheel -1               notches this frame only
//   frame 12 joystick 0 axes 0 0.5 0 0 0 0 buttons 0x3 pov 90
//   frame 1 window 640 480          the window size in pixels; a replay resizes the window to it
//
// Blank lines and lines starting with '#' are ignored; frames count from 1 and never go back.
// A recording writes only what changed since the frame before.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace voxa {

constexpr int kRecordedJoystickAxes = 6;

struct JoystickInput {
  std::array<float, kRecordedJoystickAxes> axes{};
  uint32_t buttons = 0;
  float pointOfView = -1;
  bool operator==(const JoystickInput&) const = default;
};

// The whole input one frame sees; mouse buttons live in the key table.
struct InputSnapshot {
  std::array<uint8_t, 256> keys{};
  int mouseX = 0, mouseY = 0;
  bool mouseSeen = false;  // a mouse line, or the pointer over the window
  int wheel = 0;
  std::vector<JoystickInput> joysticks;
  int windowWidth = 0, windowHeight = 0;
};

struct InputLine {
  enum class Kind { KeyDown, KeyUp, Mouse, Wheel, Joystick, Window } kind = Kind::KeyDown;
  int frame = 0;
  int key = 0;  // the key, or the joystick's index
  int x = 0, y = 0;
  int buttons = -1;  // mouse buttons; -1 leaves them as they are
  int wheel = 0;
  JoystickInput joystick;
};

// False with a message (no file or line) when the text is not a line of the format.
bool ParseInputLine(const std::string& text, InputLine& line, std::string& error);
void ApplyInputLine(const InputLine& line, InputSnapshot& snapshot);
// The lines that turn `previous` into `current` on frame `frame`, in the text form.
std::vector<std::string> DiffInputSnapshots(const InputSnapshot& previous, const InputSnapshot& current, int frame);

class InputScript {
 public:
  // Reads the whole text; false with "NAME:LINE: message" for the first bad line.
  bool Parse(std::istream& in, const std::string& name, std::string& error);
  bool Load(const std::string& path, std::string& error);
  // The input of frame `frame`: the lines up to it applied to what earlier frames
  // saw; after the last line, every key and button goes up. Frames come in order.
  const InputSnapshot& Play(int frame);
  bool Empty() const { return lines_.empty(); }

 private:
  std::vector<InputLine> lines_;
  size_t next_ = 0;
  bool released_ = false;
  InputSnapshot state_;
};

// Writes what changed since the frame before as lines of the text form.
class InputRecorder {
 public:
  explicit InputRecorder(std::ostream& out) : out_(out) {}
  void Record(const InputSnapshot& snapshot, int frame);

 private:
  std::ostream& out_;
  InputSnapshot previous_;
};

// The platform's side: what its key table, mouse and joysticks hold now, and
// putting a snapshot in their place (the window size and wheel are the owner's).
void CaptureInput(InputSnapshot& snapshot);
void ApplyInput(const InputSnapshot& snapshot);
// With a replay the devices are ignored: no key, mouse or wheel events, no
// joystick polling; the window reports only a quit.
void IgnoreInputDevices(bool ignore);
bool InputDevicesIgnored();

}  // namespace voxa
