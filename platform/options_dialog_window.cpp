// The small SDL window that shows the options dialog. It uses SDL's software
// renderer, not OpenGL, and draws its texts with the built-in font.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/builtin_font.h"
#include "platform/options_dialog.h"
#include "platform/platform.h"
#include "platform/resolutions.h"

namespace voxa {

namespace {

// Shows the options dialog as a blocking call: it opens a window, feeds its events to an
// OptionsDialogState and repaints from that state until the state is finished. HandleEvent only
// translates and forwards, and the Paint functions only read the state, so all decisions stay in
// the state object. Painter wraps the renderer and caches glyph textures, which ties its lifetime
// to that renderer. Every coordinate comes from options_layout or from the state's own rectangles,
// so what is drawn and what reacts to the mouse match.
constexpr int kTextSize = 12;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kFaceColor{240, 240, 240};
constexpr Rgb kTextColor{0, 0, 0};
constexpr Rgb kButtonColor{225, 225, 225};
constexpr Rgb kBorderColor{173, 173, 173};
constexpr Rgb kAccentColor{0, 120, 215};
constexpr Rgb kPressedColor{204, 228, 247};
constexpr Rgb kPressedBorderColor{0, 84, 153};
constexpr Rgb kBoxColor{255, 255, 255};
constexpr Rgb kBoxBorderColor{51, 51, 51};
constexpr Rgb kListBorderColor{122, 122, 122};
constexpr Rgb kHighlightTextColor{255, 255, 255};

// Draws shapes and text on a renderer it does not own. It does own the glyph textures, and SDL
// frees a renderer's textures with the renderer, so a Painter must be destroyed first.
class Painter {
 public:
  explicit Painter(SDL_Renderer* renderer) : renderer_(renderer) {
    FontLineMetrics metrics = GetBuiltinFontMetrics(kTextSize);
    ascender_ = metrics.ascender;
    descender_ = metrics.descender;
  }
  ~Painter() {
    // Glyphs without pixels, or whose texture could not be created, are stored as null and have
    // nothing to free.
    for (auto& [character, texture] : glyphs_)
      if (texture) SDL_DestroyTexture(texture);
  }
  // A copy would destroy the same textures a second time.
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void Fill(const DialogRect& rect, Rgb color) {
    SetColor(color);
    SDL_Rect area{rect.x, rect.y, rect.width, rect.height};
    SDL_RenderFillRect(renderer_, &area);
  }

  void Outline(const DialogRect& rect, Rgb color) {
    SetColor(color);
    SDL_Rect area{rect.x, rect.y, rect.width, rect.height};
    SDL_RenderDrawRect(renderer_, &area);
  }

  void Line(int x0, int y0, int x1, int y1, Rgb color) {
    SetColor(color);
    SDL_RenderDrawLine(renderer_, x0, y0, x1, y1);
  }

  // Every other pixel, like the desktop's keyboard-focus cue.
  void FocusOutline(const DialogRect& rect) {
    SetColor(kTextColor);
    for (int x = rect.x; x < rect.x + rect.width; x += 2) {
      SDL_RenderDrawPoint(renderer_, x, rect.y);
      SDL_RenderDrawPoint(renderer_, x, rect.y + rect.height - 1);
    }
    for (int y = rect.y; y < rect.y + rect.height; y += 2) {
      SDL_RenderDrawPoint(renderer_, rect.x, y);
      SDL_RenderDrawPoint(renderer_, rect.x + rect.width - 1, y);
    }
  }

  // A "&" marks the next letter, which is underlined; the "&" is not shown.
  // Returns the width drawn.
  int Text(int x, int baseline, std::string_view text, Rgb color) {
    int start = x;
    bool underlineNext = false;
    for (char c : text) {
      if (c == '&' && !underlineNext) {
        underlineNext = true;
        continue;
      }
      // The cast keeps characters above 127 from turning negative where char is signed.
      const GlyphBitmap& glyph = GetBuiltinGlyph(kTextSize, static_cast<uint8_t>(c));
      if (SDL_Texture* texture = GlyphTexture(static_cast<uint8_t>(c), glyph)) {
        // Glyph textures are white, so the colour modulation gives them the text colour and one
        // texture serves black and highlighted text alike.
        SDL_SetTextureColorMod(texture, color.r, color.g, color.b);
        SDL_Rect target{x + glyph.bearingX, baseline - glyph.bearingY, glyph.width, glyph.height};
        SDL_RenderCopy(renderer_, texture, nullptr, &target);
      }
      // SDL draws both end points of a line, hence the -1: an advance of 8 gives an underline 8
      // pixels wide.
      if (underlineNext) Line(x, baseline + 2, x + glyph.advance - 1, baseline + 2, color);
      underlineNext = false;
      // The pen moves even when there was no texture to draw, which is how blank characters take
      // up room.
      x += glyph.advance;
    }
    return x - start;
  }

  // Measures what Text would show: \"&OK\" is measured as \"OK\". Counting the marker would push a
  // centred label to the left.
  static int TextWidth(std::string_view text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != '&' || (i > 0 && text[i - 1] == '&')) shown += text[i];
    return MeasureBuiltinText(kTextSize, shown);
  }

  // The baseline that centres a line of text in the rectangle.
  int Baseline(const DialogRect& rect) const {
    // With an ascender of 11 and a descender of 3, the resolution box (y 62, height 24) gives 62 +
    // (24 - 14 + 1) / 2 + 11 = 78. The + 1 rounds an odd remainder down the window.
    return rect.y + (rect.height - ascender_ - descender_ + 1) / 2 + ascender_;
  }
  int TextTop(int baseline) const { return baseline - ascender_ + 1; }
  int TextBottom(int baseline) const { return baseline + descender_; }

 private:
  void SetColor(Rgb color) { SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, 255); }

  // Creates the texture on first use and returns the cached one afterwards. The size is not part
  // of the key, which works because this class draws at kTextSize only.
  SDL_Texture* GlyphTexture(uint8_t character, const GlyphBitmap& glyph) {
    auto found = glyphs_.find(character);
    if (found != glyphs_.end()) return found->second;
    SDL_Texture* texture = nullptr;
    if (glyph.width > 0 && glyph.height > 0) {
      texture =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, glyph.width, glyph.height);
      if (texture) {
        std::vector<uint32_t> pixels(glyph.coverage.size());
        // Coverage becomes the alpha of a white pixel: 0x80 turns into 0x80FFFFFF, half
        // transparent.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint32_t{glyph.coverage[i]} << 24) | 0xFFFFFFu;
        // The pitch is in bytes, four per pixel. SDL reads width times height pixels, so the
        // coverage must hold that many values, row after row without padding.
        SDL_UpdateTexture(texture, nullptr, pixels.data(), glyph.width * 4);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
      }
    }
    // Null is stored as well, so a blank or failed glyph is not tried again at every paint.
    glyphs_[character] = texture;
    return texture;
  }

  SDL_Renderer* renderer_;
  int ascender_ = 0;
  int descender_ = 0;
  std::unordered_map<uint8_t, SDL_Texture*> glyphs_;
};

// Shrinks on all four sides: the OK button {112, 160, 80, 26} inset by 3 is {115, 163, 74, 20}.
DialogRect Inset(const DialogRect& rect, int by) {
  return {rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by};
}

void PaintCheckBox(Painter& painter, const OptionsDialogState& state) {
  const DialogRect& box = options_layout::kCheckBox;
  bool pressed = state.IsPressed(OptionsControl::Fullscreen);
  painter.Fill(box, pressed ? kPressedColor : kBoxColor);
  painter.Outline(box, pressed ? kPressedBorderColor : kBoxBorderColor);
  if (state.Checked()) {
    // A tick two pixels thick.
    for (int thickness = 0; thickness < 2; ++thickness) {
      int x = box.x, y = box.y + thickness;
      // With the box at (16, 17) the first pass runs from (19, 22) down to (21, 24) and up to (25,
      // 20); the second repeats it one pixel lower.
      painter.Line(x + 3, y + 5, x + 5, y + 7, kTextColor);
      painter.Line(x + 5, y + 7, x + 9, y + 3, kTextColor);
    }
  }
  // The width can be 0 because only the vertical fields are used to find the baseline, and the
  // text is not clipped.
  DialogRect textLine{box.x + box.width + 6, box.y - 2, 0, box.height + 4};
  int baseline = painter.Baseline(textLine);
  int width = painter.Text(textLine.x, baseline, "Fullscreen", kTextColor);
  if (state.Focus() == OptionsControl::Fullscreen) {
    int top = painter.TextTop(baseline) - 2;
    // Sized from the width Text returned, with a margin of 2 pixels on each side of the label.
    painter.FocusOutline({textLine.x - 2, top, width + 4, painter.TextBottom(baseline) + 2 - top});
  }
}

void PaintResolutionBox(Painter& painter, const OptionsDialogState& state) {
  const DialogRect& box = options_layout::kResolutionBox;
  bool focused = state.Focus() == OptionsControl::Resolution;
  painter.Fill(box, state.ListOpen() ? kPressedColor : kButtonColor);
  painter.Outline(box, focused || state.ListOpen() ? kAccentColor : kBorderColor);
  painter.Text(box.x + 6, painter.Baseline(box), OptionsDialogState::EntryText(state.Selection()), kTextColor);
  int arrowX = box.x + box.width - 14, arrowY = box.y + box.height / 2 - 2;
  // Rows of 7, 5, 3 and 1 pixels form a triangle that points down.
  for (int row = 0; row < 4; ++row)
    painter.Line(arrowX - 3 + row, arrowY + row, arrowX + 3 - row, arrowY + row, kTextColor);
  // While the list is open the keys move its highlight, so the box drops its own focus cue.
  if (focused && !state.ListOpen()) painter.FocusOutline(Inset(box, 3));
}

void PaintList(Painter& painter, const OptionsDialogState& state) {
  DialogRect list = OptionsDialogState::ListRect();
  painter.Fill(list, kBoxColor);
  painter.Outline(list, kListBorderColor);
  for (int i = 0; i < OptionsDialogState::EntryCount(); ++i) {
    DialogRect entry = OptionsDialogState::EntryRect(i);
    // Marks the highlight, not the selection: the two differ while the user moves through the list
    // before picking.
    bool marked = i == state.Highlight();
    if (marked) painter.Fill(entry, kAccentColor);
    painter.Text(entry.x + 5, painter.Baseline(entry), OptionsDialogState::EntryText(i),
                 marked ? kHighlightTextColor : kTextColor);
  }
}

void PaintButton(Painter& painter, const OptionsDialogState& state, OptionsControl control, const DialogRect& rect,
                 std::string_view label) {
  bool pressed = state.IsPressed(control);
  // OK counts as the default unless Cancel has the focus, so the double accent border shows which
  // button Enter will press.
  bool isDefault = state.DefaultButton() == control;
  painter.Fill(rect, pressed ? kPressedColor : kButtonColor);
  if (pressed) {
    painter.Outline(rect, kPressedBorderColor);
  } else if (isDefault) {
    painter.Outline(rect, kAccentColor);
    painter.Outline(Inset(rect, 1), kAccentColor);
  } else {
    painter.Outline(rect, kBorderColor);
  }
  int width = Painter::TextWidth(label);
  painter.Text(rect.x + (rect.width - width) / 2, painter.Baseline(rect), label, kTextColor);
  if (state.Focus() == control) painter.FocusOutline(Inset(rect, 3));
}

// Redraws the whole window each time, since SDL does not promise that the back buffer keeps its
// contents after a present.
void Paint(SDL_Renderer* renderer, Painter& painter, const OptionsDialogState& state) {
  painter.Fill({0, 0, options_layout::kWidth, options_layout::kHeight}, kFaceColor);
  PaintCheckBox(painter, state);
  const DialogRect& label = options_layout::kLabel;
  painter.Text(label.x, painter.Baseline(label), "Resolution", kTextColor);
  PaintResolutionBox(painter, state);
  PaintButton(painter, state, OptionsControl::Ok, options_layout::kOkButton, "&OK");
  PaintButton(painter, state, OptionsControl::Cancel, options_layout::kCancelButton, "&Cancel");
  // Last, so that it covers the buttons when it reaches them.
  if (state.ListOpen()) PaintList(painter, state);
  SDL_RenderPresent(renderer);
}

// Returns false for keys the dialog has no use for and leaves `out` unwritten then, so the result
// must be tested before `out` is read.
bool TranslateKey(SDL_Keycode key, DialogKey& out) {
  switch (key) {
    case SDLK_TAB:
      out = DialogKey::Tab;
      return true;
    case SDLK_SPACE:
      out = DialogKey::Space;
      return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      out = DialogKey::Enter;
      return true;
    case SDLK_ESCAPE:
      out = DialogKey::Escape;
      return true;
    case SDLK_UP:
      out = DialogKey::Up;
      return true;
    case SDLK_DOWN:
      out = DialogKey::Down;
      return true;
    case SDLK_HOME:
      out = DialogKey::Home;
      return true;
    case SDLK_END:
      out = DialogKey::End;
      return true;
    case SDLK_PAGEUP:
      out = DialogKey::PageUp;
      return true;
    case SDLK_PAGEDOWN:
      out = DialogKey::PageDown;
      return true;
    case SDLK_F4:
      out = DialogKey::F4;
      return true;
    default:
      return false;
  }
}

// SDL has one event queue for the whole process, so events that carry a window id are compared
// with the dialog's. SDL_QUIT carries none and always cancels.
void HandleEvent(const SDL_Event& event, uint32_t windowId, OptionsDialogState& state) {
  switch (event.type) {
    case SDL_QUIT:
      state.Close();
      break;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != windowId) break;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) state.Close();
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) state.LoseFocus();
      break;
    case SDL_KEYDOWN: {
      if (event.key.windowID != windowId) break;
      SDL_Keycode key = event.key.keysym.sym;
      bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
      DialogKey dialogKey;
      if (TranslateKey(key, dialogKey)) {
        state.KeyDown(dialogKey, shift, alt);
      } else if (alt && key >= SDLK_a && key <= SDLK_z) {
        // SDL's letter key codes equal the lower-case ASCII letters, so the cast yields the letter
        // itself.
        state.Mnemonic(static_cast<char>(key));
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.windowID == windowId && event.button.button == SDL_BUTTON_LEFT)
        state.MouseDown(event.button.x, event.button.y);
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.windowID == windowId && event.button.button == SDL_BUTTON_LEFT)
        state.MouseUp(event.button.x, event.button.y);
      break;
    case SDL_MOUSEMOTION:
      if (event.motion.windowID == windowId) state.MouseMove(event.motion.x, event.motion.y);
      break;
    default:
      break;
  }
}

bool IsHeadlessVideo() {
  // Null when no video driver is initialised, which counts as not headless.
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

}  // namespace

// Returns true to go on, after OK or without a display, and false after Cancel or when the window
// cannot be made. Subsystem use is counted by SDL, so each path that started video must quit it
// once.
bool RunOptionsDialog(uint8_t& screenMode, uint8_t& fullscreen) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "The options dialog cannot be shown: %s\n", SDL_GetError());
    return false;
  }
  // Nobody could answer a dialog without a display; the project's settings stand.
  if (IsHeadlessVideo()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
  }

  SDL_Rect desktop{0, 0, 0, 0};
  SDL_DisplayMode mode;
  if (SDL_GetDisplayBounds(0, &desktop) != 0) desktop = {0, 0, 0, 0};
  // The bounds supply the display's origin, the desktop mode its size.
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    desktop.w = mode.w;
    desktop.h = mode.h;
  }
  // On a 1920 by 1080 display at the origin, left is 960 - 156 = 804 and top is 540 - 105 = 435.
  // With no known size SDL centres the window.
  int left = desktop.w > 0 ? desktop.x + desktop.w / 2 - options_layout::kOffsetX : SDL_WINDOWPOS_CENTERED;
  int top = desktop.h > 0 ? desktop.y + desktop.h / 2 - options_layout::kOffsetY : SDL_WINDOWPOS_CENTERED;

  // Created hidden, so that a renderer failure below never flashes an empty window.
  SDL_Window* window =
      SDL_CreateWindow("Options", left, top, options_layout::kWidth, options_layout::kHeight, SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "The options dialog cannot be shown: %s\n", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }

  OptionsDialogState state(screenMode, fullscreen);
  {
    // The enclosing block ends the painter, and with it the glyph textures, before the renderer is
    // destroyed.
    Painter painter(renderer);
    uint32_t windowId = SDL_GetWindowID(window);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    // The first picture must be drawn here, because the loop starts by waiting for an event.
    Paint(renderer, painter, state);
    SDL_Event event;
    while (!state.Finished() && SDL_WaitEvent(&event)) {
      // Handles the event that ended the wait, then drains the queue, so a burst of mouse moves
      // costs one repaint.
      HandleEvent(event, windowId, state);
      while (!state.Finished() && SDL_PollEvent(&event)) HandleEvent(event, windowId, state);
      if (!state.Finished()) Paint(renderer, painter, state);
    }
    if (!state.Finished()) state.Close();  // the event queue failed
  }

  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  // Closing the only window also queues a quit, and keys still held belong to
  // the dialog: neither may reach the application's message loop.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_QUIT);
  // Both flushes cover ranges of event types: this one the window events, the next the keyboard,
  // text and mouse events up to the wheel.
  SDL_FlushEvents(SDL_WINDOWEVENT, SDL_SYSWMEVENT);
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return state.Result() == OptionsDialogResult::Ok;
}

}  // namespace voxa
