/*
 * Drives the state behind the options dialog with keys and mouse positions, without drawing a
 * window. Each OptionsDialogState works directly on the ScreenMode and Fullscreen bytes of the
 * fixture's application, so the tests compare what the dialog shows with what it has stored.
 * Choices are stored the moment they are made, and the result just says how the dialog ended.
 * While the resolution list is open it takes keys and clicks first, and its highlight is separate
 * from the stored selection until an entry is picked. Once a result is set, further input has no
 * effect.
 */
#include "platform/options_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/application.h"
#include "platform/resolutions.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using Control = OptionsControl;
using Result = OptionsDialogResult;

// Integer division rounds towards the left or top edge, so the point stays inside a rectangle of
// at least one pixel.
int CenterX(const DialogRect& rect) { return rect.x + rect.width / 2; }
int CenterY(const DialogRect& rect) { return rect.y + rect.height / 2; }

// Press and release are separate inputs to the dialog, and a button acts on the release. Both land
// on the same point here, which makes it a full click.
void Click(OptionsDialogState& dialog, const DialogRect& rect) {
  dialog.MouseDown(CenterX(rect), CenterY(rect));
  dialog.MouseUp(CenterX(rect), CenterY(rect));
}

// The dialog edits a real application's fields, as RunOptionsDialog does.
class OptionsDialogTest : public ::testing::Test {
 protected:
  // Mode 2 is the 800x600 entry, in the middle of the list, so a test can move the selection
  // either way from it.
  void SetUp() override {
    app = testing::MakeAs<TKApplication>();
    ASSERT_NE(app, nullptr);
    app->ScreenMode = 2;
    app->Fullscreen = 0;
  }
  // The dialog writes back into these two fields, so the application must outlive the state
  // returned here.
  OptionsDialogState Open() { return OptionsDialogState(app->ScreenMode, app->Fullscreen); }
  void Press(OptionsDialogState& dialog, std::initializer_list<DialogKey> keys) {
    for (DialogKey key : keys) dialog.KeyDown(key);
  }

  std::unique_ptr<TKApplication> app;
};

// The entry index is the value stored in ScreenMode. Entry 0 carries -1 by -1 in the table as a
// marker for the desktop size, not as a real size.
TEST_F(OptionsDialogTest, ListsTheDesktopEntryThenEveryTableSize) {
  const char* expected[] = {"Use Desktop resolution", "640x480", "800x600", "1024x768", "1280x800", "1280x1024"};
  ASSERT_EQ(OptionsDialogState::EntryCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(OptionsDialogState::EntryText(i), expected[i]);
  EXPECT_EQ(kResolutionTable[0].width, -1);
  EXPECT_EQ(kResolutionTable[0].height, -1);
}

TEST_F(OptionsDialogTest, OpensShowingTheApplicationsSettingsWithoutWritingThem) {
  struct Case {
    uint8_t screenMode, fullscreen;
    int selection;
    bool checked;
  };
  // Any nonzero Fullscreen byte shows as checked. Modes 6 and 255 lie past the last entry and are
  // shown as entry 5, but the application's byte keeps its odd value because opening writes
  // nothing.
  const Case cases[] = {{0, 0, 0, false}, {2, 255, 2, true}, {5, 1, 5, true}, {6, 0, 5, false}, {255, 0, 5, false}};
  for (const Case& c : cases) {
    app->ScreenMode = c.screenMode;
    app->Fullscreen = c.fullscreen;
    OptionsDialogState dialog = Open();
    EXPECT_EQ(dialog.Selection(), c.selection) << int(c.screenMode);
    EXPECT_EQ(dialog.Checked(), c.checked) << int(c.screenMode);
    EXPECT_EQ(dialog.Focus(), Control::Fullscreen);
    EXPECT_EQ(dialog.Result(), Result::Open);
    EXPECT_EQ(app->ScreenMode, c.screenMode);
    EXPECT_EQ(app->Fullscreen, c.fullscreen);
  }
}

TEST_F(OptionsDialogTest, TabVisitsTheControlsInOrderAndShiftTabGoesBack) {
  OptionsDialogState dialog = Open();
  // There are four stops and the focus starts on the check box, so the fourth Tab wraps round to
  // it and the fifth reaches the list again.
  const Control forward[] = {Control::Resolution, Control::Ok, Control::Cancel, Control::Fullscreen,
                             Control::Resolution};
  for (Control expected : forward) {
    dialog.KeyDown(DialogKey::Tab);
    EXPECT_EQ(dialog.Focus(), expected);
  }
  // Going back starts from the list, where the forward pass ended, and the second step wraps from
  // the check box to Cancel.
  const Control backward[] = {Control::Fullscreen, Control::Cancel, Control::Ok};
  for (Control expected : backward) {
    dialog.KeyDown(DialogKey::Tab, /*shift=*/true);
    EXPECT_EQ(dialog.Focus(), expected);
  }
  EXPECT_EQ(dialog.Result(), Result::Open);
}

TEST_F(OptionsDialogTest, ArrowKeysOnTheFocusedListStoreEachSelectionAtOnce) {
  OptionsDialogState dialog = Open();
  dialog.KeyDown(DialogKey::Down);  // the check box has the focus: nothing moves
  EXPECT_EQ(app->ScreenMode, 2);
  dialog.KeyDown(DialogKey::Tab);
  struct Step {
    DialogKey key;
    int screenMode;
  };
  // The steps build on each other from mode 2. Down at 5 and Up at 0 stay put rather than
  // wrapping, and in this six-entry list the page keys go straight to the ends.
  const Step steps[] = {{DialogKey::Down, 3},     {DialogKey::Down, 4}, {DialogKey::Down, 5}, {DialogKey::Down, 5},
                        {DialogKey::Home, 0},     {DialogKey::Up, 0},   {DialogKey::End, 5},  {DialogKey::PageUp, 0},
                        {DialogKey::PageDown, 5}, {DialogKey::Up, 4}};
  for (const Step& step : steps) {
    dialog.KeyDown(step.key);
    EXPECT_EQ(app->ScreenMode, step.screenMode) << int(step.key);
    EXPECT_EQ(dialog.Selection(), step.screenMode);
    EXPECT_FALSE(dialog.ListOpen());
  }
}

// A key that does not move the selection does not store it either, so a mode
// beyond the table survives until the user picks one.
TEST_F(OptionsDialogTest, ArrowKeyAtTheEndOfTheListLeavesAnOutOfTableModeAlone) {
  // Mode 9 is shown as entry 5. Down cannot move from there, so 9 survives; Up moves the shown
  // selection from 5 to 4, and 4 is stored.
  app->ScreenMode = 9;
  OptionsDialogState dialog = Open();
  Press(dialog, {DialogKey::Tab, DialogKey::Down});
  EXPECT_EQ(app->ScreenMode, 9);
  dialog.KeyDown(DialogKey::Up);
  EXPECT_EQ(app->ScreenMode, 4);
}

TEST_F(OptionsDialogTest, SpaceTogglesTheCheckBoxAndStoresEveryToggle) {
  OptionsDialogState dialog = Open();
  dialog.KeyDown(DialogKey::Space);
  EXPECT_TRUE(dialog.Checked());
  // The test asks just for a nonzero byte, since that is what counts as checked.
  EXPECT_NE(app->Fullscreen, 0);
  dialog.KeyDown(DialogKey::Space);
  EXPECT_FALSE(dialog.Checked());
  EXPECT_EQ(app->Fullscreen, 0);
  // On the list Space neither toggles nor closes anything.
  Press(dialog, {DialogKey::Tab, DialogKey::Space});
  EXPECT_EQ(app->Fullscreen, 0);
  EXPECT_EQ(dialog.Result(), Result::Open);
}

TEST_F(OptionsDialogTest, KeysThatCloseTheDialog) {
  struct Case {
    const char* name;
    // With the focus starting on the check box, 0 is the check box, 1 the list, 2 OK and 3 Cancel.
    int tabs;  // focus moved this many times first
    std::vector<DialogKey> keys;
    // Zero means that the case sends no mnemonic. Either letter case is accepted, and a letter
    // that belongs to no button leaves the dialog open.
    char mnemonic;
    Result result;
  };
  const Case cases[] = {
      {"Enter on the check box", 0, {DialogKey::Enter}, 0, Result::Ok},
      {"Enter on the list", 1, {DialogKey::Enter}, 0, Result::Ok},
      {"Enter on OK", 2, {DialogKey::Enter}, 0, Result::Ok},
      {"Enter on Cancel presses Cancel", 3, {DialogKey::Enter}, 0, Result::Cancel},
      {"Space on OK", 2, {DialogKey::Space}, 0, Result::Ok},
      {"Space on Cancel", 3, {DialogKey::Space}, 0, Result::Cancel},
      {"Escape", 0, {DialogKey::Escape}, 0, Result::Cancel},
      {"Escape on OK", 2, {DialogKey::Escape}, 0, Result::Cancel},
      {"Alt+O", 3, {}, 'o', Result::Ok},
      {"Alt+Shift+O", 0, {}, 'O', Result::Ok},
      {"Alt+C", 2, {}, 'c', Result::Cancel},
      {"Alt+X", 0, {}, 'x', Result::Open},
  };
  for (const Case& c : cases) {
    OptionsDialogState dialog = Open();
    for (int i = 0; i < c.tabs; ++i) dialog.KeyDown(DialogKey::Tab);
    for (DialogKey key : c.keys) dialog.KeyDown(key);
    if (c.mnemonic) dialog.Mnemonic(c.mnemonic);
    EXPECT_EQ(dialog.Result(), c.result) << c.name;
    // Finished must agree with the result: true as soon as it is anything but Open.
    EXPECT_EQ(dialog.Finished(), c.result != Result::Open) << c.name;
  }
}

// Cancel does not restore the old values. Space has already set Fullscreen and Down has already
// moved the mode from 2 to 3 when Escape arrives, so a caller cannot treat Cancel as "nothing
// changed".
TEST_F(OptionsDialogTest, CancelKeepsTheValuesChangedBeforeIt) {
  OptionsDialogState dialog = Open();
  Press(dialog, {DialogKey::Space, DialogKey::Tab, DialogKey::Down, DialogKey::Escape});
  EXPECT_EQ(dialog.Result(), Result::Cancel);
  EXPECT_EQ(app->ScreenMode, 3);
  EXPECT_NE(app->Fullscreen, 0);
}

TEST_F(OptionsDialogTest, ClosingTheWindowIsCancelAndNothingActsAfterTheEnd) {
  OptionsDialogState dialog = Open();
  dialog.Close();
  EXPECT_EQ(dialog.Result(), Result::Cancel);
  // The first ending stands: Enter and the OK mnemonic would otherwise turn the Cancel into an Ok,
  // and Space would toggle the check box.
  Press(dialog, {DialogKey::Space, DialogKey::Tab, DialogKey::Down, DialogKey::Enter});
  Click(dialog, options_layout::kCheckBoxHit);
  dialog.Mnemonic('o');
  EXPECT_EQ(dialog.Result(), Result::Cancel);
  EXPECT_EQ(app->ScreenMode, 2);
  EXPECT_EQ(app->Fullscreen, 0);
}

TEST_F(OptionsDialogTest, ClickingTheCheckBoxOrItsTextTogglesItAndTakesTheFocus) {
  OptionsDialogState dialog = Open();
  dialog.KeyDown(DialogKey::Tab);
  Click(dialog, options_layout::kCheckBox);
  EXPECT_NE(app->Fullscreen, 0);
  EXPECT_EQ(dialog.Focus(), Control::Fullscreen);
  const DialogRect& hit = options_layout::kCheckBoxHit;
  // Two pixels inside the right edge of the hit area lies over the text rather than the box. The
  // second click undoes the toggle of the first.
  dialog.MouseDown(hit.x + hit.width - 2, CenterY(hit));
  dialog.MouseUp(hit.x + hit.width - 2, CenterY(hit));
  EXPECT_EQ(app->Fullscreen, 0);
}

// As with any button: the press is taken back by releasing elsewhere.
TEST_F(OptionsDialogTest, ReleasingTheMouseAwayFromAControlDoesNotActivateIt) {
  struct Case {
    DialogRect rect;
    Control control;
  };
  const Case cases[] = {{options_layout::kCheckBox, Control::Fullscreen},
                        {options_layout::kOkButton, Control::Ok},
                        {options_layout::kCancelButton, Control::Cancel}};
  for (const Case& c : cases) {
    OptionsDialogState dialog = Open();
    dialog.MouseDown(CenterX(c.rect), CenterY(c.rect));
    EXPECT_TRUE(dialog.IsPressed(c.control));
    EXPECT_EQ(dialog.Focus(), c.control);
    // The point (2, 2) is outside the tested controls. Leaving the control shows it as released
    // but keeps the press pending, so coming back shows it pressed again; where the button comes
    // up decides.
    dialog.MouseMove(2, 2);
    EXPECT_FALSE(dialog.IsPressed(c.control));
    dialog.MouseMove(CenterX(c.rect), CenterY(c.rect));
    EXPECT_TRUE(dialog.IsPressed(c.control));
    dialog.MouseUp(2, 2);
    EXPECT_FALSE(dialog.IsPressed(c.control));
    EXPECT_EQ(dialog.Result(), Result::Open);
    EXPECT_EQ(app->Fullscreen, 0);
  }
}

TEST_F(OptionsDialogTest, ClickingTheButtonsClosesWithTheirResult) {
  OptionsDialogState ok = Open();
  Click(ok, options_layout::kOkButton);
  EXPECT_EQ(ok.Result(), Result::Ok);
  // A second dialog is needed because the first one is finished and would ignore the click.
  OptionsDialogState cancel = Open();
  Click(cancel, options_layout::kCancelButton);
  EXPECT_EQ(cancel.Result(), Result::Cancel);
}

TEST_F(OptionsDialogTest, PickingFromTheOpenListWithTheMouseStoresTheEntry) {
  OptionsDialogState dialog = Open();
  // The press opens the list, and releasing on the box itself leaves it open. The highlight starts
  // at the stored selection, entry 2.
  Click(dialog, options_layout::kResolutionBox);
  EXPECT_TRUE(dialog.ListOpen());
  EXPECT_EQ(dialog.Focus(), Control::Resolution);
  EXPECT_EQ(dialog.Highlight(), 2);
  DialogRect entry = OptionsDialogState::EntryRect(4);
  dialog.MouseMove(CenterX(entry), CenterY(entry));
  EXPECT_EQ(dialog.Highlight(), 4);
  EXPECT_EQ(app->ScreenMode, 2);  // hovering is not choosing
  Click(dialog, entry);
  EXPECT_FALSE(dialog.ListOpen());
  EXPECT_EQ(app->ScreenMode, 4);
  EXPECT_EQ(dialog.Selection(), 4);
  EXPECT_EQ(dialog.Result(), Result::Open);
}

TEST_F(OptionsDialogTest, DraggingFromTheBoxIntoTheListPicksWhereTheButtonComesUp) {
  OptionsDialogState dialog = Open();
  const DialogRect& box = options_layout::kResolutionBox;
  // The press alone opens the list, so the drag can continue straight into it. The release on
  // entry 0 counts as the pick without a second press.
  dialog.MouseDown(CenterX(box), CenterY(box));
  DialogRect entry = OptionsDialogState::EntryRect(0);
  dialog.MouseMove(CenterX(entry), CenterY(entry));
  dialog.MouseUp(CenterX(entry), CenterY(entry));
  EXPECT_FALSE(dialog.ListOpen());
  EXPECT_EQ(app->ScreenMode, 0);
}

// The open list lies over the buttons: a click there belongs to the list.
TEST_F(OptionsDialogTest, TheOpenListTakesClicksOverTheButtonsItCovers) {
  OptionsDialogState dialog = Open();
  Click(dialog, options_layout::kResolutionBox);
  DialogRect last = OptionsDialogState::EntryRect(5);
  const DialogRect& ok = options_layout::kOkButton;
  // This checks the premise of the test. If the layout changed so that the last entry no longer
  // overlapped OK, the click below would prove nothing.
  ASSERT_TRUE(ok.Contains(CenterX(ok), last.y + 1)) << "the list no longer reaches the buttons";
  // One pixel below the top of the last entry is a point that belongs to both the entry and the OK
  // button. The list must win: mode 5 is stored and the dialog stays open.
  dialog.MouseDown(CenterX(ok), last.y + 1);
  dialog.MouseUp(CenterX(ok), last.y + 1);
  EXPECT_EQ(dialog.Result(), Result::Open);
  EXPECT_EQ(app->ScreenMode, 5);
}

TEST_F(OptionsDialogTest, AClickOutsideTheOpenListOrOnItsBoxClosesItUnchanged) {
  const DialogRect& box = options_layout::kResolutionBox;
  // The targets are the box that opened the list, another control, and a corner with no control.
  const DialogRect elsewhere[] = {box, options_layout::kCheckBox, {0, 0, 4, 4}};
  for (const DialogRect& target : elsewhere) {
    OptionsDialogState dialog = Open();
    Click(dialog, box);
    // The highlight moves from 2 to 3 first, so that closing the list has a pending choice to
    // discard.
    dialog.KeyDown(DialogKey::Down);  // moves the mark only
    EXPECT_EQ(dialog.Highlight(), 3);
    Click(dialog, target);
    EXPECT_FALSE(dialog.ListOpen());
    EXPECT_EQ(app->ScreenMode, 2);
    EXPECT_EQ(dialog.Selection(), 2);
    EXPECT_EQ(app->Fullscreen, 0);  // the click that closed the list did not reach the check box
  }
}

TEST_F(OptionsDialogTest, KeysOnTheOpenListMoveTheMarkAndPickOrDropIt) {
  struct Case {
    const char* name;
    DialogKey closing;
    bool alt;
    int screenMode;
    Control focus;
  };
  const Case cases[] = {
      {"Enter picks", DialogKey::Enter, false, 4, Control::Resolution},
      {"Space picks", DialogKey::Space, false, 4, Control::Resolution},
      {"F4 picks", DialogKey::F4, false, 4, Control::Resolution},
      {"Alt+Up picks", DialogKey::Up, true, 4, Control::Resolution},
      {"Tab picks and moves on", DialogKey::Tab, false, 4, Control::Ok},
      {"Escape drops", DialogKey::Escape, false, 2, Control::Resolution},
  };
  for (const Case& c : cases) {
    OptionsDialogState dialog = Open();
    dialog.KeyDown(DialogKey::Tab);
    // Alt+Down opens the list instead of moving the selection as plain Down would.
    dialog.KeyDown(DialogKey::Down, false, /*alt=*/true);
    ASSERT_TRUE(dialog.ListOpen()) << c.name;
    // The highlight goes from 2 to 4 while the stored mode stays 2, so the closing key alone
    // decides whether 4 is written.
    Press(dialog, {DialogKey::Down, DialogKey::Down});
    EXPECT_EQ(dialog.Highlight(), 4) << c.name;
    EXPECT_EQ(app->ScreenMode, 2) << c.name;
    dialog.KeyDown(c.closing, false, c.alt);
    EXPECT_FALSE(dialog.ListOpen()) << c.name;
    EXPECT_EQ(app->ScreenMode, c.screenMode) << c.name;
    EXPECT_EQ(dialog.Focus(), c.focus) << c.name;
    // Closing the list never closes the dialog.
    EXPECT_EQ(dialog.Result(), Result::Open) << c.name;
    // Each dialog starts from the application's mode. Left at 4, the next case would open with the
    // highlight there and two Downs would stop at 5.
    app->ScreenMode = 2;
  }
}

TEST_F(OptionsDialogTest, F4OpensTheListOnlyWhenItHasTheFocus) {
  OptionsDialogState dialog = Open();
  dialog.KeyDown(DialogKey::F4);
  EXPECT_FALSE(dialog.ListOpen());
  dialog.KeyDown(DialogKey::Tab);
  dialog.KeyDown(DialogKey::F4);
  EXPECT_TRUE(dialog.ListOpen());
  // Losing the focus drops the list like Escape does, without storing the highlighted entry.
  dialog.LoseFocus();
  EXPECT_FALSE(dialog.ListOpen());
  EXPECT_EQ(app->ScreenMode, 2);
}

TEST_F(OptionsDialogTest, MnemonicWhileTheListIsOpenClosesTheDialog) {
  OptionsDialogState dialog = Open();
  Click(dialog, options_layout::kResolutionBox);
  // Unlike Enter, which just picks from an open list, a mnemonic goes through to its button and
  // closes list and dialog together.
  dialog.Mnemonic('o');
  EXPECT_EQ(dialog.Result(), Result::Ok);
  EXPECT_FALSE(dialog.ListOpen());
}

TEST_F(OptionsDialogTest, TheLayoutFitsTheWindowAndEachControlAnswersAtItsCentre) {
  const DialogRect window{0, 0, options_layout::kWidth, options_layout::kHeight};
  // Right and bottom edges may touch the window's size, since a rectangle ends one pixel before x
  // + width.
  auto inside = [&](const DialogRect& r) {
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= window.width && r.y + r.height <= window.height;
  };
  struct Case {
    DialogRect rect;
    Control control;
  };
  const Case cases[] = {{options_layout::kCheckBox, Control::Fullscreen},
                        {options_layout::kResolutionBox, Control::Resolution},
                        {options_layout::kOkButton, Control::Ok},
                        {options_layout::kCancelButton, Control::Cancel}};
  for (const Case& c : cases) {
    EXPECT_TRUE(inside(c.rect)) << int(c.control);
    EXPECT_EQ(OptionsDialogState::ControlAt(CenterX(c.rect), CenterY(c.rect)), c.control);
  }
  // The label is text rather than a control, so a press on it finds nothing to activate.
  EXPECT_EQ(OptionsDialogState::ControlAt(CenterX(options_layout::kLabel), CenterY(options_layout::kLabel)),
            Control::None);
  EXPECT_TRUE(inside(OptionsDialogState::ListRect()));
  for (int i = 0; i < OptionsDialogState::EntryCount(); ++i) {
    DialogRect entry = OptionsDialogState::EntryRect(i);
    // EntryAt must be the inverse of EntryRect; otherwise the mouse would pick a different entry
    // from the one under it. Points outside the list give -1.
    EXPECT_EQ(OptionsDialogState::EntryAt(CenterX(entry), CenterY(entry)), i);
  }
  EXPECT_EQ(OptionsDialogState::EntryAt(2, 2), -1);
}

}  // namespace
}  // namespace voxa
