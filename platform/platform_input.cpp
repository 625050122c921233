// Keyboard table, key map, the SDL key translation and the joysticks.
#include <SDL.h>

#include <algorithm>

#include "platform/input_script.h"
#include "platform/platform.h"

namespace voxa {

// Indexed by virtual-key code, with the mouse buttons at 123 to 125 in the same table. IsKeyDown
// reads it, CaptureInput copies it out whole and ApplyInput overwrites it whole.
uint8_t KeyStates[256];
// From the character a caller asks about to the code whose state answers; the identity except for
// four characters that stand for the arrow keys.
uint8_t KeyMap[256];

namespace {

// Scripts may ask IsKeyDown before the application builds the map.
const bool keyMapReady = (BuildKeyMap(), true);

}  // namespace

// The identity goes in first because the four arrow entries overwrite part of it. '<' is 60, so
// IsKeyDown('<') reads KeyStates[37], the left arrow, and entry 60 itself can no longer be reached
// through the map.
void BuildKeyMap() {
  for (int i = 0; i < 256; i++) KeyMap[i] = uint8_t(i);
  KeyMap[uint8_t('^')] = vk::Up;
  KeyMap[uint8_t('_')] = vk::Down;
  KeyMap[uint8_t('<')] = vk::Left;
  KeyMap[uint8_t('>')] = vk::Right;
}

// Both tables have 256 entries, so no uint8_t can index outside them. The table's byte is returned
// as it stands.
uint8_t IsKeyDown(uint8_t character) { return KeyStates[KeyMap[character]]; }

// Keys -------------------------------------------------------------------------------

namespace {

uint8_t VirtualKeyFromKeycode(SDL_Keycode key) {
  // SDL names letter keys by their lower-case character, while the table uses upper case: SDLK_b
  // gives 66, 'B'.
  if (key >= SDLK_a && key <= SDLK_z) return uint8_t('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return uint8_t(key);
  // Stops at F11, which gives 122. F12 would give 123, the code of the left mouse button, so it
  // falls through and gets 0.
  if (key >= SDLK_F1 && key <= SDLK_F11) return uint8_t(vk::F1 + (key - SDLK_F1));
  switch (key) {
    case SDLK_BACKSPACE:
      return vk::Back;
    case SDLK_TAB:
      return vk::Tab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return vk::Return;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return vk::Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return vk::Control;
    case SDLK_LALT:
    case SDLK_RALT:
      return vk::Menu;
    case SDLK_PAUSE:
      return vk::Pause;
    case SDLK_CAPSLOCK:
      return vk::Capital;
    case SDLK_ESCAPE:
      return vk::Escape;
    case SDLK_SPACE:
      return vk::Space;
    case SDLK_PAGEUP:
      return vk::Prior;
    case SDLK_PAGEDOWN:
      return vk::Next;
    case SDLK_END:
      return vk::End;
    case SDLK_HOME:
      return vk::Home;
    case SDLK_LEFT:
      return vk::Left;
    case SDLK_UP:
      return vk::Up;
    case SDLK_RIGHT:
      return vk::Right;
    case SDLK_DOWN:
      return vk::Down;
    case SDLK_INSERT:
      return vk::Insert;
    case SDLK_DELETE:
      return vk::Delete;
    // The keypad digits are listed singly because SDL numbers keypad 0 after 9, so one offset from
    // KP_0 would not fit them all.
    case SDLK_KP_0:
      return vk::Numpad0;
    case SDLK_KP_1:
      return vk::Numpad0 + 1;
    case SDLK_KP_2:
      return vk::Numpad0 + 2;
    case SDLK_KP_3:
      return vk::Numpad0 + 3;
    case SDLK_KP_4:
      return vk::Numpad0 + 4;
    case SDLK_KP_5:
      return vk::Numpad0 + 5;
    case SDLK_KP_6:
      return vk::Numpad0 + 6;
    case SDLK_KP_7:
      return vk::Numpad0 + 7;
    case SDLK_KP_8:
      return vk::Numpad0 + 8;
    case SDLK_KP_9:
      return vk::Numpad0 + 9;
    case SDLK_KP_MULTIPLY:
      return vk::Multiply;
    case SDLK_KP_PLUS:
      return vk::Add;
    case SDLK_KP_MINUS:
      return vk::Subtract;
    case SDLK_KP_PERIOD:
      return vk::Decimal;
    case SDLK_KP_DIVIDE:
      return vk::Divide;
    case SDLK_SEMICOLON:
      return 186;
    case SDLK_EQUALS:
      return 187;
    case SDLK_COMMA:
      return 188;
    case SDLK_MINUS:
      return 189;
    case SDLK_PERIOD:
      return 190;
    case SDLK_SLASH:
      return 191;
    case SDLK_BACKQUOTE:
      return 192;
    case SDLK_LEFTBRACKET:
      return 219;
    case SDLK_BACKSLASH:
      return 220;
    case SDLK_RIGHTBRACKET:
      return 221;
    case SDLK_QUOTE:
      return 222;
    default:
      // 0 means no code, and VirtualKeyFromSDL relies on that to try the key's position next.
      return 0;
  }
}

// The key a US layout has at this position, for keys whose symbol on the
// current layout has no code of its own (digits on AZERTY, Cyrillic letters).
SDL_Keycode UsKeycodeAt(SDL_Scancode scancode) {
  // SDL's letter scancodes run in alphabetical order, so an offset is enough. The Cyrillic letter
  // on the US A key has no code of its own; its scancode leads to SDLK_a and so to 65.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return SDLK_a + (scancode - SDL_SCANCODE_A);
  // SDL places the scancode of 0 after that of 9, so the range covers 1 to 9 and 0 has its own
  // case.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return SDLK_1 + (scancode - SDL_SCANCODE_1);
  switch (scancode) {
    case SDL_SCANCODE_0:
      return SDLK_0;
    case SDL_SCANCODE_MINUS:
      return SDLK_MINUS;
    case SDL_SCANCODE_EQUALS:
      return SDLK_EQUALS;
    case SDL_SCANCODE_LEFTBRACKET:
      return SDLK_LEFTBRACKET;
    case SDL_SCANCODE_RIGHTBRACKET:
      return SDLK_RIGHTBRACKET;
    case SDL_SCANCODE_BACKSLASH:
      return SDLK_BACKSLASH;
    case SDL_SCANCODE_SEMICOLON:
      return SDLK_SEMICOLON;
    case SDL_SCANCODE_APOSTROPHE:
      return SDLK_QUOTE;
    case SDL_SCANCODE_GRAVE:
      return SDLK_BACKQUOTE;
    case SDL_SCANCODE_COMMA:
      return SDLK_COMMA;
    case SDL_SCANCODE_PERIOD:
      return SDLK_PERIOD;
    case SDL_SCANCODE_SLASH:
      return SDLK_SLASH;
    default:
      // SDLK_UNKNOWN has no case in VirtualKeyFromKeycode, so such a key ends as 0.
      return SDLK_UNKNOWN;
  }
}

}  // namespace

uint8_t VirtualKeyFromSDL(int32_t keycode, int32_t scancode) {
  // The symbol goes before the position so that letters follow the player's layout: the AZERTY key
  // marked A gives 'A', although a US keyboard has Q there.
  if (uint8_t key = VirtualKeyFromKeycode(keycode)) return key;
  return VirtualKeyFromKeycode(UsKeycodeAt(SDL_Scancode(scancode)));
}

// Joysticks --------------------------------------------------------------------------

AxisCalibration CalibrateAxis(int32_t minimum, int32_t maximum) {
  AxisCalibration calibration;
  if ((minimum != 0 || maximum != 0) && maximum != minimum) {
    calibration.offset = float(minimum);
    // Widened to 64 bits because the difference of two int32_t values can overflow. For 0..65535
    // the scale is 2/65535, which stretches the range over a width of 2.
    calibration.scale = 2.0f / float(int64_t(maximum) - minimum);
  }
  return calibration;
}

float ScaleAxis(uint32_t raw, const AxisCalibration& calibration) {
  // With the 0..65535 calibration, raw 0 gives -1 and the centre 32768 gives about 0.00002. The
  // top, 65535, is first cut to 65520 and gives about 0.9995, so full deflection does not quite
  // reach 1.
  return (float(raw & ~uint32_t(15)) - calibration.offset) * calibration.scale - 1;
}

// SDL's hat value is a set of direction bits and its diagonals are two bits combined, so the whole
// value is compared, not single bits.
float PointOfViewFromHat(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP:
      return 0;
    case SDL_HAT_RIGHTUP:
      return 45;
    case SDL_HAT_RIGHT:
      return 90;
    case SDL_HAT_RIGHTDOWN:
      return 135;
    case SDL_HAT_DOWN:
      return 180;
    case SDL_HAT_LEFTDOWN:
      return 225;
    case SDL_HAT_LEFT:
      return 270;
    case SDL_HAT_LEFTUP:
      return 315;
    default:
      return -1;  // centred, or opposite directions at once
  }
}

namespace {

constexpr int kMaxJoysticks = 16;
constexpr int kAxesRead = 6;  // X, Y, Z, R, U, V

// One slot for a real or a replayed joystick. The getters read only these stored values and never
// the device, so both kinds look the same to callers; a replayed one has a null device.
struct Joystick {
  SDL_Joystick* device = nullptr;
  // The device's own count, which may exceed kAxesRead; whoever indexes axes must check both
  // limits.
  int axisCount = 0;
  AxisCalibration calibration[kAxesRead];
  float axes[kAxesRead] = {};
  // One bit per button, button 0 lowest, so no more than 32 buttons are kept.
  uint32_t buttons = 0;
  float pointOfView = -1;
};

Joystick joysticks[kMaxJoysticks];
// Slots 0 to joystickCount - 1 are in use. CloseJoysticks returns the others to their defaults.
int joystickCount = 0;

bool Detected(int joystick) { return joystick >= 0 && joystick < joystickCount; }

}  // namespace

void CloseJoysticks() {
  for (int i = 0; i < joystickCount; i++) {
    // Replayed joysticks have no device to close, and a handle must not go to SDL once its
    // joystick subsystem has shut down.
    if (joysticks[i].device && SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_JoystickClose(joysticks[i].device);
    // Clears old axes and buttons, so that whoever takes the slot next does not start with them.
    joysticks[i] = Joystick();
  }
  joystickCount = 0;
}

namespace {

// Opens the devices SDL lists beyond those open already, in SDL's order.
void OpenNewJoysticks() {
  // SDL_NumJoysticks is negative on failure; the loop then does not run.
  const int available = std::min(SDL_NumJoysticks(), kMaxJoysticks);
  for (int id = joystickCount; id < available; id++) {
    SDL_Joystick* device = SDL_JoystickOpen(id);
    // Stopping instead of skipping keeps slot numbers equal to SDL's device indices. The next call
    // starts at joystickCount and so tries the same device again.
    if (!device) break;
    Joystick& joystick = joysticks[joystickCount++];
    joystick.device = device;
    joystick.axisCount = std::max(SDL_JoystickNumAxes(device), 0);
    // SDL reports every axis on the signed 16-bit range, read here as 0..65535.
    for (AxisCalibration& calibration : joystick.calibration) calibration = CalibrateAxis(0, 65535);
  }
}

#ifdef __EMSCRIPTEN__
// A browser shows a page a gamepad only once a button on it has been pressed,
// always after the start: gamepads join while the game runs.
constexpr bool kJoysticksJoinLater = true;
#else
constexpr bool kJoysticksJoinLater = false;
#endif

}  // namespace

void DetectJoysticks() {
  // Comes before the checks below, so that the count is 0 even when detection is not allowed.
  CloseJoysticks();
  // Headless runs never start the joystick subsystem.
  if (!SDL_WasInit(SDL_INIT_JOYSTICK) || InputDevicesIgnored()) return;
  // Read explicitly once per idle call; queued axis events would only keep
  // the message loop from going idle.
  SDL_JoystickEventState(SDL_IGNORE);
  OpenNewJoysticks();
}

void PollJoysticks() {
  // Returning here leaves the slots untouched, so values set by ApplyInput last until the next
  // snapshot.
  if (InputDevicesIgnored() || !SDL_WasInit(SDL_INIT_JOYSTICK)) return;
  // SDL lists a browser's gamepad as the page's event arrives, before any update.
  if (kJoysticksJoinLater) OpenNewJoysticks();
  if (joystickCount == 0) return;
  // With joystick events switched off, SDL refreshes the state read below only when asked.
  SDL_JoystickUpdate();
  for (int i = 0; i < joystickCount; i++) {
    Joystick& joystick = joysticks[i];
    // A detached device keeps its slot and its last values, so the numbers of the other joysticks
    // do not shift.
    if (!SDL_JoystickGetAttached(joystick.device)) continue;
    const int axes = std::min(joystick.axisCount, kAxesRead);
    for (int axis = 0; axis < axes; axis++) {
      const int16_t position = SDL_JoystickGetAxis(joystick.device, axis);
      joystick.axes[axis] = ScaleAxis(RawAxisFromSDL(position), joystick.calibration[axis]);
    }
    // Collected from zero on each poll, so a released button loses its bit.
    uint32_t buttons = 0;
    const int buttonCount = std::min(SDL_JoystickNumButtons(joystick.device), 32);
    for (int button = 0; button < buttonCount; button++)
      if (SDL_JoystickGetButton(joystick.device, button)) buttons |= uint32_t(1) << button;
    joystick.buttons = buttons;
    joystick.pointOfView =
        SDL_JoystickNumHats(joystick.device) > 0 ? PointOfViewFromHat(SDL_JoystickGetHat(joystick.device, 0)) : -1;
  }
}

int JoystickCount() { return joystickCount; }

float GetJoystickAxis(int joystick, int axis) {
  if (!Detected(joystick)) return 0;
  const Joystick& record = joysticks[joystick];
  // Both limits count: on a device with 8 axes, axis 6 exists but is not stored. A missing axis
  // reads 0, like a centred one.
  if (axis < 0 || axis >= record.axisCount || axis >= kAxesRead) return 0;
  return record.axes[axis];
}

bool GetJoystickButton(int joystick, int button) {
  if (!Detected(joystick)) return false;
  // Shifting a 32-bit value by 32 or more is undefined, so the mask keeps the shift within 0 to
  // 31.
  return (joysticks[joystick].buttons >> (button & 31)) & 1;
}

float GetJoystickPOV(int joystick) {
  if (!Detected(joystick)) return -1;
  return joysticks[joystick].pointOfView;
}

// Recorded input -----------------------------------------------------------------------

void CaptureInput(InputSnapshot& snapshot) {
  std::copy(std::begin(KeyStates), std::end(KeyStates), snapshot.keys.begin());
  GetMousePos(snapshot.mouseX, snapshot.mouseY);
  snapshot.mouseSeen = MousePositionKnown();
  // Resized each time, so a reused snapshot holds no joysticks from an earlier capture.
  snapshot.joysticks.resize(size_t(joystickCount));
  for (int i = 0; i < joystickCount; i++) {
    JoystickInput& joystick = snapshot.joysticks[size_t(i)];
    // Read through the getter, which supplies 0 for axes the device lacks.
    for (int axis = 0; axis < kRecordedJoystickAxes; axis++) joystick.axes[size_t(axis)] = GetJoystickAxis(i, axis);
    joystick.buttons = joysticks[i].buttons;
    joystick.pointOfView = joysticks[i].pointOfView;
  }
}

// The counterpart of CaptureInput: afterwards IsKeyDown and the joystick getters answer from the
// snapshot.
void ApplyInput(const InputSnapshot& snapshot) {
  std::copy(snapshot.keys.begin(), snapshot.keys.end(), std::begin(KeyStates));
  // An unseen pointer has no meaningful position, and placing it would make it count as seen.
  if (snapshot.mouseSeen) SetMousePos(snapshot.mouseX, snapshot.mouseY);
  // Only replayed joysticks remain once the devices are ignored; none has a device.
  CloseJoysticks();
  // Capped because joysticks is a fixed array.
  joystickCount = int(std::min<size_t>(snapshot.joysticks.size(), kMaxJoysticks));
  for (int i = 0; i < joystickCount; i++) {
    const JoystickInput& input = snapshot.joysticks[size_t(i)];
    Joystick& joystick = joysticks[i];
    // The snapshot carries no axis count. Claiming all of them is harmless, since axes the device
    // lacked were recorded as 0.
    joystick.axisCount = kAxesRead;
    // Recorded values are already scaled to -1..1, so no calibration is applied.
    std::copy(input.axes.begin(), input.axes.end(), joystick.axes);
    joystick.buttons = input.buttons;
    joystick.pointOfView = input.pointOfView;
  }
}

}  // namespace voxa
