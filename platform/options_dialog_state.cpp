// The options dialog's behaviour, apart from any window (see options_dialog.h).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/options_dialog.h"
#include "platform/resolutions.h"

namespace voxa {

// Turns keys, clicks and loss of focus into changes of focus, selection, check mark and result,
// without drawing or window calls. While the list is open, KeyDown and the mouse methods serve it
// first; otherwise they act on the focused or pressed control. Edits go through the two stored
// references at once, so both fields must outlive the object. The first Finish fixes the result,
// and input after it changes nothing.
OptionsDialogState::OptionsDialogState(uint8_t& screenMode, uint8_t& fullscreen)
    : screenMode_(screenMode), fullscreen_(fullscreen) {
  selection_ = std::min<int>(screenMode, EntryCount() - 1);
  highlight_ = selection_;
  checked_ = fullscreen != 0;
}

int OptionsDialogState::EntryCount() { return kResolutionCount; }

std::string OptionsDialogState::EntryText(int index) {
  if (index == 0) return "Use Desktop resolution";
  // An index outside the table gives an empty string instead of a read past its end.
  if (index < 0 || index >= kResolutionCount) return {};
  const Resolution& entry = kResolutionTable[index];
  return std::to_string(entry.width) + "x" + std::to_string(entry.height);
}

DialogRect OptionsDialogState::ListRect() {
  const DialogRect& box = options_layout::kResolutionBox;
  // Starts at y 86 (62 + 24); the extra 2 in the height leave a one-pixel border above and below
  // the entries.
  return {box.x, box.y + box.height, box.width, EntryCount() * options_layout::kEntryHeight + 2};
}

DialogRect OptionsDialogState::EntryRect(int index) {
  DialogRect list = ListRect();
  return {list.x + 1, list.y + 1 + index * options_layout::kEntryHeight, list.width - 2, options_layout::kEntryHeight};
}

OptionsControl OptionsDialogState::ControlAt(int x, int y) {
  using namespace options_layout;
  if (kCheckBoxHit.Contains(x, y)) return OptionsControl::Fullscreen;
  if (kResolutionBox.Contains(x, y)) return OptionsControl::Resolution;
  if (kOkButton.Contains(x, y)) return OptionsControl::Ok;
  if (kCancelButton.Contains(x, y)) return OptionsControl::Cancel;
  return OptionsControl::None;
}

int OptionsDialogState::EntryAt(int x, int y) {
  for (int i = 0; i < EntryCount(); ++i)
    if (EntryRect(i).Contains(x, y)) return i;
  return -1;
}

// Moves the selection, the highlight and the caller's field together. The cast needs an index
// below 256; callers pass indices already limited to the table.
void OptionsDialogState::Select(int index) {
  selection_ = index;
  highlight_ = index;
  screenMode_ = static_cast<uint8_t>(index);
}

void OptionsDialogState::MoveSelection(DialogKey key, int& index) const {
  switch (key) {
    case DialogKey::Up:
      index = std::max(index - 1, 0);
      break;
    case DialogKey::Down:
      index = std::min(index + 1, EntryCount() - 1);
      break;
    // The whole list is one page.
    case DialogKey::Home:
    case DialogKey::PageUp:
      index = 0;
      break;
    case DialogKey::End:
    case DialogKey::PageDown:
      index = EntryCount() - 1;
      break;
    default:
      break;
  }
}

void OptionsDialogState::OpenList() {
  listOpen_ = true;
  highlight_ = selection_;
}

// Picking the entry the selection already shows stores it too: the list was
// used, and a ScreenMode beyond the table becomes the entry shown for it.
void OptionsDialogState::CloseList(bool pick) {
  listOpen_ = false;
  if (pick) Select(highlight_);
  // Without a pick this drops the entry that the mouse or keys had marked, so highlight and
  // selection agree whenever the list is closed.
  highlight_ = selection_;
}

void OptionsDialogState::Activate(OptionsControl control) {
  switch (control) {
    case OptionsControl::Fullscreen:
      checked_ = !checked_;
      fullscreen_ = checked_ ? 1 : 0;
      break;
    case OptionsControl::Ok:
      Finish(OptionsDialogResult::Ok);
      break;
    case OptionsControl::Cancel:
      Finish(OptionsDialogResult::Cancel);
      break;
    default:
      break;
  }
}

void OptionsDialogState::Finish(OptionsDialogResult result) {
  // Keeps the first result: a later close cannot turn OK into Cancel.
  if (Finished()) return;
  listOpen_ = false;
  pressed_ = OptionsControl::None;
  result_ = result;
}

void OptionsDialogState::KeyDown(DialogKey key, bool shift, bool alt) {
  if (Finished()) return;
  // These keys are used up even when the focus is elsewhere, so Alt with Down on the OK button
  // does nothing.
  if (key == DialogKey::F4 || (alt && (key == DialogKey::Up || key == DialogKey::Down))) {
    if (listOpen_) {
      CloseList(true);
    } else if (focus_ == OptionsControl::Resolution) {
      OpenList();
    }
    return;
  }
  if (listOpen_) {
    switch (key) {
      case DialogKey::Escape:
        CloseList(false);
        return;
      case DialogKey::Enter:
      case DialogKey::Space:
        CloseList(true);
        return;
      case DialogKey::Tab:
        CloseList(true);
        break;  // and move on below
      default:
        MoveSelection(key, highlight_);
        return;
    }
  }
  switch (key) {
    case DialogKey::Tab: {
      // Adding 3 modulo 4 steps back by one without a negative operand: from Fullscreen (0), Shift
      // with Tab gives 3, Cancel.
      int step = shift ? kOptionsControlCount - 1 : 1;
      focus_ = static_cast<OptionsControl>((static_cast<int>(focus_) + step) % kOptionsControlCount);
      break;
    }
    case DialogKey::Space:
      if (focus_ != OptionsControl::Resolution) Activate(focus_);
      break;
    case DialogKey::Enter:
      Activate(DefaultButton());
      break;
    case DialogKey::Escape:
      Finish(OptionsDialogResult::Cancel);
      break;
    default:
      if (focus_ == OptionsControl::Resolution) {
        int index = selection_;
        MoveSelection(key, index);
        // Down on the last entry writes nothing, so a ScreenMode beyond the table keeps its value
        // until the selection really moves or an entry is picked from the list.
        if (index != selection_) Select(index);
      }
      break;
  }
}

void OptionsDialogState::Mnemonic(char letter) {
  if (Finished()) return;
  // The cast matters because tolower is undefined for negative values other than EOF.
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'o':
      Finish(OptionsDialogResult::Ok);
      break;
    case 'c':
      Finish(OptionsDialogResult::Cancel);
      break;
    default:
      break;
  }
}

void OptionsDialogState::MouseDown(int x, int y) {
  if (Finished()) return;
  if (listOpen_) {
    int entry = EntryAt(x, y);
    if (entry >= 0) {
      highlight_ = entry;  // picked when the button comes up
    } else {
      // A click outside the open list only closes it, as does one on its box.
      CloseList(false);
    }
    // The click is used up here: one on OK while the list is open closes the list but does not
    // press OK.
    return;
  }
  OptionsControl control = ControlAt(x, y);
  if (control == OptionsControl::None) return;
  focus_ = control;
  if (control == OptionsControl::Resolution) {
    OpenList();
    return;
  }
  pressed_ = control;
  pressedOver_ = true;
}

void OptionsDialogState::MouseUp(int x, int y) {
  if (Finished()) return;
  if (listOpen_) {
    // Also ends a drag from the box into the list.
    int entry = EntryAt(x, y);
    if (entry >= 0) {
      highlight_ = entry;
      CloseList(true);
    }
    // After a click on the box the release lands outside the entries, which leaves the list open
    // for a second click.
    return;
  }
  OptionsControl control = pressed_;
  pressed_ = OptionsControl::None;
  pressedOver_ = false;
  // Tests the release point itself, not pressedOver_, so the outcome does not depend on a
  // MouseMove having come first.
  if (control != OptionsControl::None && ControlAt(x, y) == control) Activate(control);
}

void OptionsDialogState::MouseMove(int x, int y) {
  if (Finished()) return;
  if (listOpen_) {
    int entry = EntryAt(x, y);
    if (entry >= 0) highlight_ = entry;
    return;
  }
  if (pressed_ != OptionsControl::None) pressedOver_ = ControlAt(x, y) == pressed_;
}

void OptionsDialogState::Close() { Finish(OptionsDialogResult::Cancel); }

void OptionsDialogState::LoseFocus() {
  if (listOpen_) CloseList(false);
  // A release that arrives later finds no pressed control and activates nothing.
  pressed_ = OptionsControl::None;
  pressedOver_ = false;
}

}  // namespace voxa
