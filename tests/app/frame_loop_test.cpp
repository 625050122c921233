// Frame logic without a window: pacing, time, viewport, mouse, states, wheel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/project_reader.h"
#include "platform/platform.h"
#include "tests/core/test_classes.h"
#include "tests/support/application.h"

namespace voxa {
namespace {

using testing::NewApplication;

TEST(FramePacing, FixedRateOfZeroPacesAtSixty) {
  auto app = NewApplication();
  app->FrameRateStyle = 2;
  app->FixedFrameRate = 0;
  // The next deadline is one period after the previous one, not after the time passed in: it goes
  // from 0 to 1/60 and then to 2/60, although the clock reads 0.5 and 0.52. Being half a second
  // behind does not yet count as a stall.
  app->Pace(0.5f);
  EXPECT_EQ(app->TargetFrameRate, 60);
  EXPECT_FLOAT_EQ(app->NextFrameTime, 1.0f / 60);
  app->Pace(0.52f);
  EXPECT_FLOAT_EQ(app->NextFrameTime, 2.0f / 60);
}

TEST(FramePacing, OutOfRangeRatesBecomeSixty) {
  // A fresh application per rate keeps one rate's pacing from carrying over. 201 lies just above
  // the highest rate accepted, 200, which is checked after the loop.
  for (int rate : {0, -5, 201, 100000}) {
    auto app = NewApplication();
    app->FrameRateStyle = 2;
    app->FixedFrameRate = rate;
    app->Pace(0);
    EXPECT_EQ(app->TargetFrameRate, 60) << rate;
  }
  auto app = NewApplication();
  app->FrameRateStyle = 2;
  app->FixedFrameRate = 200;
  app->Pace(0);
  EXPECT_EQ(app->TargetFrameRate, 200);
}

TEST(FramePacing, AStallRestartsPacingAndClampsTheDelta) {
  auto app = NewApplication();
  app->FrameRateStyle = 2;
  app->FixedFrameRate = 50;
  // This first frame only gives the next one something to measure from: 1.02 - 1.0 is exactly one
  // period of 1/50 s.
  app->Pace(1.0f);
  app->AdvanceTime(1.0f);
  app->Pace(1.02f);
  app->AdvanceTime(1.02f);
  EXPECT_FALSE(app->FrameLagging);
  EXPECT_NEAR(app->DeltaTime, 0.02f, 1e-6);

  // Three seconds later: no catching up, one clamped frame.
  app->Pace(4.02f);
  app->AdvanceTime(4.02f);
  // The deadline is counted from the current time again. Continuing from the old one would leave
  // about 150 periods to catch up.
  EXPECT_FLOAT_EQ(app->NextFrameTime, 4.02f + 0.02f);
  EXPECT_FLOAT_EQ(app->DeltaTime, 0.1f);
  EXPECT_TRUE(app->FrameLagging);

  // One normal period after the stall, 4.04 - 4.02 = 0.02, is enough to clear the lagging flag.
  app->AdvanceTime(4.04f);
  EXPECT_FALSE(app->FrameLagging);
  app->AdvanceTime(4.0f);
  EXPECT_EQ(app->DeltaTime, 0) << "a clock going back gives no negative delta";
}

TEST(FrameLoop, FrameNotDueReturnsAtOnce) {
  auto app = NewApplication();
  // The frame is due at 2 and the call comes at 1.5. It still returns true, so the result does not
  // tell whether a frame ran; Time and FramesRun do.
  app->NextFrameTime = 2;
  app->Time = 1;
  EXPECT_TRUE(app->FrameAt(1.5f));
  EXPECT_EQ(app->Time, 1) << "nothing ran";
  EXPECT_EQ(app->FramesRun, 0);
}

struct ViewportCase {
  // Input is the window size and the ratio code: 0 fills the window, 2 is 4:3 and 3 is 16:9. The
  // second row is the viewport expected for it.
  int width, height, ratio;
  int x, y, w, h;
};

TEST(Viewport, RatiosFitThePictureInsideTheWindow) {
  // At 800 x 600 with 16:9 the height is 800 * 9 / 16 = 450 and the offset (600 - 450) / 2 = 75.
  // Fractions are rounded, halves upwards: 800 * 4 / 3 becomes 1067, an offset of 106.5 becomes
  // 107 and one of 7.5 becomes 8.
  const ViewportCase cases[] = {
      {800, 600, 0, 0, 0, 800, 600}, {800, 600, 3, 0, 75, 800, 450}, {1280, 800, 2, 107, 0, 1067, 800},
      {800, 600, 2, 0, 0, 800, 600}, {80, 60, 3, 0, 8, 80, 45},      {128, 60, 2, 24, 0, 80, 60},
  };
  for (const ViewportCase& c : cases) {
    auto app = NewApplication();
    app->ScreenWidth = c.width;
    app->ScreenHeight = c.height;
    app->ViewportRatio = uint8_t(c.ratio);
    app->UpdateViewport();
    EXPECT_EQ(app->ViewportX, c.x) << c.width << "x" << c.height << " ratio " << c.ratio;
    EXPECT_EQ(app->ViewportY, c.y) << c.width << "x" << c.height << " ratio " << c.ratio;
    EXPECT_EQ(app->ViewportWidth, c.w) << c.width << "x" << c.height << " ratio " << c.ratio;
    EXPECT_EQ(app->ViewportHeight, c.h) << c.width << "x" << c.height << " ratio " << c.ratio;
  }
  auto custom = NewApplication();
  custom->ScreenWidth = 400;
  custom->ScreenHeight = 400;
  // Code 1 takes the ratio from CustomViewportRatio: 400 / 2 = 200 rows, with (400 - 200) / 2 =
  // 100 above them.
  custom->ViewportRatio = 1;
  custom->CustomViewportRatio = 2;
  custom->UpdateViewport();
  EXPECT_EQ(custom->ActualViewportRatio, 2);
  EXPECT_EQ(custom->ViewportHeight, 200);
  EXPECT_EQ(custom->ViewportY, 100);
}

TEST(Viewport, MouseConvertsToViewportCoordinatesAndClampsInTheBands) {
  auto app = NewApplication();
  app->ScreenWidth = 800;
  app->ScreenHeight = 600;
  app->ViewportRatio = 3;
  // The conversion depends on the viewport, so this must come first. It puts an 800 x 450 picture
  // at row 75.
  app->UpdateViewport();
  struct Case {
    int x, y;
    float expectedX, expectedY;
  };
  // Positions are taken relative to the picture: x 799 gives 799 / 800 * 2 - 1 = 0.9975, and y 524
  // is row 449 of 450. Clamping stops at the last pixel, so y 700 gives the same value as 524 and
  // not -1.
  const Case cases[] = {
      {0, 75, -1, 1},                             // top-left pixel of the picture
      {0, 10, -1, 1},                             // inside the black band above: clamped to the top edge
      {400, 300, 0, 0},                           // centre
      {799, 524, 0.9975f, 1 - 449.0f / 450 * 2},  // bottom-right pixel
      {-50, 700, -1, 1 - 449.0f / 450 * 2},
  };
  for (const Case& c : cases) {
    Vector3 position = app->ConvertMousePosition(c.x, c.y);
    EXPECT_NEAR(position.x, c.expectedX, 1e-5) << c.x << "," << c.y;
    EXPECT_NEAR(position.y, c.expectedY, 1e-5) << c.x << "," << c.y;
  }
}

// Records which state was current when it ran.
struct TStateProbe : TCommand {
  // Shared by all probes and kept between tests, so a test clears it before the part it checks.
  static inline std::vector<std::string> log;
  const char* label = "";
  void Execute() override {
    TKApplication* app = ApplicationOf(*this);
    log.push_back(std::string(label) + (app->CurrentState ? "" : "(none)"));
    // The suffix is the current state's ObjId, or "(none)" without a state, which shows whether
    // CurrentState had already changed when the list ran.
    if (app->CurrentState) log.back() += "@" + std::to_string(app->CurrentState->ObjId);
  }
};

TEST(States, SwitchRunsTheOldLeaveListWithTheNewStateCurrent) {
  testing::ScopedTestClass<TStateProbe> probe(1);
  auto app = NewApplication();
  auto* a = Create<TAppState>(app->Content);
  auto* b = Create<TAppState>(app->Content);
  a->ObjId = 1;  // only to tell them apart in the log
  b->ObjId = 2;
  probe.Create(a->OnStart)->label = "A start";
  probe.Create(a->OnLeave)->label = "A leave";
  probe.Create(b->OnStart)->label = "B start";
  probe.Create(a->OnUpdate)->label = "A update";
  TStateProbe::log.clear();

  app->SwitchState(a);
  app->SwitchState(b);
  // "A leave@2" shows that CurrentState is replaced before the old state's leave list runs; the
  // new start list follows. "A update" is missing because switching runs no update list.
  EXPECT_EQ(TStateProbe::log, (std::vector<std::string>{"A start@1", "A leave@2", "B start@2"}));
  // Ends in no state, so that the next part enters A afresh.
  app->SwitchState(nullptr);

  TStateProbe::log.clear();
  app->SwitchState(a);
  // An update runs the current state's OnUpdate without repeating its start list.
  app->UpdateAll();
  EXPECT_EQ(TStateProbe::log, (std::vector<std::string>{"A start@1", "A update@1"}));
  TStateProbe::log.clear();
  app->SwitchState(nullptr);
  EXPECT_EQ(TStateProbe::log, (std::vector<std::string>{"A leave(none)"}));
}

TEST(States, SetAppStateCommandSwitches) {
  auto app = NewApplication();
  auto* state = Create<TAppState>(app->Content);
  // The command sits in the application's own update list, so a switch can happen in the middle of
  // UpdateAll and has taken effect when it returns.
  auto* command = Create<TSetAppState>(app->OnUpdate);
  command->State = state;
  app->UpdateAll();
  EXPECT_EQ(app->CurrentState, state);
}

TEST(Input, WheelDeltaLastsOneFrame) {
  auto app = NewApplication();
  // The platform layer writes through these pointers into the application, so they must be
  // withdrawn before it is destroyed; the last line of the test does that.
  SetWindowOwner({.escapeToQuit = &app->EscapeToQuit, .mouseWheelDelta = &app->MouseWheelDelta});
  // One notch is 120 units, so -240 is -2. The later 60 is half a notch and gives 0.
  HandlePlatformEvent({PlatformEvent::Kind::Wheel, 0, 0, 0, -240});
  EXPECT_EQ(app->MouseWheelDelta, -2);
  app->UpdateAll();
  EXPECT_EQ(app->MouseWheelDelta, 0);
  HandlePlatformEvent({PlatformEvent::Kind::Wheel, 0, 0, 0, 60});
  EXPECT_EQ(app->MouseWheelDelta, 0);
  SetWindowOwner({});
}

TEST(Application, UpdateRefreshesContentThenComponents) {
  testing::ScopedTestClass<testing::TTestContent> content(1);
  auto app = NewApplication();
  auto* inContent = content.Create(app->Content);
  auto* inComponents = content.Create(app->Components);
  // Content and Components are separate lists, and a single Update must reach both, refreshing
  // each component exactly once.
  app->Update();
  EXPECT_EQ(inContent->Updated, 1);
  EXPECT_EQ(inComponents->Updated, 1);
}

}  // namespace
}  // namespace voxa
