/*
 * Turns bitmap content into GL textures, reads them back as floats, and registers the properties
 * of bitmaps and their producers. Textures are made lazily: Update and PrepareTexture call
 * Refresh, which either runs the producer chain or hands the bitmap's own pixels to
 * UploadOwnPixels. Pixels left by SetPendingData serve for one upload. Drawing producers bracket
 * their work with BeginRender and EndRender, which sends the framebuffer's pixels down that same
 * upload path. TextureValid and Handle are the state these steps share.
 */
#include "render/bitmap.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/assert.h"
#include "render/gl_constants.h"
#include "render/gl_drivers.h"
#include "render/render_host.h"
#include "vm/variables.h"

namespace voxa {

namespace {

// Null while there is no context to make textures in.
TGLDriverBase* TextureDriver() {
  TGLDriverBase* driver = ContentDriver();
  return driver && driver->HasContext() ? driver : nullptr;
}

}  // namespace

// The message goes in as an argument, not as the format, so a percent sign in it prints as it
// stands.
void WarnAbout(const TKComponent& component, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ComponentJsonPath(component).c_str(), message.c_str());
}

// PendingData is not released here, since whoever set it still owns it.
TKBitmap::~TKBitmap() { DeleteTexture(); }

// Handle is cleared even when there is no driver left to delete the texture with, so a stale name
// cannot be used later. Clearing TextureValid makes the next Update or PrepareTexture rebuild.
void TKBitmap::DeleteTexture() {
  if (Handle != 0)
    if (TGLDriverBase* driver = ContentDriver()) driver->DeleteTexture(uint32_t(Handle));
  Handle = 0;
  TextureValid = 0;
}

// A Width of -5 gives 0 and 20000 gives 8192. Sizes of pixel buffers must come from here or
// PixelCount, not from the raw Width.
int32_t TKBitmap::PixelWidth() const { return std::clamp(Width, 0, kMaxBitmapSide); }

int32_t TKBitmap::PixelHeight() const { return std::clamp(Height, 0, kMaxBitmapSide); }

// Takes over neither pixels nor producers: with no pending data set, the new bitmap's first
// refresh makes it white.
TKBitmap* TKBitmap::CreateLike(const TKBitmap& source) {
  auto* bitmap = voxa::Create<TKBitmap>();
  bitmap->Width = source.Width;
  bitmap->Height = source.Height;
  bitmap->Filter = source.Filter;
  return bitmap;
}

// Stores the pointer without marking the texture stale. A new bitmap uploads the data on first
// use, but one whose TextureValid is already 1 needs an explicit Refresh, as PrepareTexture would
// return the old texture.
void TKBitmap::SetPendingData(const void* data, uint32_t format, uint32_t type) {
  PendingData = const_cast<void*>(data);
  PendingFormat = format;
  PendingType = type;
}

void TKBitmap::Update() {
  // Property changes are noticed here and not in PrepareTexture, which looks at TextureValid
  // alone.
  if (!TextureValid || IsChanged || (Producers && Producers->IsChanged)) Refresh();
}

void TKBitmap::ResetGpuResources() {
  DeleteTexture();
  TContent::ResetGpuResources();
}

void TKBitmap::Refresh() {
  // Without a context everything stays as it was, pending pixels and change flags included, so a
  // later call can still do the work.
  if (!TextureDriver()) return;
  DeleteTexture();
  if (Producers && Producers->Count > 0) {
    Refreshing = true;
    RefreshFromProducers();
    Refreshing = false;
  } else {
    UploadOwnPixels();
  }
  // Cleared after the producers have run, so a change flagged during the run counts as handled.
  IsChanged = false;
  if (Producers) Producers->IsChanged = false;
  // Says that a refresh has run, not that a texture exists: Handle may still be 0, which is why
  // ReadPixels checks it separately.
  TextureValid = 1;
}

void TKBitmap::UploadOwnPixels() {
  const int32_t width = PixelWidth(), height = PixelHeight();
  TextureImage image{.width = width,
                     .height = height,
                     .format = GL_RGBA,
                     .type = GL_UNSIGNED_BYTE,
                     .filter = GetFilter(),
                     .generateMipmaps = GetFilter() == TextureFilterCode::LinearMipmaps,
                     .clampToEdge = ClampToEdge};
  // Declared outside the branch because image.pixels points into it until the upload below.
  std::vector<uint8_t> white;
  if (PendingData) {
    image.format = PendingFormat;
    image.type = PendingType;
    image.pixels = PendingData;
    // Dropped once used, because the owner may free the pixels after this refresh. Another refresh
    // without new data uploads white.
    PendingData = nullptr;
  } else {
    // Four bytes of 255 per pixel make opaque white; a 64 x 64 bitmap takes 4096 * 4 = 16384
    // bytes.
    white.assign(PixelCount() * 4, 255);
    image.pixels = white.data();
  }
  Handle = int32_t(TextureDriver()->UploadTexture(0, image));
}

uint32_t TKBitmap::PrepareTexture() {
  if (!TextureValid) Refresh();
  return uint32_t(Handle);
}

std::vector<float> TKBitmap::ReadPixels(uint32_t format, int channels) {
  PrepareTexture();
  TGLDriverBase* driver = TextureDriver();
  // Zeros in the expected amount let callers index the result without a check: 64 x 64 with 4
  // channels is 16384 floats. The channel count matters just for this case, so it has to agree
  // with format.
  if (Handle == 0 || !driver) return std::vector<float>(PixelCount() * size_t(channels), 0.0f);
  return driver->ReadTexture(uint32_t(Handle), PixelWidth(), PixelHeight(), format);
}

std::vector<float> TKBitmap::GetPixelsRGBA() { return ReadPixels(GL_RGBA, 4); }

std::vector<float> TKBitmap::GetPixelsRGB() { return ReadPixels(GL_RGB, 3); }

// Draw through the returned driver, which BeginOffscreen chooses and which need not be the content
// driver itself.
TGLDriverBase& TKBitmap::BeginRender() {
  TGLDriverBase* driver = TextureDriver();
  VOXA_ASSERT(driver, "a bitmap is drawn only while it refreshes, with a context");
  TGLDriverBase& drawing = driver->BeginOffscreen(PixelWidth(), PixelHeight());
  if (!TextureValid) Refresh();
  return drawing;
}

// Relies on BeginRender having found a driver, so it has no null check. The pixels are read before
// EndOffscreen, while the drawing is still there.
void TKBitmap::EndRender() {
  TGLDriverBase& driver = *TextureDriver();
  std::vector<uint8_t> pixels = driver.ReadPixels(PixelWidth(), PixelHeight());
  SetPendingData(pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE);
  // Must upload before the local vector goes away. That holds for a bitmap without producers; one
  // with producers would run them here instead of taking the pending pixels.
  Refresh();
  driver.EndOffscreen();
}

void TKBitmap::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  // The field starts at 0 in the header, which means a bitmap without pixels; 64 comes from this
  // list.
  list.AddInteger("Width", Width, 64).Describe("width in pixels");
  list.AddInteger("Height", Height, 64).Describe("height in pixels");
  list.AddByte("Filter", Filter).WithCodes(CodeNames(TextureFilterCode{})).Describe("texture filtering");
  list.AddInteger("Handle", Handle).MarkTransient().Describe("the GL texture name, readable by scripts");
}

// Moves the texture and any pending pixels over instead of copying them. ClampToEdge stays this
// bitmap's own.
void TKBitmap::CopyAndDestroy(TContent* source) {
  auto* other = dynamic_cast<TKBitmap*>(source);
  if (other) {
    DeleteTexture();
    Handle = other->Handle;
    TextureValid = other->TextureValid;
    Width = other->Width;
    Height = other->Height;
    PendingData = other->PendingData;
    PendingFormat = other->PendingFormat;
    PendingType = other->PendingType;
    Filter = other->Filter;
    // Without this, deleting source below would delete the texture just taken over.
    other->Handle = 0;
    other->TextureValid = 0;
  }
  // Runs for content of another class too, so the caller must not use source afterwards in either
  // case.
  delete source;
}

void TBitmapProducerWithOptionalArgument::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBoolean("UseBlankSource", UseBlankSource)
      .Describe("draw on a new blank bitmap instead of the one on the producer stack");
}

TKBitmap* TBitmapProducerWithOptionalArgument::GetOptionalArgument(TKArrayList* stack) const {
  if (UseBlankSource || stack->Count == 0) return nullptr;
  // Looks at the top before popping, so content that is not a bitmap stays on the stack and the
  // caller gets null.
  return dynamic_cast<TKBitmap*>(static_cast<TObject*>(stack->Last())) ? static_cast<TKBitmap*>(stack->Pop()) : nullptr;
}

void TBitmapRect::DefineProperties(TKPropertyList& list) {
  TBitmapProducerWithOptionalArgument::DefineProperties(list);
  list.AddColor("Color", Color, {0.5f, 0.5f, 0.5f, 1.0f}).Describe("colour of the rectangle");
  // On a bitmap 64 pixels wide, -0.2 to 0.2 runs from 25.6 to 38.4, a fifth of the width.
  list.AddRect("Area", Area, {-0.2f, -0.2f, 0.2f, 0.2f})
      .Describe("the rectangle: x1, y1, x2, y2 in -1..1 bitmap coordinates");
}

void TBitmapZoomRotate::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  // Being added to 1, a Zoom of 0 stands for factor 1 and 0.5 for 1.5.
  list.AddFloat("Zoom", Zoom).Describe("zoom factor added to 1");
  list.AddFloat("Rotation", Rotation).Describe("rotation in turns");
  list.AddFloat("ScaleX", ScaleX, 1).Describe("horizontal scale");
  list.AddFloat("ScaleY", ScaleY, 1).Describe("vertical scale");
}

void TBitmapExpression::DefineProperties(TKPropertyList& list) {
  TBitmapProducerWithOptionalArgument::DefineProperties(list);
  list.AddExpression("Expression", Expression)
      .Describe("code run once per pixel; it reads X, Y and sets the pixel's colour");
}

void TBitmapFromFile::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBinary("BitmapFile", BitmapFile).Describe("the image data, raw pixels or JPEG");
  list.AddByte("Transparency", Transparency)
      .WithCodes(CodeNames(TransparencyCode{}))
      .Describe("which pixels become transparent");
  list.AddBoolean("HasAlphaLayer", HasAlphaLayer).Describe("raw data carries an alpha channel");
  list.AddByte("DataFormat", DataFormat).WithCodes(CodeNames(DataFormatCode{})).Describe("raw pixels or JPEG");
  // The size of the stored raw data, kept apart from the Width and Height of the bitmap being
  // built.
  list.AddInteger("ImageWidth", ImageWidth).Describe("width of raw pixel data");
  list.AddInteger("ImageHeight", ImageHeight).Describe("height of raw pixel data");
}

void TBitmapBlur::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("Radius", Radius).Describe("blur radius in pixels");
  list.AddFloat("Amplitude", Amplitude, 1).Describe("strength of the blur");
  list.AddByte("Kernel", Kernel).WithCodes(CodeNames(BlurKernelCode{})).Describe("blur kernel");
  list.AddByte("Direction", Direction).WithCodes(CodeNames(BlurDirectionCode{})).Describe("blur direction");
}

void TBitmapLoad::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  // The reference can lead back to the bitmap being built, directly or through further loads;
  // TKBitmap::Refreshing is what reveals such a cycle.
  list.AddComponentRef("Bitmap", Bitmap).Describe("the TKBitmap whose pixels are pushed");
}

void TBitmapCombine::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddByte("Method", Method).WithCodes(CodeNames(CombineMethodCode{})).Describe("how the two bitmaps are combined");
  list.AddBoolean("ExcludeAlpha", ExcludeAlpha).Describe("keep the alpha of the first bitmap");
}

void TBitmapCells::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddByte("CellColor", CellColor).WithCodes(CodeNames(CellColorCode{})).Describe("how cells are coloured");
  list.AddByte("PointsPlacement", PointsPlacement)
      .WithCodes(CodeNames(PointsPlacementCode{}))
      .Describe("how the cell points are placed");
  // The cell colours are computed from this measure, so changing it alters the shading as well as
  // the cell shapes.
  list.AddByte("DistanceMetric", DistanceMetric)
      .WithCodes(CodeNames(DistanceMetricCode{}))
      .Describe("distance measure between pixels and points");
  list.AddInteger("Seed", Seed, 42).Describe("random seed of the points");
  list.AddInteger("BorderPixels", BorderPixels, 2).Describe("width of the cell borders in pixels");
  list.AddInteger("PointCount", PointCount, 10).Describe("number of cell points");
}

void TBitmapDistort::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddScalar("Amount", Amount, 0.2f).Describe("strength of the distortion");
}

void TBitmapPixels::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("PointCount", PointCount, 10).Describe("number of pixels set");
  list.AddByte("ColorChannel", ColorChannel)
      .WithCodes(CodeNames(ColorChannelCode{}))
      .Describe("which channels the random pixels set");
  list.AddInteger("Seed", Seed, 42).Describe("random seed");
}

void TBitmapConvolution::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBoolean("TransposeKernel", TransposeKernel).Describe("apply the kernel transposed");
  list.AddComponentRef("KernelArray", KernelArray).Describe("a TDefineArray holding the kernel");
  list.AddFloat("Divisor", Divisor, 1).Describe("the sum is divided by this");
  // With a weighted sum of 6, a Divisor of 3 and a Bias of 0.5 the result is 2.5.
  list.AddFloat("Bias", Bias).Describe("added after the division");
}

void TBitmapNoise::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("StartOctave", StartOctave, 1).Describe("first octave of the noise");
  list.AddInteger("Octaves", Octaves, 3).Describe("number of octaves");
  list.AddScalar("Offset", Offset, 0.5f).Describe("value added to the noise");
  // At 0.7, three octaves have relative amplitudes of 1, 0.7 and 0.49.
  list.AddScalar("Persistence", Persistence, 0.7f).Describe("amplitude factor from one octave to the next");
  list.AddFloat("ZOffset", ZOffset, 42).Describe("third noise coordinate");
  list.AddByte("ColorChannel", ColorChannel)
      .WithCodes(CodeNames(ColorChannelCode{}))
      .Describe("which channels the noise sets");
  list.AddBoolean("Tile", Tile).Describe("noise that repeats seamlessly at the edges");
}

}  // namespace voxa
