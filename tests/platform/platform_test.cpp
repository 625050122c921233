/*
 * Checks the platform layer from both ends of the input path: SDL events go through
 * TranslateSDLEvent into PlatformEvent values, and HandlePlatformEvent turns those into key
 * states, mouse position, wheel notches or a pending quit. Most input tests build one half of that
 * path by hand, and the headless window test pushes real SDL events through the message loop to
 * join the halves. Key states, the mode-switching flag and the window's owner are shared by the
 * whole process, so the fixture sets them before each test and clears them afterwards. The
 * remaining tests cover joystick scaling, the virtual and real clocks, signals, locks and GL
 * function lookup.
 */
#include "platform/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/application.h"
#include "core/project_reader.h"
#include "tests/support/application.h"

namespace voxa {
namespace {

using Kind = PlatformEvent::Kind;

using testing::NewApplication;

PlatformEvent Event(Kind kind, uint8_t key = 0) {
  // Only the kind and key are given here; tests of the wheel or the mouse fill in wheelDelta, x
  // and y on the returned event.
  PlatformEvent event{kind};
  event.key = key;
  return event;
}

// Runs the message loop with an idle routine that stops at once; reports whether
// the idle routine ran, which it does not when a quit was waiting.
bool IdleRanBeforeQuit() {
  int idleCalls = 0;
  // A waiting quit ends the loop before its first idle call and is used up by it, so calling this
  // helper twice after one quit gives false, then true.
  RunMessageLoop([&] {
    idleCalls++;
    return false;
  });
  return idleCalls > 0;
}

// Drives HandlePlatformEvent without a window or SDL. Each test gets a fresh application whose
// fields are wired to the window procedure.
class WindowProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    // IsKeyDown looks characters up through KeyMap, so the map must exist before a test asks for a
    // key.
    BuildKeyMap();
    std::memset(KeyStates, 0, sizeof KeyStates);
    // A flag left true would make the window procedure ignore Kind::Quit, and the closing test
    // would then see no quit.
    ModeSwitching = false;
    application = NewApplication();
    ASSERT_NE(application, nullptr);
    // The window procedure gets pointers into the application, not copies: tests change
    // EscapeToQuit later without calling this again, and wheel events write straight into
    // MouseWheelDelta.
    SetWindowOwner({.escapeToQuit = &application->EscapeToQuit, .mouseWheelDelta = &application->MouseWheelDelta});
  }
  void TearDown() override {
    ModeSwitching = false;
    // Drops the pointers while the application is still alive; the fixture destroys it only after
    // TearDown has returned.
    SetWindowOwner({});
    IdleRanBeforeQuit();  // consumes a quit a failed test left behind
    std::memset(KeyStates, 0, sizeof KeyStates);
  }

  std::unique_ptr<TKApplication> application;
};

// KeyStates is indexed by virtual key code and IsKeyDown by character; for a capital letter the
// two are the same number, so both views can be compared directly.
TEST_F(WindowProcedure, KeyDownAndUpSetAndClearTheKeyState) {
  HandlePlatformEvent(Event(Kind::KeyDown, 'A'));
  EXPECT_EQ(KeyStates['A'], 1);
  EXPECT_EQ(IsKeyDown('A'), 1);
  EXPECT_EQ(IsKeyDown('B'), 0);
  HandlePlatformEvent(Event(Kind::KeyUp, 'A'));
  EXPECT_EQ(IsKeyDown('A'), 0);
  EXPECT_TRUE(IdleRanBeforeQuit());
}

TEST_F(WindowProcedure, ReleasingEscapeQuitsOnlyWithEscapeToQuit) {
  application->EscapeToQuit = 0;
  HandlePlatformEvent(Event(Kind::KeyDown, vk::Escape));
  HandlePlatformEvent(Event(Kind::KeyUp, vk::Escape));
  EXPECT_EQ(KeyStates[vk::Escape], 0);
  EXPECT_TRUE(IdleRanBeforeQuit());

  // The handler reads the new value through the pointer set in SetUp. Quitting on the release
  // rather than the press means the key state is already back to 0 when the loop ends.
  application->EscapeToQuit = 255;
  HandlePlatformEvent(Event(Kind::KeyDown, vk::Escape));
  EXPECT_TRUE(IdleRanBeforeQuit()) << "pressing alone must not quit";
  HandlePlatformEvent(Event(Kind::KeyUp, vk::Escape));
  EXPECT_EQ(KeyStates[vk::Escape], 0);
  EXPECT_FALSE(IdleRanBeforeQuit());
  // The quit was consumed by the loop it ended.
  EXPECT_TRUE(IdleRanBeforeQuit());
}

TEST_F(WindowProcedure, ClosingTheWindowQuitsUnlessTheModeIsSwitching) {
  // While the flag is set the close event is dropped, not postponed: the idle routine runs now,
  // and the quit seen below comes from the second event.
  ModeSwitching = true;
  HandlePlatformEvent(Event(Kind::Quit));
  EXPECT_TRUE(IdleRanBeforeQuit());
  ModeSwitching = false;
  HandlePlatformEvent(Event(Kind::Quit));
  EXPECT_FALSE(IdleRanBeforeQuit());
}

// One notch is 120 units and the division truncates: 239 / 120 gives 1, and -119 / 120 gives 0
// where rounding down would give -1.
TEST_F(WindowProcedure, WheelDeltaIsWholeNotchesTruncatedTowardZero) {
  const struct { int delta, notches; } cases[] = {{-240, -2}, {60, 0}, {120, 1}, {239, 1}, {-119, 0}, {-360, -3}};
  for (const auto& c : cases) {
    // No case expects 99, so a result of 0 proves that the handler stored a zero. It also shows
    // that the value is replaced, not added to.
    application->MouseWheelDelta = 99;
    PlatformEvent event = Event(Kind::Wheel);
    event.wheelDelta = c.delta;
    HandlePlatformEvent(event);
    EXPECT_EQ(application->MouseWheelDelta, c.notches) << c.delta;
  }
}

TEST_F(WindowProcedure, MouseButtonsAreKeysSelectedByBraceAndBar) {
  const struct {
    uint8_t button;
    char character;
  } buttons[] = {{vk::MouseLeft, '{'}, {vk::MouseMiddle, '|'}, {vk::MouseRight, '}'}};
  // Each button is pressed alone and released before the next, so the inner loop can demand that
  // exactly one of the three characters reads as down.
  for (const auto& b : buttons) {
    HandlePlatformEvent(Event(Kind::ButtonDown, b.button));
    for (const auto& other : buttons)
      EXPECT_EQ(IsKeyDown(other.character), other.button == b.button ? 1 : 0) << b.character << other.character;
    HandlePlatformEvent(Event(Kind::ButtonUp, b.button));
    EXPECT_EQ(IsKeyDown(b.character), 0) << b.character;
  }
}

TEST_F(WindowProcedure, KeyMapSendsCaretAndFriendsToTheArrows) {
  const struct {
    char character;
    uint8_t key;
  } cases[] = {{'^', vk::Up}, {'_', vk::Down}, {'<', vk::Left},  {'>', vk::Right},
               {'A', 'A'},    {'7', '7'},      {' ', vk::Space}, {'\r', vk::Return}};
  // Checks the table entry first and then the whole route: the event carries the virtual key, the
  // query the character. For '^' the event sets KeyStates[vk::Up], and IsKeyDown('^') finds it
  // through KeyMap.
  for (const auto& c : cases) {
    EXPECT_EQ(KeyMap[uint8_t(c.character)], c.key) << c.character;
    HandlePlatformEvent(Event(Kind::KeyDown, c.key));
    EXPECT_EQ(IsKeyDown(uint8_t(c.character)), 1) << c.character;
    HandlePlatformEvent(Event(Kind::KeyUp, c.key));
  }
}

TEST_F(WindowProcedure, MousePositionWithoutAWindowIsTheLastReportedOne) {
  PlatformEvent move = Event(Kind::MouseMove);
  move.x = 31;
  move.y = 17;
  HandlePlatformEvent(move);
  // Starting values that differ from the expected ones, so a GetMousePos that wrote nothing would
  // fail.
  int x = -1, y = -1;
  GetMousePos(x, y);
  EXPECT_EQ(x, 31);
  EXPECT_EQ(y, 17);

  // The odd width shows the rounding: 641 / 2 is 320 in whole pixels. CenterMouse must also move
  // the remembered position, since without a window that is what GetMousePos reports.
  application->ScreenWidth = 641;
  application->ScreenHeight = 480;
  application->MousePosition = Vector3{0.5f, -0.5f, 0.25f};
  application->CenterMouse();
  GetMousePos(x, y);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 240);
  EXPECT_EQ(application->MousePosition.x, 0);
  EXPECT_EQ(application->MousePosition.y, 0);
  // Centring resets the two screen axes only; z keeps its value.
  EXPECT_EQ(application->MousePosition.z, 0.25f);
}

TEST(PlatformKeys, SdlKeysTranslateToVirtualKeyCodes) {
  // F12 and above would land on the mouse buttons' codes, so they have none.
  const struct {
    SDL_Keycode sdl;
    int key;
  } cases[] = {
      {SDLK_a, 'A'},
      {SDLK_m, 'M'},
      {SDLK_z, 'Z'},
      {SDLK_0, '0'},
      {SDLK_9, '9'},
      {SDLK_LEFT, 37},
      {SDLK_UP, 38},
      {SDLK_RIGHT, 39},
      {SDLK_DOWN, 40},
      {SDLK_ESCAPE, 27},
      {SDLK_RETURN, 13},
      {SDLK_KP_ENTER, 13},
      {SDLK_SPACE, 32},
      {SDLK_TAB, 9},
      {SDLK_BACKSPACE, 8},
      {SDLK_LSHIFT, 16},
      {SDLK_RSHIFT, 16},
      {SDLK_LCTRL, 17},
      {SDLK_RCTRL, 17},
      {SDLK_LALT, 18},
      {SDLK_PAUSE, 19},
      {SDLK_CAPSLOCK, 20},
      {SDLK_PAGEUP, 33},
      {SDLK_PAGEDOWN, 34},
      {SDLK_END, 35},
      {SDLK_HOME, 36},
      {SDLK_INSERT, 45},
      {SDLK_DELETE, 46},
      {SDLK_KP_0, 96},
      {SDLK_KP_1, 97},
      {SDLK_KP_9, 105},
      {SDLK_KP_MULTIPLY, 106},
      {SDLK_KP_PLUS, 107},
      {SDLK_KP_MINUS, 109},
      {SDLK_KP_PERIOD, 110},
      {SDLK_KP_DIVIDE, 111},
      {SDLK_F1, 112},
      {SDLK_F10, 121},
      {SDLK_F11, 122},
      {SDLK_SEMICOLON, 186},
      {SDLK_EQUALS, 187},
      {SDLK_COMMA, 188},
      {SDLK_MINUS, 189},
      {SDLK_PERIOD, 190},
      {SDLK_SLASH, 191},
      {SDLK_BACKQUOTE, 192},
      {SDLK_LEFTBRACKET, 219},
      {SDLK_BACKSLASH, 220},
      {SDLK_RIGHTBRACKET, 221},
      {SDLK_QUOTE, 222},
      {SDLK_F12, 0},
      {SDLK_F13, 0},
      {SDLK_LGUI, 0},
      {SDLK_UNKNOWN, 0},
  };
  // No scancode is passed, so the symbol alone decides. Left and right Shift, and left and right
  // Ctrl, share one code each, as do Return and the keypad's Enter.
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromSDL(c.sdl), c.key) << SDL_GetKeyName(c.sdl);
}

// The second argument is the physical key, consulted only when the symbol has no code of its own.
TEST(PlatformKeys, SymbolsOfOtherLayoutsFallBackToTheKeyPosition) {
  // AZERTY: the key that types q sits where US has a; its symbol wins.
  EXPECT_EQ(VirtualKeyFromSDL(SDLK_q, SDL_SCANCODE_A), 'Q');
  // AZERTY digit row types "&" on the 1 key; Cyrillic letters have no code.
  EXPECT_EQ(VirtualKeyFromSDL(SDLK_AMPERSAND, SDL_SCANCODE_1), '1');
  // SDL key codes of printable keys are Unicode values: 0x444 is a Cyrillic letter on the key
  // where US has A, and 0xdf is the German sharp s on the key where US has minus.
  EXPECT_EQ(VirtualKeyFromSDL(0x444, SDL_SCANCODE_A), 'A');
  EXPECT_EQ(VirtualKeyFromSDL(0xdf, SDL_SCANCODE_MINUS), 189);
  // The fallback keeps the rule for F12: its position gives no code either, so the result is 0.
  EXPECT_EQ(VirtualKeyFromSDL(0x444, SDL_SCANCODE_F12), 0);
}

// Builds a keyboard event as SDL would send it. The scancode is derived from the symbol so that
// both agree, and the window id stays unset for callers that push the event into SDL's queue.
SDL_Event KeyEvent(Uint32 type, SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.sym = sym;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  event.key.keysym.mod = mod;
  event.key.repeat = repeat;
  return event;
}

// Alt with a key belongs to the system, as does F10, so those presses are withheld. Alt together
// with Ctrl is let through, since many layouts type characters that way. Releases pass whatever
// the modifiers are; otherwise a key held before Alt went down would stay set in KeyStates for
// good.
TEST(PlatformEvents, SystemKeysArePressedOutsideTheGame) {
  const struct {
    SDL_Event event;
    bool seen;
    Kind kind;
    uint8_t key;
  } cases[] = {
      {KeyEvent(SDL_KEYDOWN, SDLK_x), true, Kind::KeyDown, 'X'},
      {KeyEvent(SDL_KEYDOWN, SDLK_x, KMOD_NONE, 1), true, Kind::KeyDown, 'X'},  // repeat
      {KeyEvent(SDL_KEYDOWN, SDLK_x, KMOD_LALT), false, Kind::KeyDown, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_LALT, KMOD_LALT), false, Kind::KeyDown, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_F10), false, Kind::KeyDown, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_x, KMOD_LALT | KMOD_LCTRL), true, Kind::KeyDown, 'X'},
      {KeyEvent(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT), true, Kind::KeyDown, vk::Shift},
      // A key held before Alt must still come up.
      {KeyEvent(SDL_KEYUP, SDLK_x, KMOD_RALT), true, Kind::KeyUp, 'X'},
      {KeyEvent(SDL_KEYUP, SDLK_F10), true, Kind::KeyUp, 121},
      {KeyEvent(SDL_KEYDOWN, SDLK_F12), false, Kind::KeyDown, 0},
      // Alt+Enter toggles full screen, once per press; the game sees no Enter.
      {KeyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT), true, Kind::ToggleFullscreen, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_KP_ENTER, KMOD_RALT), true, Kind::ToggleFullscreen, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT, 1), false, Kind::KeyDown, 0},
      {KeyEvent(SDL_KEYDOWN, SDLK_RETURN), true, Kind::KeyDown, vk::Return},
      {KeyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT | KMOD_LCTRL), true, Kind::KeyDown, vk::Return},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    // No case here expects Quit, so a translation that returned true without setting the kind
    // would be caught.
    PlatformEvent out{Kind::Quit};
    ASSERT_EQ(TranslateSDLEvent(cases[i].event, out), cases[i].seen) << "case " << i;
    // For a withheld event only the return value counts; the kind and key columns are not
    // compared.
    if (!cases[i].seen) continue;
    EXPECT_EQ(out.kind, cases[i].kind) << "case " << i;
    EXPECT_EQ(out.key, cases[i].key) << "case " << i;
  }
}

// The delta is preciseY times 120, negated when the direction is flipped. 1000 notches would be
// 120000, which is limited to 32767, the largest signed 16-bit value.
TEST(PlatformEvents, WheelNotchesBecomeUnitsOf120) {
  const struct {
    float preciseY;
    Uint32 direction;
    int delta;
  } cases[] = {{1, SDL_MOUSEWHEEL_NORMAL, 120},
               {-2, SDL_MOUSEWHEEL_NORMAL, -240},
               {0.5f, SDL_MOUSEWHEEL_NORMAL, 60},
               {1, SDL_MOUSEWHEEL_FLIPPED, -120},
               {1000, SDL_MOUSEWHEEL_NORMAL, 32767}};
  for (const auto& c : cases) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.preciseY = c.preciseY;
    // SDL also reports whole notches. For 0.5 this is 0, so the expected delta of 60 can only come
    // from preciseY.
    event.wheel.y = int(c.preciseY);
    event.wheel.direction = c.direction;
    PlatformEvent out{Kind::Quit};
    ASSERT_TRUE(TranslateSDLEvent(event, out)) << c.preciseY;
    EXPECT_EQ(out.kind, Kind::Wheel);
    EXPECT_EQ(out.wheelDelta, c.delta) << c.preciseY;
  }
  // A purely sideways scroll is no wheel message of the game's.
  SDL_Event sideways{};
  sideways.type = SDL_MOUSEWHEEL;
  sideways.wheel.x = 1;
  sideways.wheel.preciseX = 1;
  PlatformEvent out{Kind::Quit};
  EXPECT_FALSE(TranslateSDLEvent(sideways, out));
}

TEST(PlatformEvents, MouseButtonsWindowCloseAndOthers) {
  const struct {
    Uint8 button;
    bool seen;
    uint8_t key;
  } buttons[] = {{SDL_BUTTON_LEFT, true, vk::MouseLeft},
                 {SDL_BUTTON_MIDDLE, true, vk::MouseMiddle},
                 {SDL_BUTTON_RIGHT, true, vk::MouseRight},
                 {SDL_BUTTON_X1, false, 0}};
  for (const auto& b : buttons) {
    // A button must translate the same way in both directions, or a press could be recorded that
    // no release clears.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event event{};
      event.type = type;
      event.button.button = b.button;
      PlatformEvent out{Kind::Quit};
      ASSERT_EQ(TranslateSDLEvent(event, out), b.seen) << int(b.button);
      if (!b.seen) continue;
      EXPECT_EQ(out.kind, type == SDL_MOUSEBUTTONDOWN ? Kind::ButtonDown : Kind::ButtonUp);
      EXPECT_EQ(out.key, b.key);
    }
  }

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  // Starts as something other than Quit, which is the kind expected from the close event.
  PlatformEvent out{Kind::KeyDown};
  ASSERT_TRUE(TranslateSDLEvent(close, out));
  EXPECT_EQ(out.kind, Kind::Quit);
  // The same event with another window event id: it is the id, not the SDL event type, that makes
  // it a quit.
  close.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_FALSE(TranslateSDLEvent(close, out));

  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 12;
  motion.motion.y = 34;
  ASSERT_TRUE(TranslateSDLEvent(motion, out));
  EXPECT_EQ(out.kind, Kind::MouseMove);
  EXPECT_EQ(out.x, 12);
  EXPECT_EQ(out.y, 34);
}

TEST(PlatformEvents, WindowAndSoundDeviceEventsAndWhichOfThemAReplayIgnores) {
  // data1 and data2 are the new width and height for a size change; the other window events leave
  // them at 0.
  auto windowEvent = [](SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = Uint8(id);
    event.window.data1 = data1;
    event.window.data2 = data2;
    return event;
  };
  // iscapture tells recording devices from playback devices. Only playback devices matter here, so
  // removing a microphone gives no event.
  auto soundEvent = [](Uint32 type, Uint32 which, Uint8 capture) {
    SDL_Event event{};
    event.type = type;
    event.adevice.which = which;
    event.adevice.iscapture = capture;
    return event;
  };
  const struct {
    SDL_Event event;
    bool seen;
    Kind kind;
    bool playerInput;
  } cases[] = {
      {windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 200), true, Kind::Resized, true},
      // SDL follows every resize with a size change: one is enough.
      {windowEvent(SDL_WINDOWEVENT_RESIZED, 320, 200), false, Kind::Quit, false},
      {windowEvent(SDL_WINDOWEVENT_MINIMIZED), true, Kind::Minimized, false},
      {windowEvent(SDL_WINDOWEVENT_RESTORED), true, Kind::Restored, false},
      {windowEvent(SDL_WINDOWEVENT_MAXIMIZED), true, Kind::Restored, false},
      {windowEvent(SDL_WINDOWEVENT_CLOSE), true, Kind::Quit, false},
      {soundEvent(SDL_AUDIODEVICEREMOVED, 3, 0), true, Kind::SoundDeviceRemoved, false},
      {soundEvent(SDL_AUDIODEVICEADDED, 0, 0), true, Kind::SoundDeviceAdded, false},
      {soundEvent(SDL_AUDIODEVICEREMOVED, 3, 1), false, Kind::Quit, false},  // a microphone
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    // KeyDown is expected by none of the cases, while Quit is, so an untouched kind cannot pass as
    // a right answer.
    PlatformEvent out{Kind::KeyDown};
    ASSERT_EQ(TranslateSDLEvent(cases[i].event, out), cases[i].seen) << "case " << i;
    if (!cases[i].seen) continue;
    EXPECT_EQ(out.kind, cases[i].kind) << "case " << i;
    // A replay supplies the player's input itself and must ignore live input, but still has to
    // react to closing, minimizing and sound device changes. Resizing counts as input.
    EXPECT_EQ(IsPlayerInput(out.kind), cases[i].playerInput) << "case " << i;
  }
  PlatformEvent out{Kind::Quit};
  // Cases 0 and 6 are picked by position: the size change of 320 by 200 and the removal of
  // playback device 3. Adding rows above them means changing these indices.
  ASSERT_TRUE(TranslateSDLEvent(cases[0].event, out));
  EXPECT_EQ(out.x, 320);
  EXPECT_EQ(out.y, 200);
  ASSERT_TRUE(TranslateSDLEvent(cases[6].event, out));
  EXPECT_EQ(out.device, 3u);
  for (Kind input : {Kind::KeyDown, Kind::MouseMove, Kind::Wheel, Kind::ToggleFullscreen})
    EXPECT_TRUE(IsPlayerInput(input));
}

// SDL's signed range is first moved to 0..65535, then the low 4 bits are dropped and the result is
// scaled to -1..1. The top value 65535 becomes 65520, giving about 0.9995, so 1 is never reached.
TEST(PlatformJoysticks, AxisReadsMinusOneAtItsMinimumAndJustBelowOneAtItsMaximum) {
  const AxisCalibration sdlRange = CalibrateAxis(0, 65535);
  EXPECT_EQ(ScaleAxis(RawAxisFromSDL(-32768), sdlRange), -1.0f);
  const float maximum = ScaleAxis(RawAxisFromSDL(32767), sdlRange);
  EXPECT_LT(maximum, 1.0f);
  EXPECT_NEAR(maximum, 65520.0f * 2 / 65535 - 1, 1e-6);  // the lowest 4 bits are dropped
  // SDL's 0 becomes 32768 of 65535, just past the middle, so the result is about 0.000015 and
  // needs a tolerance.
  EXPECT_NEAR(ScaleAxis(RawAxisFromSDL(0), sdlRange), 0.0f, 1e-4);
  EXPECT_EQ(ScaleAxis(15, sdlRange), -1.0f);

  // A device reporting its own range.
  const AxisCalibration narrow = CalibrateAxis(1024, 2048);
  // 15 steps above the minimum still fall in the lowest group of 16, so they read as exactly -1.
  // At 2047 the distance is 1023, cut to 1008, which gives 0.96875.
  EXPECT_EQ(ScaleAxis(1024 + 15, narrow), -1.0f);
  EXPECT_NEAR(ScaleAxis(2047, narrow), 1008.0f * 2 / 1024 - 1, 1e-6);

  // A range of nothing never divides by zero.
  for (auto [low, high] : {std::pair{0, 0}, {500, 500}}) {
    // A device may report equal ends; whatever value comes out has to be a finite number.
    const float value = ScaleAxis(500, CalibrateAxis(low, high));
    EXPECT_TRUE(std::isfinite(value)) << low << " " << high;
  }
}

// Diagonals lie halfway between their neighbours, such as 45 between up and right. Centred is -1
// because 0 already means up.
TEST(PlatformJoysticks, HatDirectionsAreDegreesClockwiseFromUp) {
  const struct {
    Uint8 hat;
    float degrees;
  } cases[] = {{SDL_HAT_CENTERED, -1},  {SDL_HAT_UP, 0},          {SDL_HAT_RIGHTUP, 45},
               {SDL_HAT_RIGHT, 90},     {SDL_HAT_RIGHTDOWN, 135}, {SDL_HAT_DOWN, 180},
               {SDL_HAT_LEFTDOWN, 225}, {SDL_HAT_LEFT, 270},      {SDL_HAT_LEFTUP, 315}};
  for (const auto& c : cases) EXPECT_EQ(PointOfViewFromHat(c.hat), c.degrees) << int(c.hat);
}

TEST(PlatformJoysticks, UndetectedJoysticksReadAsNeutral) {
  DetectJoysticks();  // without the joystick subsystem: none
  EXPECT_EQ(JoystickCount(), 0);
  // Indices below zero and above the number of joysticks must be accepted too. The point of view
  // reads -1, the same as a centred hat, since 0 would mean up.
  for (int joystick : {-1, 0, 15, 16}) {
    EXPECT_EQ(GetJoystickAxis(joystick, 0), 0.0f) << joystick;
    EXPECT_FALSE(GetJoystickButton(joystick, 0)) << joystick;
    EXPECT_EQ(GetJoystickPOV(joystick), -1.0f) << joystick;
  }
  PollJoysticks();
}

TEST(PlatformClock, VirtualClockIsFrameTimesStepInDoublePrecision) {
  const double step = 1.0 / 60;
  // The step is chosen first; StartClock then puts the time back to zero and keeps the clock
  // virtual.
  UseVirtualClock(step);
  StartClock();
  ASSERT_TRUE(IsClockVirtual());
  EXPECT_EQ(GetClock(), 0.0f);
  AdvanceVirtualClock();
  AdvanceVirtualClock();
  AdvanceVirtualClock();
  EXPECT_EQ(GetClock(), float(3 * step));
  // Summing the step in float would have drifted by now.
  for (int frame = 3; frame < 1000000; frame++) AdvanceVirtualClock();
  EXPECT_EQ(GetClock(), float(1000000 * step));
  StartClock();
  EXPECT_EQ(GetClock(), 0.0f);

  // A step of 0 switches back to real time, which has to pass during the short sleep below.
  UseVirtualClock(0);
  EXPECT_FALSE(IsClockVirtual());
  StartClock();
  const float first = GetClock();
  SleepMs(2);
  EXPECT_GT(GetClock(), first);
  const int seconds = GetSecondsOfDay();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 24 * 3600 + 1);  // a leap second
}

// A signal is a flag, not a counter: setting it twice still releases one wait, and that wait
// clears it.
TEST(PlatformThreads, SignalResetsItselfAfterReleasingOneWaiter) {
  Signal signal = CreateSignal();
  SetSignal(signal);
  SetSignal(signal);  // not counted: one wait consumes it
  WaitSignal(signal);

  std::atomic<bool> passed{false};
  ThreadHandle waiter = StartThread([&] {
    WaitSignal(signal);
    passed = true;
  });
  // Gives the other thread time to run past its wait, which it would do if the first wait had left
  // the signal set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed) << "the signal stayed set after a wait";
  SetSignal(signal);
  // Joining first makes sure that passed has its final value and that nobody still uses the signal
  // when it is closed.
  JoinThread(waiter);
  EXPECT_TRUE(passed);
  CloseSignal(signal);
}

TEST(PlatformThreads, SignalsCarryAPingPongBetweenTwoThreads) {
  Signal ping = CreateSignal(), pong = CreateSignal();
  constexpr int kRounds = 2000;
  // A plain int shared by two threads: the partner changes it only between ping and pong, and this
  // thread reads it only after pong. The signals must therefore order memory as well as wake the
  // waiter.
  int counter = 0;
  ThreadHandle partner = StartThread([&] {
    for (int i = 0; i < kRounds; i++) {
      WaitSignal(ping);
      counter++;
      SetSignal(pong);
    }
  });
  for (int i = 0; i < kRounds; i++) {
    SetSignal(ping);
    WaitSignal(pong);
    ASSERT_EQ(counter, i + 1);
  }
  JoinThread(partner);
  CloseSignal(ping);
  CloseSignal(pong);
}

// The owner may enter again without blocking itself, and each entry needs its own leave. After two
// entries and one leave the other thread must still be kept out.
TEST(PlatformThreads, LockIsReentrantAndExcludesOtherThreads) {
  Lock lock = CreateLock();
  EnterLock(lock);
  EnterLock(lock);
  LeaveLock(lock);
  std::atomic<bool> entered{false};
  ThreadHandle other = StartThread([&] {
    EnterLock(lock);
    entered = true;
    LeaveLock(lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered) << "one leave released both entries";
  // This second leave has to come before the join: the other thread cannot finish until it gets
  // the lock.
  LeaveLock(lock);
  JoinThread(other);
  EXPECT_TRUE(entered);
  DestroyLock(lock);
  EXPECT_GE(GetProcessorCount(), 1);
}

// Asks which drivers SDL was built with, which needs no initialised video subsystem, so tests can
// skip before they start the platform.
bool OffscreenVideoAvailable() {
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++)
    if (std::string(SDL_GetVideoDriver(i)) == "offscreen") return true;
  return false;
}

TEST(PlatformHeadless, WindowClearsAndReadsBackWithoutADisplay) {
  if (!OffscreenVideoAvailable()) GTEST_SKIP() << "SDL built without the offscreen driver";
  using ClearColorFn = void (*)(float, float, float, float);
  using ClearFn = void (*)(unsigned);
  using ReadPixelsFn = void (*)(int, int, int, int, unsigned, unsigned, void*);
  // GL's own constant values, written out with the function types above so that the test needs no
  // GL header.
  constexpr unsigned kColorBufferBit = 0x4000, kRgba = 0x1908, kUnsignedByte = 0x1401;

  InitPlatform({.headless = true});
  ShowErrorBox("never shown without a display");  // must return at once
  DetectJoysticks();
  EXPECT_EQ(JoystickCount(), 0);

  int width = 64, height = 48;
  // Width and height are passed by reference, and the call may change them. Full screen is
  // requested here to show that it is ignored without a display.
  const uint32_t id = CreateGLWindow(width, height, true, false, "platform test");
  EXPECT_NE(id, 0u);
  EXPECT_EQ(width, 64);  // full screen means nothing off screen
  EXPECT_EQ(height, 48);
  EXPECT_FALSE(IsFullscreen);
  ASSERT_TRUE(LoadGLLibrary());
  // Loading again while the library is loaded must also report success.
  ASSERT_TRUE(LoadGLLibrary());
  auto clearColor = reinterpret_cast<ClearColorFn>(GetGLProcAddress("glClearColor"));
  auto clear = reinterpret_cast<ClearFn>(GetGLProcAddress("glClear"));
  auto readPixels = reinterpret_cast<ReadPixelsFn>(GetGLProcAddress("glReadPixels"));
  ASSERT_TRUE(clearColor && clear && readPixels);
  clearColor(0.2f, 0.4f, 0.6f, 1.0f);
  clear(kColorBufferBit);
  // Two opposite corners and the centre of the 64 by 48 surface, so a clear that covered only part
  // of it would be noticed.
  for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {32, 24}}) {
    uint8_t pixel[4] = {};
    readPixels(x, y, 1, 1, kRgba, kUnsignedByte, pixel);
    // The channels are the clear colour times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153.
    // One step of rounding is allowed.
    EXPECT_NEAR(pixel[0], 51, 1) << x << "," << y;
    EXPECT_NEAR(pixel[1], 102, 1) << x << "," << y;
    EXPECT_NEAR(pixel[2], 153, 1) << x << "," << y;
  }
  SwapGLBuffers();

  // The message loop runs the idle routine until it says stop, and a posted quit
  // ends it before the next idle call.
  int frames = 0;
  RunMessageLoop([&] { return ++frames < 3; });
  EXPECT_EQ(frames, 3);
  // Posted while no loop is running, so the quit has to wait for the next loop, which then makes
  // no idle call and leaves frames at 3.
  PostQuit();
  RunMessageLoop([&] { return ++frames < 10; });
  EXPECT_EQ(frames, 3);

  // SDL's events reach the window procedure before the idle routine runs.
  SDL_Event key = KeyEvent(SDL_KEYDOWN, SDLK_x);
  // Ties the event to the window just created, as a real key press would be.
  key.key.windowID = id;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  RunMessageLoop([&] {
    EXPECT_EQ(KeyStates['X'], 1);
    ++frames;
    return false;
  });
  EXPECT_EQ(frames, 4);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Takes the application-wide quit through SDL's queue, where PostQuit above set it directly;
  // both must stop the loop before the idle routine.
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  RunMessageLoop([&] { return ++frames < 10; });
  EXPECT_EQ(frames, 4);

  // No device reports the mouse: it stays where the window procedure put it.
  PlatformEvent move{Kind::MouseMove};
  move.x = 5;
  move.y = 6;
  HandlePlatformEvent(move);
  int x = 0, y = 0;
  GetMousePos(x, y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);

  // A key still held when the window closes gets no release event, so closing must clear the
  // states itself.
  KeyStates['K'] = 1;
  CloseGLWindow();
  EXPECT_EQ(KeyStates['K'], 0);

  // The desktop entry of the resolution table.
  int desktopWidth = 0, desktopHeight = 0;
  GetDesktopSize(desktopWidth, desktopHeight);
  EXPECT_GT(desktopWidth, 0);
  // A size of -1 by -1 asks for the desktop's size, and the size used is written back into both
  // variables.
  width = height = -1;
  CreateGLWindow(width, height, false, false, nullptr);
  EXPECT_EQ(width, desktopWidth);
  EXPECT_EQ(height, desktopHeight);
  ShutdownPlatform();
  // After shutdown a lookup must give null instead of an address from the unloaded library.
  EXPECT_EQ(GetGLProcAddress("glClear"), nullptr);
}

// Some GL loaders return an address for names they do not implement, so a non-null pointer alone
// proves nothing. The stricter lookup must reject made-up names with and without a vendor suffix,
// and also cosf, a real C library function that is not part of GL.
TEST(PlatformHeadless, OnlyFunctionsTheGLImplementationHasAreFound) {
  if (!OffscreenVideoAvailable()) GTEST_SKIP() << "SDL built without the offscreen driver";
  InitPlatform({.headless = true});
  int width = 16, height = 16;
  CreateGLWindow(width, height, false, false, "platform test");
  struct Case {
    const char* name;
    bool found;
  };
  for (const Case& test : {Case{"glClear", true}, Case{"glGenFramebuffersEXT", true}, Case{"glNoSuchFunction", false},
                           Case{"glFrobnicateNV", false}, Case{"cosf", false}}) {
    void* address = GetImplementedGLProcAddress(test.name);
    EXPECT_EQ(address != nullptr, test.found) << test.name;
    if (address) {
      // For a function that exists, the strict lookup must agree with the plain one, so callers
      // can use either.
      EXPECT_EQ(address, GetGLProcAddress(test.name)) << test.name;
    }
  }
  ShutdownPlatform();
}

}  // namespace
}  // namespace voxa
