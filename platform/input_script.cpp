/*
 * Turns text lines such as 'frame 12 key down 0x41' into input snapshots, and snapshots back into
 * lines. Parsing cuts a line into words and lets one function per kind of event fill an InputLine;
 * InputScript keeps the lines in frame order. Play then applies them to one snapshot that lives
 * from call to call, so a key stays down until a later line lifts it or the script ends.
 * InputRecorder goes the other way and writes the differences between successive snapshots in the
 * same grammar.
 */
#include "platform/input_script.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace voxa {

namespace {

constexpr int kMaxRecordedJoysticks = 16;
constexpr int kMouseButtonLeft = 1, kMouseButtonRight = 2, kMouseButtonMiddle = 4;

bool IsMouseButtonKey(int key) { return key == vk::MouseLeft || key == vk::MouseMiddle || key == vk::MouseRight; }

// A token read as a whole number in [minimum, maximum]: decimal, or hex with 0x.
bool ReadInteger(const std::string& token, long long minimum, long long maximum, long long& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(token.c_str(), &end, 0);
  // A tail as in '12x' stops strtoll before the terminating zero. An overflowing number comes back
  // clamped, so errno is checked too; it is cleared first because strtoll does not reset it.
  return *end == 0 && errno == 0 && value >= minimum && value <= maximum;
}

bool ReadFloat(const std::string& token, float& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  value = std::strtof(token.c_str(), &end);
  // Refuses 'nan' and 'inf', which strtof accepts, and numbers too large for a float, which it
  // turns into infinity.
  return *end == 0 && std::isfinite(value);
}

// Words of one line, split at white space. Past the end Peek and Take give an empty string, which
// the number readers and word comparisons refuse, so a missing word needs no check of its own.
// empty_ is a member because Peek returns a reference.
class Tokens {
 public:
  explicit Tokens(const std::string& text) {
    std::istringstream in(text);
    for (std::string token; in >> token;) tokens_.push_back(token);
  }
  bool Done() const { return next_ >= tokens_.size(); }
  const std::string& Peek() const { return Done() ? empty_ : tokens_[next_]; }
  std::string Take() { return Done() ? empty_ : tokens_[next_++]; }

 private:
  std::vector<std::string> tokens_;
  size_t next_ = 0;
  std::string empty_;
};

bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool ParseInteger(Tokens& tokens, const char* what, long long minimum, long long maximum, long long& value,
                  std::string& error) {
  const std::string token = tokens.Take();
  if (ReadInteger(token, minimum, maximum, value)) return true;
  return Fail(error, std::string(what) + " must be a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + (token.empty() ? ", not missing" : ", not '" + token + "'"));
}

bool ParseKey(Tokens& tokens, InputLine& line, std::string& error) {
  const std::string direction = tokens.Take();
  if (direction != "down" && direction != "up") return Fail(error, "key needs 'down' or 'up' and a key code");
  line.kind = direction == "down" ? InputLine::Kind::KeyDown : InputLine::Kind::KeyUp;
  long long key = 0;
  if (!ParseInteger(tokens, "a key code", 1, 255, key, error)) return false;
  line.key = int(key);
  return true;
}

bool ParseMouse(Tokens& tokens, InputLine& line, std::string& error) {
  line.kind = InputLine::Kind::Mouse;
  // -1 stands for a line without 'buttons'; ApplyInputLine then moves the mouse and leaves its
  // buttons as they are.
  long long x = 0, y = 0, buttons = -1;
  if (!ParseInteger(tokens, "the mouse x", 0, 65535, x, error)) return false;
  if (!ParseInteger(tokens, "the mouse y", 0, 65535, y, error)) return false;
  if (tokens.Peek() == "buttons") {
    tokens.Take();
    if (!ParseInteger(tokens, "the mouse buttons", 0, 7, buttons, error)) return false;
  }
  line.x = int(x);
  line.y = int(y);
  line.buttons = int(buttons);
  return true;
}

bool ParseJoystick(Tokens& tokens, InputLine& line, std::string& error) {
  line.kind = InputLine::Kind::Joystick;
  long long index = 0, buttons = 0;
  if (!ParseInteger(tokens, "the joystick", 0, kMaxRecordedJoysticks - 1, index, error)) return false;
  line.key = int(index);
  if (tokens.Take() != "axes") return Fail(error, "joystick needs 'axes', then up to 6 numbers");
  int axis = 0;
  // A word is taken only after it has read as a number, so 'buttons' ends the loop and is still
  // there for the next check. With 'axes 0.5 -1 buttons' the first two axes are set and the rest
  // keep their defaults; a number beyond the last axis fails that check.
  for (float value = 0; axis < kRecordedJoystickAxes && ReadFloat(tokens.Peek(), value); axis++, tokens.Take())
    line.joystick.axes[size_t(axis)] = value;
  if (tokens.Take() != "buttons") return Fail(error, "joystick needs 'buttons' after at most 6 axes");
  if (!ParseInteger(tokens, "the joystick buttons", 0, 0xFFFFFFFFLL, buttons, error)) return false;
  line.joystick.buttons = uint32_t(buttons);
  if (tokens.Take() != "pov") return Fail(error, "joystick needs 'pov' after its buttons");
  const std::string pov = tokens.Take();
  float degrees = 0;
  if (!ReadFloat(pov, degrees) || !(degrees == -1 || (degrees >= 0 && degrees < 360)))
    return Fail(error, "the point of view must be -1 or degrees from 0 to below 360, not '" + pov + "'");
  line.joystick.pointOfView = degrees;
  return true;
}

bool ParseWheel(Tokens& tokens, InputLine& line, std::string& error) {
  line.kind = InputLine::Kind::Wheel;
  long long notches = 0;
  if (!ParseInteger(tokens, "the wheel", -273, 273, notches, error)) return false;
  line.wheel = int(notches);
  return true;
}

bool ParseWindow(Tokens& tokens, InputLine& line, std::string& error) {
  line.kind = InputLine::Kind::Window;
  long long width = 0, height = 0;
  if (!ParseInteger(tokens, "the window width", 1, 16384, width, error)) return false;
  if (!ParseInteger(tokens, "the window height", 1, 16384, height, error)) return false;
  line.x = int(width);
  line.y = int(height);
  return true;
}

// Mouse buttons are among the keys, so they are released too. Mouse position, joystick axes and
// points of view, and the window size stay.
void ReleaseEverything(InputSnapshot& snapshot) {
  snapshot.keys.fill(0);
  for (JoystickInput& joystick : snapshot.joysticks) joystick.buttons = 0;
}

int MouseButtons(const InputSnapshot& snapshot) {
  return (snapshot.keys[vk::MouseLeft] ? kMouseButtonLeft : 0) |
         (snapshot.keys[vk::MouseRight] ? kMouseButtonRight : 0) |
         (snapshot.keys[vk::MouseMiddle] ? kMouseButtonMiddle : 0);
}

// Cuts the result at 63 characters, so callers format short pieces and join them as strings.
std::string Format(const char* format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string JoystickText(const JoystickInput& joystick) {
  std::string text = "axes";
  // Nine significant digits bring a finite float back unchanged when ParseJoystick reads it.
  for (float axis : joystick.axes) text += Format(" %.9g", double(axis));
  return text + Format(" buttons 0x%X pov %.9g", unsigned(joystick.buttons), double(joystick.pointOfView));
}

}  // namespace

bool ParseInputLine(const std::string& text, InputLine& line, std::string& error) {
  line = InputLine();
  Tokens tokens(text);
  long long frame = 0;
  if (tokens.Take() != "frame") return Fail(error, "a line starts with 'frame' and the frame number");
  if (!ParseInteger(tokens, "the frame", 1, 1000000000, frame, error)) return false;
  line.frame = int(frame);
  const std::string what = tokens.Take();
  bool parsed = false;
  if (what == "key")
    parsed = ParseKey(tokens, line, error);
  else if (what == "mouse")
    parsed = ParseMouse(tokens, line, error);
  else if (what == "wheel")
    parsed = ParseWheel(tokens, line, error);
  else if (what == "joystick")
    parsed = ParseJoystick(tokens, line, error);
  else if (what == "window")
    parsed = ParseWindow(tokens, line, error);
  else
    return Fail(error, "expected key, mouse, wheel, joystick or window after the frame, not '" + what + "'");
  if (parsed && !tokens.Done()) return Fail(error, "unexpected '" + tokens.Peek() + "' at the end");
  return parsed;
}

// Uses line.key as an index unchecked: it relies on the ranges the parsers enforce, 1 to 255 for a
// key and 0 to 15 for a joystick.
void ApplyInputLine(const InputLine& line, InputSnapshot& snapshot) {
  switch (line.kind) {
    case InputLine::Kind::KeyDown:
    case InputLine::Kind::KeyUp:
      snapshot.keys[size_t(line.key)] = line.kind == InputLine::Kind::KeyDown ? 1 : 0;
      break;
    case InputLine::Kind::Mouse:
      snapshot.mouseX = line.x;
      snapshot.mouseY = line.y;
      snapshot.mouseSeen = true;
      if (line.buttons < 0) break;
      snapshot.keys[vk::MouseLeft] = (line.buttons & kMouseButtonLeft) ? 1 : 0;
      snapshot.keys[vk::MouseRight] = (line.buttons & kMouseButtonRight) ? 1 : 0;
      snapshot.keys[vk::MouseMiddle] = (line.buttons & kMouseButtonMiddle) ? 1 : 0;
      break;
    case InputLine::Kind::Wheel:
      snapshot.wheel = line.wheel;
      break;
    case InputLine::Kind::Joystick:
      // Joystick 3 on an empty list makes four entries, the first three with default values.
      if (snapshot.joysticks.size() <= size_t(line.key)) snapshot.joysticks.resize(size_t(line.key) + 1);
      snapshot.joysticks[size_t(line.key)] = line.joystick;
      break;
    case InputLine::Kind::Window:
      snapshot.windowWidth = line.x;
      snapshot.windowHeight = line.y;
      break;
  }
}

std::vector<std::string> DiffInputSnapshots(const InputSnapshot& previous, const InputSnapshot& current, int frame) {
  const std::string prefix = "frame " + std::to_string(frame) + " ";
  std::vector<std::string> lines;
  if (current.windowWidth != previous.windowWidth || current.windowHeight != previous.windowHeight)
    lines.push_back(prefix + Format("window %d %d", current.windowWidth, current.windowHeight));
  for (int key = 1; key < 256; key++) {
    const bool down = current.keys[size_t(key)] != 0;
    // Mouse buttons go into the mouse line below, so they get no key line.
    if (IsMouseButtonKey(key) || down == (previous.keys[size_t(key)] != 0)) continue;
    lines.push_back(prefix + Format(down ? "key down 0x%02X" : "key up 0x%02X", key));
  }
  // The first sighting counts as a move even when the coordinates equal the previous ones.
  const bool moved = current.mouseSeen &&
                     (!previous.mouseSeen || current.mouseX != previous.mouseX || current.mouseY != previous.mouseY);
  if (moved || MouseButtons(current) != MouseButtons(previous))
    lines.push_back(prefix + Format("mouse %d %d buttons %d", current.mouseX, current.mouseY, MouseButtons(current)));
  // The wheel is an amount for one frame, as Play clears it on each call, so the same turn in two
  // successive frames gives two lines.
  if (current.wheel != 0) lines.push_back(prefix + Format("wheel %d", current.wheel));
  for (size_t index = 0; index < current.joysticks.size(); index++) {
    const JoystickInput& joystick = current.joysticks[index];
    if (index < previous.joysticks.size() && previous.joysticks[index] == joystick) continue;
    lines.push_back(prefix + Format("joystick %d ", int(index)) + JoystickText(joystick));
  }
  return lines;
}

bool InputScript::Parse(std::istream& in, const std::string& name, std::string& error) {
  *this = InputScript();
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    number++;
    // Load opens the file in binary mode, so a line may end in a carriage return; counting it as
    // blank lets the empty lines of such files pass.
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos || text[start] == '#') continue;
    InputLine line;
    std::string message;
    if (!ParseInputLine(text, line, message)) {
      error = name + ":" + std::to_string(number) + ": " + message;
      return false;
    }
    // Play stops at the first line of a later frame, so a line out of order would be applied late.
    // Lines of the same frame are accepted and take effect in file order.
    if (!lines_.empty() && line.frame < lines_.back().frame) {
      error = name + ":" + std::to_string(number) + ": frame " + std::to_string(line.frame) + " comes after frame " +
              std::to_string(lines_.back().frame);
      return false;
    }
    lines_.push_back(line);
  }
  return true;
}

bool InputScript::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the input file \"" + path + "\"";
    return false;
  }
  return Parse(in, path, error);
}

// next_ only moves forward, so a smaller frame than before adds no events. Skipped frames are
// caught up: Play(5) after Play(2) applies the lines of frames 3, 4 and 5. The result refers to
// state_, which the next call changes.
const InputSnapshot& InputScript::Play(int frame) {
  state_.wheel = 0;
  while (next_ < lines_.size() && lines_[next_].frame <= frame) ApplyInputLine(lines_[next_++], state_);
  // With the last line at frame 10, Play(10) applies it and Play(11) releases everything, so a key
  // pressed by that line is still held during frame 10. An empty script releases on its first
  // call.
  const bool ended = next_ == lines_.size() && (lines_.empty() || frame > lines_.back().frame);
  if (ended && !released_) {
    ReleaseEverything(state_);
    released_ = true;
  }
  return state_;
}

// A snapshot equal to the one before, with the wheel at rest, writes nothing. Frames have to be 1
// or more and must not decrease between calls, or InputScript::Parse refuses the recording.
void InputRecorder::Record(const InputSnapshot& snapshot, int frame) {
  for (const std::string& line : DiffInputSnapshots(previous_, snapshot, frame)) out_ << line << '\n';
  previous_ = snapshot;
}

}  // namespace voxa
