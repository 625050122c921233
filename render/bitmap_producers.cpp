// The twelve bitmap producers. CPU producers fill float arrays that the new
// bitmap uploads in one call; the rectangle and zoom producers draw with GL into
// the framebuffer and read the result back (TKBitmap::BeginRender / EndRender).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/fatal_error.h"
#include "core/tasks.h"
#include "core/typed_reference.h"
#include "math/random_noise.h"
#include "render/bitmap.h"
#include "render/gl_constants.h"
#include "render/jpeg_decoder.h"
#include "vm/codes.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

namespace {

using Pixels = std::vector<float>;

// Null when the content is missing or is no bitmap; the producers then return without touching the
// stack.
TKBitmap* AsBitmap(TContent* content) { return dynamic_cast<TKBitmap*>(content); }

// The top `count` entries of the stack are bitmaps.
bool HasBitmaps(const TKArrayList* stack, int count) {
  // Too few entries is an ordinary "no", so a producer that starts with this test can return with
  // the stack as it was.
  if (stack->Count < count) return false;
  for (int i = 0; i < count; i++)
    if (!dynamic_cast<TKBitmap*>(static_cast<TObject*>(stack->Get(stack->Count - 1 - i)))) return false;
  return true;
}

// The cast is unchecked, so HasBitmaps must have said yes first. The caller owns the popped bitmap
// and has to free it or push it again.
TKBitmap* PopBitmap(TKArrayList* stack) { return static_cast<TKBitmap*>(stack->Pop()); }

// The C++ remainder takes the sign of the value, hence the correction: with size 8, -1 gives r =
// -1 and so 7, and 9 gives 1. Size must be above 0. The 64-bit value lets callers add large
// offsets without overflow.
int32_t Wrap(int64_t value, int32_t size) {
  const int64_t r = value % size;
  return int32_t(r < 0 ? r + size : r);
}

// A copy of a width × height image as targetWidth × targetHeight, rows aligned at
// the bottom; what does not fit is dropped, what is missing stays zero.
Pixels FitTo(const Pixels& source, int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight,
             int channels) {
  // Equal sizes are the common case and need no row-by-row work.
  if (width == targetWidth && height == targetHeight) return source;
  Pixels fitted(size_t(targetWidth) * size_t(targetHeight) * size_t(channels), 0.0f);
  if (fitted.empty() || source.empty()) return fitted;
  // The smaller width is copied, while the row starts below use each image's own width. Fitting 4
  // x 4 into 2 x 8 takes two pixels from each of the four rows and leaves target rows 4 to 7 zero.
  const size_t rowFloats = size_t(std::min(width, targetWidth)) * size_t(channels);
  for (int32_t y = 0; y < std::min(height, targetHeight); y++)
    std::memcpy(&fitted[size_t(y) * size_t(targetWidth) * size_t(channels)],
                &source[size_t(y) * size_t(width) * size_t(channels)], rowFloats * sizeof(float));
  return fitted;
}

// Reads the source at its own size and fits the copy to the target, so that two bitmaps can be
// worked on pixel by pixel with one index.
Pixels PixelsSizedAs(TKBitmap& source, const TKBitmap& target) {
  return FitTo(source.GetPixelsRGBA(), source.PixelWidth(), source.PixelHeight(), target.PixelWidth(),
               target.PixelHeight(), 4);
}

// Uploads pixels (of the target's size) into target and pushes it.
void Deliver(TKBitmap* target, const void* pixels, GLenum format, GLenum type, TKArrayList* stack) {
  // The data must be pending before PrepareTexture, which is what uploads it. Callers keep their
  // buffer alive until Deliver returns. From the push on, the target belongs to whoever pops it.
  target->SetPendingData(pixels, format, type);
  target->PrepareTexture();
  stack->Add(target);
}

// Four corners of two floats each. A fan needs them in order around the outline; listed crosswise
// they would fold the quad over itself. A null texCoords draws without texture coordinates.
void DrawFan(TGLDriverBase& driver, const float* vertices, const float* texCoords) {
  driver.RenderArrays(GL_TRIANGLE_FAN, 4, 2, vertices, texCoords, nullptr);
}

// Between BeginRender and EndRender, so that the binding is the bitmap's own business.
void BindForDrawing(TGLDriverBase& driver, TKBitmap& source) {
  const uint32_t texture = source.PrepareTexture();
  driver.BindTextureUnit(0, {.texture = texture});
}

// Wrapped neighbour indices: entry k is the index of k - half, for k in 0 .. size + 2 half.
std::vector<int32_t> WrapTable(int32_t size, int32_t half) {
  // With size 4 and half 1 the table reads 3, 0, 1, 2, 3, 0. A lookup at x + i therefore yields
  // the column x + i - half, and the last entry serves the last pixel's farthest neighbour. Since
  // Wrap takes the remainder, a kernel wider than the image works too.
  std::vector<int32_t> table(size_t(size) + 2 * size_t(half));
  for (size_t k = 0; k < table.size(); k++) table[k] = Wrap(int64_t(k) - half, size);
  return table;
}

// A weight matrix for Convolve. The default side of 1 gives a half width of 0, so a kernel with
// just one side set works along a single axis.
struct ConvolutionKernel {
  std::vector<float> Weights;  // rows outer, columns inner
  int32_t Width = 1;
  int32_t Height = 1;
};

// Src and Dst: width × height RGB floats. Neighbours wrap around the edges.
void Convolve(const float* source, float* destination, int32_t width, int32_t height, const ConvolutionKernel& kernel,
              float divisor, float bias) {
  // An empty image has to leave here, because WrapTable would divide by a size of 0.
  if (width <= 0 || height <= 0) return;
  const int32_t halfX = (kernel.Width - 1) / 2, halfY = (kernel.Height - 1) / 2;
  // Looking up neighbours in tables made once per image spares a remainder for every weight of
  // every pixel.
  const std::vector<int32_t> columns = WrapTable(width, halfX), rows = WrapTable(height, halfY);
  const float* weights = kernel.Weights.data();
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      float r = 0, g = 0, b = 0;
      // Runs on through Weights over both kernel loops and starts again for each pixel.
      int n = 0;
      for (int32_t j = 0; j <= 2 * halfY; j++) {
        const float* row = source + size_t(rows[size_t(y + j)]) * size_t(width) * 3;
        for (int32_t i = 0; i <= 2 * halfX; i++) {
          const float w = weights[n++];
          const float* p = row + size_t(columns[size_t(x + i)]) * 3;
          r += w * p[0];
          g += w * p[1];
          b += w * p[2];
        }
      }
      // Destination must be a buffer apart from source: later pixels still read the unfiltered
      // values of this one as their neighbour.
      float* out = destination + (size_t(y) * size_t(width) + size_t(x)) * 3;
      // The bias is added after the division and is not scaled by it. Weights that add up to the
      // divisor keep a flat area at its brightness, and a bias of 0.5 then lifts it by 0.5.
      // Nothing is clamped here.
      out[0] = r / divisor + bias;
      out[1] = g / divisor + bias;
      out[2] = b / divisor + bias;
    }
}

// The weight of the pixel d steps from the centre, for d from -radius to radius. The caller
// handles radius 0 itself, since Gaussian divides by the radius and the others except Flat would
// give a lone 0.
float BlurWeight(BlurKernelCode kernel, int32_t radius, int32_t d) {
  switch (kernel) {
    case BlurKernelCode::Flat:
      return 1;
    case BlurKernelCode::Tent:
      // Falls evenly to 0 at both ends: radius 2 gives 0, 1, 2, 1, 0. Radius 1 thus leaves just
      // the centre pixel.
      return float(radius - std::abs(d));
    case BlurKernelCode::Gaussian:
      // The divisor scales the curve to the radius: at d = radius the exponent is -1 / 0.2 = -5,
      // so the outermost weight is about 0.007 for every radius.
      return std::pow(2.71f, -float(d * d) / (0.2f * float(radius) * float(radius)));
    default:
      // The reverse of a tent, with nothing at the centre: radius 2 gives 2, 1, 0, 1, 2.
      return float(std::abs(d));
  }
}

// Keeps random numbers drawn under a seed of the producer's own out of the program's sequence.
class SeedScope {
 public:
  // The old seed is saved in the initializer, before the body overwrites it. The destructor puts
  // it back however the scope is left.
  explicit SeedScope(int32_t seed) : saved(RandomSeed) { RandomSeed = uint32_t(seed); }
  ~SeedScope() { RandomSeed = saved; }
  // A copy would restore the seed a second time, later than intended.
  SeedScope(const SeedScope&) = delete;
  SeedScope& operator=(const SeedScope&) = delete;

 private:
  uint32_t saved;
};

// Alpha is left to the caller: TBitmapPixels sets it afterwards, and in TBitmapNoise it keeps the
// 0 of the fresh buffer. A channel value outside the four cases changes nothing.
void WriteChannel(float* pixel, ColorChannelCode channel, float value) {
  switch (channel) {
    case ColorChannelCode::Rgb:
      pixel[0] = pixel[1] = pixel[2] = value;
      break;
    case ColorChannelCode::Red:
      pixel[0] = value;
      break;
    case ColorChannelCode::Green:
      pixel[1] = value;
      break;
    case ColorChannelCode::Blue:
      pixel[2] = value;
      break;
  }
}

}  // namespace

// Rectangle -------------------------------------------------------------------

void TBitmapRect::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  TKBitmap* source = GetOptionalArgument(stack);
  // An argument is drawn upon and becomes the result itself, so it is neither freed nor copied.
  // Without one the rectangle goes on a new bitmap shaped like the content.
  TKBitmap* target = source ? source : TKBitmap::CreateLike(*bitmap);
  TGLDriverBase& driver = target->BeginRender();
  if (source) {
    // The result is read back from the framebuffer, so the old picture has to be drawn there
    // first, over -1 to 1 on both axes, and the rectangle after it.
    static const float kCorners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    static const float kTexCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    BindForDrawing(driver, *source);
    DrawFan(driver, kCorners, kTexCoords);
    // Unbinding the texture makes the rectangle plain colour instead of a tinted piece of the old
    // picture.
    driver.BindTextureUnit(0, {});
  }
  const float a = Area.left, b = Area.top, c = Area.right, d = Area.bottom;
  const float corners[8] = {a, b, a, d, c, d, c, b};
  driver.SetColor({Color.r, Color.g, Color.b, 1});
  DrawFan(driver, corners, nullptr);
  // The colour stays set in the driver; white keeps later textured drawing untinted.
  driver.SetColor({1, 1, 1, 1});
  target->EndRender();
  stack->Add(target);
}

// Zoom and rotation -------------------------------------------------------------

void TBitmapZoomRotate::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap || !HasBitmaps(stack, 1)) return;
  // Freed on return, after EndRender, because its texture is still needed while the fan is drawn.
  std::unique_ptr<TKBitmap> source(PopBitmap(stack));
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  TGLDriverBase& driver = target->BeginRender();
  // Rotation counts full turns: 0.25 becomes 90 degrees.
  if (Rotation != 0) driver.Rotate(Rotation * 360, 0, 0, 1);
  driver.Scale(ScaleX, ScaleY, 1);
  const float z = Zoom;
  // The quad reaches far beyond the visible -1 to 1, so that turning or shrinking it does not soon
  // bare the corners of the target.
  const float corners[8] = {-9, -9, -9, 9, 9, 9, 9, -9};
  // Texture coordinates run from z to 9 - z over 18 units. With Zoom 0 and no scaling the visible
  // two units span 4 to 5, one whole picture; Zoom 2.25 narrows that to 4.25 to 4.75, the middle
  // half at double size.
  const float texCoords[8] = {z, z, z, 9 - z, 9 - z, 9 - z, 9 - z, z};
  BindForDrawing(driver, *source);
  DrawFan(driver, corners, texCoords);
  driver.BindTextureUnit(0, {});
  target->EndRender();
  stack->Add(target);
}

// Per-pixel script ----------------------------------------------------------------

namespace {

// What one running band of rows needs to itself: an environment and the pixel
// argument array.
struct PixelState {
  // Size1 is 4 because the script sees one pixel at a time, as red, green, blue and alpha floats.
  PixelState() : PixelArray(voxa::Create<TDefineArray>()) { PixelArray->Size1 = 4; }
  std::unique_ptr<TDefineArray> PixelArray;
  std::unique_ptr<ExecutionEnvironment> Environment = std::make_unique<ExecutionEnvironment>();
};

// A run of whole rows that one task works through. FirstPixel points at the start of FirstRow in
// the full image, whose rows follow each other without gaps. The steps are the change of x and y
// per pixel.
struct PixelBand {
  float* FirstPixel = nullptr;
  int32_t Width = 0;
  int32_t Rows = 0;
  int32_t FirstRow = 0;
  float StepX = 0;
  float StepY = 0;
};

// Runs the script once per pixel with x, y and the pixel array as its arguments. Bands may run at
// the same time, so everything written here belongs to the state or to the band's own rows.
void RunBand(TKComponentList* code, const PixelBand& band, PixelState& state) {
  ExecutionEnvironment& environment = *state.Environment;
  TDefineArray& pixelArray = *state.PixelArray;
  // The state may have served another band before, so the environment starts afresh.
  environment.Init();
  // These two pushes just reserve cells 0 and 1; the loop stores the real x and y there.
  environment.PushFloat(0);
  environment.PushFloat(0);
  environment.PushPointer(&pixelArray);
  float* pixel = band.FirstPixel;
  // Starting from the band's row number gives a row the same y, up to rounding, however the image
  // was split.
  float y = float(band.FirstRow) * band.StepY;
  for (int32_t row = 0; row < band.Rows; row++) {
    float x = 0;
    for (int32_t column = 0; column < band.Width; column++) {
      // Both each time: a script may have written its argument cells.
      environment.Stack[0] = StackCell::FromFloat(x);
      environment.Stack[1] = StackCell::FromFloat(y);
      // The array is pointed at the pixel's own floats, so what the script writes lands in the
      // image and needs no copying back.
      pixelArray.SetExternalData(pixel);
      RunCode(code, &environment);
      pixel += 4;
      x += band.StepX;
    }
    y += band.StepY;
  }
}

}  // namespace

void TBitmapExpression::RunOverPixels(float* pixels, int32_t width, int32_t height, TTasks& tasks) {
  // Without a script the pixels stay as they came, so an argument passes through and a new image
  // stays zero.
  if (!Expression || Expression->Count == 0 || width <= 0 || height <= 0) return;
  const ChunkSplit split = SplitIntoChunks(height, tasks.ProcessorCount(), 1);
  // Made here, not in the bands: creating components is for one thread at a time.
  const int32_t stateCount = std::min(split.chunks, tasks.ProcessorCount());
  std::vector<std::unique_ptr<PixelState>> states;
  for (int32_t i = 0; i < stateCount; i++) states.push_back(std::make_unique<PixelState>());
  // There can be more bands than states. A band borrows a slot while it runs, and two running
  // bands must not share one.
  StateSlots slots(stateCount);
  tasks.Run(
      [&](int32_t index) {
        PixelBand band;
        band.FirstRow = index * split.chunkSize;
        // The last band takes what is left: height 10 with chunks of 4 gives bands of 4, 4 and 2
        // rows.
        band.Rows = std::min(split.chunkSize, height - band.FirstRow);
        band.Width = width;
        band.FirstPixel = pixels + size_t(band.FirstRow) * size_t(width) * 4;
        // Dividing by width - 1 puts the last column at x = 1: five columns get 0, 0.25, 0.5, 0.75
        // and 1. A single column stays at 0 and avoids the division by zero.
        band.StepX = width > 1 ? 1.0f / float(width - 1) : 0.0f;
        band.StepY = height > 1 ? 1.0f / float(height - 1) : 0.0f;
        const int32_t slot = slots.Take();
        RunBand(Expression, band, *states[size_t(slot)]);
        // Handed back only after RunBand is done with the state, so that the next band can take
        // it.
        slots.Give(slot);
      },
      0, split.chunks, 1);
}

void TBitmapExpression::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  std::unique_ptr<TKBitmap> source(GetOptionalArgument(stack));
  // The argument, when there is one, sets the size of the result; otherwise the content does.
  TKBitmap* target = TKBitmap::CreateLike(source ? *source : *bitmap);
  Pixels pixels = source ? source->GetPixelsRGBA() : Pixels(target->PixelCount() * 4, 0.0f);
  // Its pixels and shape have been taken over by now, so its memory can go before the script runs.
  source.reset();
  RunOverPixels(pixels.data(), target->PixelWidth(), target->PixelHeight(), GetTasks());
  Deliver(target, pixels.data(), GL_RGBA, GL_FLOAT, stack);
}

// Embedded image ---------------------------------------------------------------

namespace {

// A borrowed view of tightly packed rows, bottom row first. The bytes must outlive it. Null Data
// means no image.
struct SourceImage {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BytesPerPixel = 3;
};

// Source rows are aligned with the target's at the top; surplus stays zero.
std::vector<uint8_t> FitImage(const SourceImage& source, int32_t width, int32_t height, TransparencyCode transparency) {
  std::vector<uint8_t> result(size_t(width) * size_t(height) * 4, 0);
  // Without data the result is all zero, which is black and fully transparent.
  if (result.empty() || !source.Data) return result;
  const auto b = size_t(source.BytesPerPixel);
  const size_t sourceRow = size_t(source.Width) * b;
  for (int32_t k = 0; k < std::min(source.Height, height); k++) {
    // k counts rows from the top, while row 0 in memory is the bottom one. A source 2 rows high in
    // a target of 4 fills target rows 3 and 2 and leaves 1 and 0 zero.
    const size_t rowStart = size_t(source.Height - 1 - k) * sourceRow;
    // Skips rather than stops: the top rows lie at the end of the data, so when it is cut short
    // the rows still to come may be there.
    if (rowStart >= source.Size) continue;
    // Counts whole pixels, so a row cut off inside a pixel is not read past its end: 10 bytes at 3
    // per pixel give 3 pixels.
    const int32_t available = int32_t(std::min(sourceRow, source.Size - rowStart) / b);
    const uint8_t* from = source.Data + rowStart;
    uint8_t* to = &result[size_t(height - 1 - k) * size_t(width) * 4];
    for (int32_t x = 0; x < std::min({source.Width, width, available}); x++) {
      uint8_t* pixel = to + size_t(x) * 4;
      std::memcpy(pixel, from + size_t(x) * b, b);
      // With BlackIsTransparent a pixel is see-through when all four of its bytes are 0, so black
      // with a nonzero alpha byte becomes opaque. Otherwise four-byte data keeps its own alpha,
      // and three-byte data has none to keep and gets 0.
      if (transparency == TransparencyCode::Opaque)
        pixel[3] = 255;
      else if (transparency == TransparencyCode::BlackIsTransparent)
        pixel[3] = (pixel[0] | pixel[1] | pixel[2] | pixel[3]) ? 255 : 0;
      else if (b == 3)
        pixel[3] = 0;
    }
  }
  return result;
}

}  // namespace

void TBitmapFromFile::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  const int32_t width = target->PixelWidth(), height = target->PixelHeight();
  SourceImage source{BitmapFile.Data, size_t(std::max(BitmapFile.Size, 0)), width, height, HasAlphaLayer ? 4 : 3};
  // An ImageWidth of 0 means the data has the target's own size. The clamp turns negative sides
  // into 0 and bounds the products computed from them.
  if (ImageWidth != 0) {
    source.Width = std::clamp(ImageWidth, 0, kMaxBitmapSide);
    source.Height = std::clamp(ImageHeight, 0, kMaxBitmapSide);
  }
  // Declared outside the branch because source may point into its bytes until the upload at the
  // end.
  JpegImage jpeg;
  if (GetDataFormat() == DataFormatCode::Jpeg) {
    std::string error;
    if (!DecodeJpeg(BitmapFile.Data, source.Size, kMaxBitmapSide, jpeg, error)) {
      WarnAbout(*this, error + "; the image stays transparent");
      // Null Data makes FitImage return zeros, and the default of 3 bytes per pixel keeps the
      // direct upload below from being chosen.
      source = {};
    } else {
      if (!jpeg.Warning.empty()) WarnAbout(*this, "JPEG data: " + jpeg.Warning);
      if (ImageWidth != 0 && (jpeg.Width != source.Width || jpeg.Height != source.Height))
        WarnAbout(*this, "the JPEG image is " + std::to_string(jpeg.Width) + "x" + std::to_string(jpeg.Height) +
                             ", not " + std::to_string(ImageWidth) + "x" + std::to_string(ImageHeight));
      // The decoded size replaces the declared one, so a mismatch costs a warning and not a skewed
      // picture.
      source = {jpeg.Rgb.data(), jpeg.Rgb.size(), jpeg.Width, jpeg.Height, 3};
    }
  } else if (source.Size < size_t(source.Width) * size_t(source.Height) * size_t(source.BytesPerPixel)) {
    // A warning is enough: FitImage copies the pixels that are there and leaves the rest zero.
    WarnAbout(*this, "BitmapFile holds " + std::to_string(source.Size) + " bytes, fewer than the image needs");
  }

  const size_t fullSize = size_t(width) * size_t(height) * 4;
  // Data already in the target's layout is uploaded as it stands. The size test matters because
  // the upload reads fullSize bytes, and short data has to go through FitImage.
  if (source.BytesPerPixel == 4 && source.Width == width && source.Height == height &&
      GetTransparency() == TransparencyCode::AlphaFromData && source.Size >= fullSize) {
    Deliver(target, source.Data, GL_RGBA, GL_UNSIGNED_BYTE, stack);
    return;
  }
  const std::vector<uint8_t> pixels = FitImage(source, width, height, GetTransparency());
  Deliver(target, pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE, stack);
}

// Blur and convolution -------------------------------------------------------------

void TBitmapBlur::ProduceOutput(TContent* content, TKArrayList* stack) {
  if (!HasBitmaps(stack, 1)) return;
  std::unique_ptr<TKBitmap> source(PopBitmap(stack));
  TKBitmap* target = TKBitmap::CreateLike(*source);
  // Just the three colour channels are read, blurred and uploaded; the source's alpha is not
  // carried over.
  Pixels pixels = source->GetPixelsRGB();
  source.reset();
  const int32_t width = target->PixelWidth(), height = target->PixelHeight();
  Pixels result(pixels.size());

  // A radius of 0 or below would divide by a zero weight sum: the image passes through.
  const int32_t radius = std::clamp(Radius, 0, 1024);
  ConvolutionKernel line;
  float sum = 0;
  for (int32_t d = -radius; d <= radius; d++) {
    line.Weights.push_back(radius == 0 ? 1.0f : BlurWeight(GetKernel(), radius, d));
    sum += line.Weights.back();
  }
  // Dividing by the weight sum gives the average, and Amplitude scales it: a sum of 4 with
  // Amplitude 2 divides by 2, twice the average. Amplitude 0 makes the divisor infinite and the
  // image black.
  const float divisor = sum / Amplitude;
  // One line of weights serves as a column and as a row. For radius 10, two passes of 21 weights
  // replace a square of 441.
  ConvolutionKernel vertical = line, horizontal = line;
  vertical.Height = horizontal.Width = 2 * radius + 1;

  // A raw Direction above 1 gets no vertical pass, whatever GetDirection makes of it.
  if (GetDirection() != BlurDirectionCode::Horizontal && Direction <= 1) {
    Convolve(pixels.data(), result.data(), width, height, vertical, divisor, 0);
    // The second pass has to read the output of the first, and Convolve cannot work in place,
    // hence the copy. Each pass applies Amplitude, so 2 makes the image four times as bright in
    // Both.
    if (GetDirection() == BlurDirectionCode::Both) pixels = result;
  }
  if (GetDirection() != BlurDirectionCode::Vertical)
    Convolve(pixels.data(), result.data(), width, height, horizontal, divisor, 0);
  Deliver(target, result.data(), GL_RGB, GL_FLOAT, stack);
}

void TBitmapConvolution::ProduceOutput(TContent* content, TKArrayList* stack) {
  if (!HasBitmaps(stack, 1)) return;
  // The kernel is checked in full before the source is popped, so each early return leaves the
  // image on the stack as the result.
  TDefineArray* array = Referenced(KernelArray);
  if (!array) {
    WarnAbout(*this, "no KernelArray; the image passes through unchanged");
    return;
  }
  // An unset dimension counts as 1, so an array of 5 with no second size is a line of 5 weights.
  const int32_t d1 = std::max(array->Size1, 1), d2 = std::max(array->Size2, 1);
  constexpr int32_t kMaxKernelSide = 255;
  const bool isFloat = array->VariableType == uint8_t(VariableType::Float);
  if (!isFloat && array->VariableType != uint8_t(VariableType::Integer)) {
    WarnAbout(*this, "KernelArray must hold numbers; the image passes through unchanged");
    return;
  }
  // The side limits are tested first, which keeps d1 * d2 at 65025 or less and free of overflow.
  if (d1 > kMaxKernelSide || d2 > kMaxKernelSide || array->ElementCount() < d1 * d2) {
    WarnAbout(*this, "KernelArray of " + std::to_string(array->ElementCount()) +
                         " elements is not a kernel of at most 255 x 255; the image passes through unchanged");
    return;
  }
  const uint8_t* data = array->GetData();
  // Integer kernels are converted one element at a time, so the filter itself deals in floats
  // alone.
  auto element = [&](int32_t index) {
    if (isFloat) return reinterpret_cast<const float*>(data)[index];
    return float(reinterpret_cast<const int32_t*>(data)[index]);
  };
  ConvolutionKernel kernel;
  kernel.Width = TransposeKernel ? d2 : d1;
  kernel.Height = TransposeKernel ? d1 : d2;
  for (int32_t o = 0; o < kernel.Width; o++)
    for (int32_t m = 0; m < kernel.Height; m++)
      kernel.Weights.push_back(element(TransposeKernel ? d1 * o + m : d1 * m + o));

  std::unique_ptr<TKBitmap> source(PopBitmap(stack));
  TKBitmap* target = TKBitmap::CreateLike(*source);
  const Pixels pixels = source->GetPixelsRGB();
  source.reset();
  Pixels result(pixels.size());
  Convolve(pixels.data(), result.data(), target->PixelWidth(), target->PixelHeight(), kernel, Divisor, Bias);
  Deliver(target, result.data(), GL_RGB, GL_FLOAT, stack);
}

// Copy, combination, displacement ---------------------------------------------------

void TBitmapLoad::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  TKBitmap* source = Referenced(Bitmap);
  // The source is a referenced component, not a stack argument: it is read here and not freed.
  if (!bitmap || !source) return;
  if (source == bitmap) {
    WarnAbout(*this, "a bitmap cannot load itself");
    return;
  }
  // Each would build the other first, for ever.
  if (source->Refreshing)
    FatalError(std::string(GetInfo(*this)->Name) + " at " + ComponentJsonPath(*this) + ": the bitmap it loads (" +
               ComponentJsonPath(*source) + ") is being built and needs this one (" + ComponentJsonPath(*bitmap) +
               "): bitmaps that load each other never finish");
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  // Reading the pixels can make the source build itself, so the self and Refreshing tests have to
  // come before it.
  const Pixels pixels = PixelsSizedAs(*source, *target);
  Deliver(target, pixels.data(), GL_RGBA, GL_FLOAT, stack);
}

void TBitmapCombine::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap || !HasBitmaps(stack, 2)) return;
  // The last pushed bitmap comes off first and is the upper operand; the order matters for
  // Subtract.
  std::unique_ptr<TKBitmap> top(PopBitmap(stack));
  std::unique_ptr<TKBitmap> below(PopBitmap(stack));
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  const Pixels a = PixelsSizedAs(*top, *target);
  // Changed in place to become the result, so whatever a method skips shows the lower image.
  Pixels b = PixelsSizedAs(*below, *target);
  // With ExcludeAlpha the alpha of the lower image is kept.
  const int channels = ExcludeAlpha ? 3 : 4;
  for (size_t pixel = 0; pixel < b.size(); pixel += 4)
    for (int c = 0; c < channels; c++) {
      float& lower = b[pixel + size_t(c)];
      const float upper = a[pixel + size_t(c)];
      switch (GetMethod()) {
        case CombineMethodCode::Add:
          lower = std::clamp(lower + upper, 0.0f, 1.0f);
          break;
        case CombineMethodCode::Subtract:
          // Upper minus lower: 0.8 over 0.3 gives 0.5, and 0.3 over 0.8 is clamped to 0.
          lower = std::clamp(upper - lower, 0.0f, 1.0f);
          break;
        case CombineMethodCode::Multiply:
          lower = lower * upper;
          break;
        default:
          break;
      }
    }
  Deliver(target, b.data(), GL_RGBA, GL_FLOAT, stack);
}

void TBitmapDistort::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap || !HasBitmaps(stack, 2)) return;
  // The picture to distort is on top of the stack and the displacement map beneath it.
  std::unique_ptr<TKBitmap> image(PopBitmap(stack));
  std::unique_ptr<TKBitmap> map(PopBitmap(stack));
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  const int32_t width = target->PixelWidth(), height = target->PixelHeight();
  const Pixels a = PixelsSizedAs(*image, *target);
  const Pixels b = PixelsSizedAs(*map, *target);
  // A separate buffer, since a pixel may be fetched from a place the loop has already passed.
  Pixels result(a.size());
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
      // The map's green moves along y and its blue along x, as a fraction of the image side. With
      // width 256, Amount 0.5 and blue 0.25 the offset is 32 pixels. Map areas filled with zero by
      // the fitting move nothing.
      const auto offsetY = int64_t(std::nearbyint(float(height) * Amount * b[at + 1]));
      const auto offsetX = int64_t(std::nearbyint(float(width) * Amount * b[at + 2]));
      // The offset says where to read from, so a positive one shifts the picture towards lower
      // coordinates. Wrap brings places beyond an edge in again on the other side.
      const size_t from = (size_t(Wrap(y + offsetY, height)) * size_t(width) + size_t(Wrap(x + offsetX, width))) * 4;
      std::memcpy(&result[at], &a[from], 4 * sizeof(float));
    }
  Deliver(target, result.data(), GL_RGBA, GL_FLOAT, stack);
}

// Cells -----------------------------------------------------------------------------

namespace {

// A cell's centre and colour. Largest collects the greatest distance of the pixels that are
// nearest to this point, and CellGradient divides by it.
struct CellPoint {
  int32_t X = 0, Y = 0;
  float Color[3] = {};
  double Largest = 0;
};

// The two closest points of a pixel, as distances and as indices into the point list. A
// SecondNearest of -1 means that no second point has been seen yet.
struct CellPixel {
  double Best = 0, Second = 0;
  int32_t Nearest = 0, SecondNearest = 0;
};

std::vector<CellPoint> PlaceCellPoints(PointsPlacementCode placement, int32_t requested, int32_t width,
                                       int32_t height) {
  std::vector<CellPoint> points;
  int32_t n = requested;
  // The side of a roughly square grid: 8 points give sqrt(9) = 3. The result is at least 1 even
  // for a count of 0 or below, so the divisions by grid below are defined.
  const auto grid = int32_t(std::lround(std::sqrt(double(std::max(n, 0)) + 1)));
  for (int32_t i = 0; i < n && i <= 63; i++) {
    CellPoint point;
    switch (placement) {
      case PointsPlacementCode::Random:
        // The order of the random draws is part of the picture: swapping Y and X, or adding a
        // draw, would change the result for every existing seed.
        point.Y = RandomInt(height);
        point.X = RandomInt(width);
        break;
      case PointsPlacementCode::FourStaggered:
        // Resets the loop's own limit, so any count of 1 or more ends up as four points. On 8 x 8
        // they are (0,0), (4,2), (0,4) and (4,6).
        n = 4;
        point.X = ((i % 2) * width) / 2;
        point.Y = (height * i) / 4;
        break;
      case PointsPlacementCode::Grid:
        // Fills column by column. With grid 3 on 90 x 90, point 5 has column 1 and row 2 and lies
        // at (30, 60).
        point.X = (i / grid) * (width / grid);
        point.Y = (i % grid) * (height / grid);
        break;
      default:
        point.X = RandomInt(width);
        point.Y = (i % grid) * (height / grid);
        break;
    }
    // Drawn for each point even if the cell colour ignores it, so that switching CellColor leaves
    // the points in place.
    for (float& channel : point.Color) channel = RandomFloat();
    points.push_back(point);
  }
  return points;
}

double CellDistance(DistanceMetricCode metric, int32_t dx, int32_t dy, int32_t e) {
  switch (metric) {
    case DistanceMetricCode::EuclideanSquared:
      // Computed in double, as the squares of large sides would overflow 32 bits. The result stays
      // squared; the colouring takes the root.
      return double(dx) * dx + double(dy) * dy;
    case DistanceMetricCode::Manhattan:
      return double(dx) + dy;
    case DistanceMetricCode::AxisDifference:
      return std::abs(double(dx) - dy);
    case DistanceMetricCode::AxisProduct:
      // Adding 2 to each factor keeps the product from falling to 0 along the whole row and column
      // of a point.
      return (double(dx) + 2) * (double(dy) + 2);
    default:
      // Rows weigh most, then the side given by e, then columns: dy 3, e 1 and dx 10 make 6144 +
      // 1024 + 10 = 7178.
      return double(dy) * 2048 + double(e) * 1024 + dx;
  }
}

constexpr double kNoDistance = 1e300;

// Yields 0 instead of dividing by zero, for example for a cell whose only pixel is its own point.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

// Works in two passes. The first finds the nearest points of every pixel and the largest
// distances; the second colours, which needs those maxima complete and the neighbours' cells
// known.
void TBitmapCells::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  const int32_t width = target->PixelWidth(), height = target->PixelHeight();
  Pixels result(target->PixelCount() * 4, 0.0f);
  std::vector<CellPoint> points;
  {
    SeedScope seed(Seed);
    points = PlaceCellPoints(GetPointsPlacement(), PointCount, width, height);
  }
  // No points means a transparent black image, and it keeps the first pass from indexing an empty
  // list.
  if (points.empty() || width == 0 || height == 0) {
    Deliver(target, result.data(), GL_RGBA, GL_FLOAT, stack);
    return;
  }

  std::vector<CellPixel> cells(target->PixelCount());
  double largest = 0;
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      CellPixel& cell = cells[size_t(y) * size_t(width) + size_t(x)];
      for (int32_t k = 0; k < int32_t(points.size()); k++) {
        const CellPoint& point = points[size_t(k)];
        int32_t dx = std::abs(x - point.X);
        // Takes the shorter way round, so that the pattern joins at the edges: on width 100, x = 5
        // and a point at 90 are 85 apart directly and 15 across the edge.
        if (dx > width / 2) dx = width - dx;
        int32_t dy = std::abs(point.Y - y);
        int32_t e = point.Y < y ? 1 : 0;
        if (dy > height / 2) {
          dy = height - dy;
          e = point.Y < y ? -2 : -1;
        }
        const double d = CellDistance(GetDistanceMetric(), dx, dy, e);
        if (k == 0) {
          // The first point fills the record; the huge second distance lets the next point replace
          // it.
          cell = {d, kNoDistance, 0, -1};
        } else if (d < cell.Best) {
          // The old best has to move down to second place before it is overwritten. The strict
          // comparisons let the earlier point win a tie.
          cell.Second = cell.Best;
          cell.SecondNearest = cell.Nearest;
          cell.Best = d;
          cell.Nearest = k;
        } else if (d < cell.Second) {
          cell.Second = d;
          cell.SecondNearest = k;
        }
      }
      // Happens with a single point. Using it as its own second makes the border distance 0
      // instead of a value drawn from kNoDistance.
      if (cell.SecondNearest < 0) cell = {cell.Best, cell.Best, cell.Nearest, cell.Nearest};
      CellPoint& nearest = points[size_t(cell.Nearest)];
      nearest.Largest = std::max(nearest.Largest, cell.Best);
      largest = std::max(largest, cell.Best);
    }

  const int32_t border = BorderPixels;
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      const CellPixel& cell = cells[size_t(y) * size_t(width) + size_t(x)];
      bool edge1 = false, edge2 = false;
      if (border > 0) {
        // A pixel is on an edge when one of the four pixels at the border distance belongs to
        // another cell. Wrapping carries the borders across the image edges.
        const int32_t neighbours[4][2] = {{x, y - border}, {x + border, y}, {x, y + border}, {x - border, y}};
        for (const auto& n : neighbours) {
          const CellPixel& other = cells[size_t(Wrap(n[1], height)) * size_t(width) + size_t(Wrap(n[0], width))];
          edge1 = edge1 || other.Nearest != cell.Nearest;
          edge2 = edge2 || other.SecondNearest != cell.SecondNearest;
        }
      }
      float* pixel = &result[(size_t(y) * size_t(width) + size_t(x)) * 4];
      pixel[3] = 1;
      const double b = cell.Best, s2 = cell.Second, m = points[size_t(cell.Nearest)].Largest;
      double v = 0;
      switch (GetCellColor()) {
        case CellColorCode::PointColor:
          for (int c = 0; c < 3; c++) pixel[c] = edge1 ? 0 : points[size_t(cell.Nearest)].Color[c];
          // The colour is already written, so this skips the shared grey assignment below the
          // switch.
          continue;
        case CellColorCode::CellGradient:
          // 1 at the point itself and 0 at the farthest pixel of its cell, so each cell uses the
          // full range whatever its size.
          v = edge1 ? 0 : 1 - std::sqrt(Ratio(b, m));
          break;
        case CellColorCode::Distance:
          v = std::sqrt(Ratio(b, largest)) + (edge1 ? 0.25 : 0);
          break;
        case CellColorCode::BorderDistance:
          // The two roots are equal midway between points, so the value is 0 at a cell's rim and
          // grows towards its centre.
          v = edge1 ? 0 : Ratio(std::sqrt(s2) - std::sqrt(b), std::sqrt(largest));
          if (!edge1 && GetPointsPlacement() == PointsPlacementCode::Grid) v /= 1.414;
          if (!edge1 && GetPointsPlacement() == PointsPlacementCode::FourStaggered) v /= 1.732;
          break;
        case CellColorCode::DistanceProduct:
          v = Ratio(std::sqrt(s2) * std::sqrt(b), largest);
          break;
        default:
          v = edge1 ? std::pow(Ratio(b, largest), 1.5) + 0.25 : std::pow(Ratio(b, largest), edge2 ? 1.8 : 1.5);
          break;
      }
      pixel[0] = pixel[1] = pixel[2] = float(v);
    }
  Deliver(target, result.data(), GL_RGBA, GL_FLOAT, stack);
}

// Random dots and noise ------------------------------------------------------------

void TBitmapPixels::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  // PointCount is a density per 4096 pixels: 256 x 256 has 16 such blocks, so a PointCount of 10
  // gives 160 dots.
  const size_t count = target->PixelCount();
  Pixels result(count * 4, 0.0f);
  // More dots than this would only overwrite each other; the cap keeps a wild count from hanging.
  const double dots = std::clamp(std::nearbyint(double(count) / 4096.0 * PointCount), 0.0, double(count) * 16);
  if (count > 0) {
    SeedScope seed(Seed);
    for (int64_t i = 0; i < int64_t(dots); i++) {
      // Position first, brightness second; the order fixes the picture for a seed. A pixel hit
      // twice keeps the later dot.
      const int32_t p = RandomInt(int32_t(std::min<size_t>(count, INT32_MAX)));
      // Dots range from 0.2 up to 1, so even the faintest can be seen. The same value becomes the
      // alpha.
      const float v = RandomFloat() * 0.8f + 0.2f;
      float* pixel = &result[size_t(p) * 4];
      WriteChannel(pixel, GetColorChannel(), v);
      pixel[3] = v;
    }
  }
  Deliver(target, result.data(), GL_RGBA, GL_FLOAT, stack);
}

void TBitmapNoise::ProduceOutput(TContent* content, TKArrayList* stack) {
  TKBitmap* bitmap = AsBitmap(content);
  if (!bitmap) return;
  TKBitmap* target = TKBitmap::CreateLike(*bitmap);
  const int32_t width = target->PixelWidth(), height = target->PixelHeight();
  Pixels result(target->PixelCount() * 4, 0.0f);
  const float c = Offset;
  // Evens out the brightness that Offset adds: the factor is 2 at Offset 0, 1 at 0.5 and 0.75 at
  // 1.
  const float factor = 1.5f * c * c + (2 - 2.75f * c);
  // Octaves beyond this add nothing a float can show.
  const int32_t octaves = std::clamp(Octaves, 0, 32);
  // Divides by the width and not by width - 1: u stops one step short of 1, where the next tile
  // would begin with u = 0.
  const float stepU = width > 0 ? 1.0f / float(width) : 0, stepV = height > 0 ? 1.0f / float(height) : 0;
  std::vector<float> weights;
  // The exponent counts from the first octave used, so StartOctave does not change the strengths.
  // Persistence 0.5 gives 1, 0.5, 0.25, and with Tile 1, 0.6, 0.36, which offsets some of the
  // contrast lost by blending.
  for (int32_t k = 0; k < octaves; k++) weights.push_back(std::pow(Tile ? 1.2f * Persistence : Persistence, float(k)));
  float v = 0;
  float* pixel = result.data();
  for (int32_t y = 0; y < height; y++, v += stepV) {
    float u = 0;
    for (int32_t x = 0; x < width; x++, u += stepU, pixel += 4) {
      float a = c;
      for (int32_t o = StartOctave; o < StartOctave + octaves; o++) {
        // Each octave doubles the frequency. A negative octave works as well: -1 gives 0.5.
        const float g = std::ldexp(1.0f, o);
        // Octaves read slices of the noise 3 apart in z, so they do not repeat one another's
        // pattern at the origin. ZOffset moves through the noise.
        const float zz = float(3 * o) + ZOffset;
        if (!Tile) {
          a += weights[size_t(o - StartOctave)] * Noise3(g * u, g * v, zz);
          continue;
        }
        // Blends four samples a whole tile apart. At u = 0 the unshifted one has full weight; as u
        // nears 1 the weight goes to the one at u - 1, which nears the value at u = 0. Opposite
        // edges therefore meet, and likewise along v.
        const float n = Noise3(g * u, g * v, zz) * (1 - u) * (1 - v) + Noise3(g * (u - 1), g * v, zz) * u * (1 - v) +
                        Noise3(g * (u - 1), g * (v - 1), zz) * u * v + Noise3(g * u, g * (v - 1), zz) * (1 - u) * v;
        a += weights[size_t(o - StartOctave)] * n;
      }
      WriteChannel(pixel, GetColorChannel(), a * factor);
    }
  }
  Deliver(target, result.data(), GL_RGBA, GL_FLOAT, stack);
}

}  // namespace voxa
