// The options dialog's behaviour without a window: which control has the focus,
// which resolution is selected, whether full screen is checked, and how keys and
// clicks change that. RunOptionsDialog (options_dialog_window.cpp) feeds it the
// window's events and paints what it reports; tests drive it directly.
//
// Edits go straight to the two application fields it is given, as they happen:
// a selection change writes ScreenMode, a click on the check box writes
// Fullscreen, and Cancel does not undo either.
#pragma once

#include <cstdint>
#include <string>

namespace voxa {

// In Tab order.
enum class OptionsControl : uint8_t { Fullscreen, Resolution, Ok, Cancel, None };
constexpr int kOptionsControlCount = 4;

enum class OptionsDialogResult : uint8_t { Open, Ok, Cancel };

enum class DialogKey : uint8_t { Tab, Space, Enter, Escape, Up, Down, Home, End, PageUp, PageDown, F4 };

struct DialogRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Geometry in client pixels: the 200 × 114 dialog-unit layout at 1.5 × 1.75
// pixels per unit. The drop-down list opens below the resolution box and stays
// inside the window.
namespace options_layout {
constexpr int kWidth = 300, kHeight = 200;
// Where the window's top-left corner goes relative to the desktop's centre.
constexpr int kOffsetX = 156, kOffsetY = 105;
constexpr DialogRect kCheckBox{16, 17, 13, 13};
// The box and its text react to the mouse alike.
constexpr DialogRect kCheckBoxHit{12, 12, 110, 23};
constexpr DialogRect kLabel{16, 44, 100, 16};
constexpr DialogRect kResolutionBox{16, 62, 268, 24};
constexpr int kEntryHeight = 17;
constexpr DialogRect kOkButton{112, 160, 80, 26};
constexpr DialogRect kCancelButton{204, 160, 80, 26};
}  // namespace options_layout

class OptionsDialogState {
 public:
  // The list shows min(screenMode, last entry); the fields are only written on edits.
  OptionsDialogState(uint8_t& screenMode, uint8_t& fullscreen);

  // Alt with Up or Down opens or closes the list like F4.
  void KeyDown(DialogKey key, bool shift = false, bool alt = false);
  // Alt + letter: the underlined letters of "&OK" and "&Cancel".
  void Mnemonic(char letter);
  // The left mouse button, client pixels. A button or the check box acts when
  // the button is released over the control it went down on.
  void MouseDown(int x, int y);
  void MouseUp(int x, int y);
  void MouseMove(int x, int y);
  // The window's close box: Cancel.
  void Close();
  // The window lost the keyboard: an open list closes unchanged.
  void LoseFocus();

  OptionsDialogResult Result() const { return result_; }
  bool Finished() const { return result_ != OptionsDialogResult::Open; }
  OptionsControl Focus() const { return focus_; }
  int Selection() const { return selection_; }
  bool Checked() const { return checked_; }
  bool ListOpen() const { return listOpen_; }
  // The entry marked in the open list: under the mouse, or moved to by keys.
  int Highlight() const { return highlight_; }
  // The mouse holds this control down and is over it: painted pressed.
  bool IsPressed(OptionsControl control) const { return pressed_ == control && pressedOver_; }
  // The button Enter presses: the focused one, otherwise OK.
  OptionsControl DefaultButton() const { return focus_ == OptionsControl::Cancel ? focus_ : OptionsControl::Ok; }

  static int EntryCount();
  static std::string EntryText(int index);
  static DialogRect ListRect();
  static DialogRect EntryRect(int index);
  static OptionsControl ControlAt(int x, int y);
  // -1 outside the list's entries.
  static int EntryAt(int x, int y);

 private:
  void Select(int index);
  void MoveSelection(DialogKey key, int& index) const;
  void OpenList();
  void CloseList(bool pick);
  void Activate(OptionsControl control);
  void Finish(OptionsDialogResult result);

  uint8_t& screenMode_;
  uint8_t& fullscreen_;
  OptionsDialogResult result_ = OptionsDialogResult::Open;
  OptionsControl focus_ = OptionsControl::Fullscreen;
  int selection_ = 0;
  bool checked_ = false;
  bool listOpen_ = false;
  int highlight_ = 0;
  OptionsControl pressed_ = OptionsControl::None;
  bool pressedOver_ = false;
};

}  // namespace voxa
