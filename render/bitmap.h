// Bitmaps: image content held as a GL texture, rebuilt by a chain of producers
// over the producer stack. CPU producers hand float pixel arrays to a new bitmap
// that uploads them on next use; drawing producers render into the framebuffer
// and read the pixels back.
//
// Depends on: core/behaviour.h. Threading: main thread, except the per-pixel
// expression, which runs its slices on the worker pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "render/gl_drivers.h"

namespace voxa {

class TTasks;

class TDefineArray;

// Larger sides are treated as this many pixels, so that a typo in a project
// cannot ask for gigabytes of pixels.
constexpr int32_t kMaxBitmapSide = 8192;

class TKBitmap : public TContent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKBitmap;
  ~TKBitmap() override;
  void DefineProperties(TKPropertyList& list) override;
  void Update() override;
  void ResetGpuResources() override;
  void CopyAndDestroy(TContent* source) override;
  TextureFilterCode GetFilter() const { return TextureFilterCode(Filter); }

  // A new bitmap without owner list, of the size and filter of source.
  static TKBitmap* CreateLike(const TKBitmap& source);
  // Width and Height as the texture has them: negative sides are 0, huge ones capped.
  int32_t PixelWidth() const;
  int32_t PixelHeight() const;
  size_t PixelCount() const { return size_t(PixelWidth()) * size_t(PixelHeight()); }

  // The caller keeps data alive until the next Refresh uploads it.
  void SetPendingData(const void* data, uint32_t format, uint32_t type);
  void Refresh();
  // Refreshes when needed; the texture's name, 0 while there is none.
  uint32_t PrepareTexture();
  // Read back from the texture, bottom row first.
  std::vector<float> GetPixelsRGBA();
  std::vector<float> GetPixelsRGB();
  // Drawing between these, with the driver BeginRender returns, in normalised
  // device coordinates over the bitmap's area of the current framebuffer, becomes
  // the bitmap (the driver's BeginOffscreen); only while the bitmap refreshes.
  TGLDriverBase& BeginRender();
  void EndRender();

  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Filter = 0;
  // The GL texture name.
  int32_t Handle = 0;

  uint8_t TextureValid = 0;
  // While its producers run: a producer that needs it then is part of a cycle.
  bool Refreshing = false;
  // Pixels waiting for the next upload; the producer that set them frees them.
  void* PendingData = nullptr;
  uint32_t PendingFormat = 0;
  uint32_t PendingType = 0;
  // Not a property: glyph textures, whose edges must not bring in the opposite edge when filtered.
  bool ClampToEdge = false;

 private:
  void DeleteTexture();
  void UploadOwnPixels();
  std::vector<float> ReadPixels(uint32_t format, int channels);
};

// One line on stderr about bad data in a component, prefixed by its path.
void WarnAbout(const TKComponent& component, const std::string& message);

// A producer that works on the bitmap below it on the stack, or on a blank
// image when there is none or UseBlankSource asks for one.
class TBitmapProducerWithOptionalArgument : public TContentProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  // Pops the source bitmap unless UseBlankSource; null when there is none.
  TKBitmap* GetOptionalArgument(TKArrayList* stack) const;

  uint8_t UseBlankSource = 0;
};

class TBitmapRect : public TBitmapProducerWithOptionalArgument {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapRect;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  voxa::Color Color;
  Rect Area;
};

class TBitmapZoomRotate : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapZoomRotate;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  float Zoom = 0;
  // Turns.
  float Rotation = 0;
  float ScaleX = 0;
  float ScaleY = 0;
};

class TBitmapExpression : public TBitmapProducerWithOptionalArgument {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapExpression;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  // The per-pixel script over the target's RGBA float pixels, in bands of rows
  // shared out over `tasks`' processors.
  void RunOverPixels(float* pixels, int32_t width, int32_t height, TTasks& tasks);

  TKComponentList* Expression = nullptr;
};

#define VOXA_TRANSPARENCY_CODES(X) X(Opaque) X(BlackIsTransparent) X(AlphaFromData)
VOXA_DEFINE_CODES(TransparencyCode, VOXA_TRANSPARENCY_CODES)

#define VOXA_DATA_FORMAT_CODES(X) X(RawPixels) X(Jpeg)
VOXA_DEFINE_CODES(DataFormatCode, VOXA_DATA_FORMAT_CODES)

class TBitmapFromFile : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapFromFile;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  TransparencyCode GetTransparency() const { return TransparencyCode(Transparency); }
  DataFormatCode GetDataFormat() const { return DataFormatCode(DataFormat); }

  TBinary BitmapFile;
  uint8_t Transparency = 0;
  uint8_t HasAlphaLayer = 0;
  uint8_t DataFormat = 0;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
};

// Weight at offset d of radius R: 1, R - |d|, 2.71^(-d^2 / (0.2 R^2)), |d|.
#define VOXA_BLUR_KERNEL_CODES(X) X(Flat) X(Tent) X(Gaussian) X(InverseTent)
VOXA_DEFINE_CODES(BlurKernelCode, VOXA_BLUR_KERNEL_CODES)

// Horizontal: so is any higher value
#define VOXA_BLUR_DIRECTION_CODES(X) X(Both) X(Vertical) X(Horizontal)
VOXA_DEFINE_CODES(BlurDirectionCode, VOXA_BLUR_DIRECTION_CODES)

class TBitmapBlur : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapBlur;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  BlurKernelCode GetKernel() const { return BlurKernelCode(Kernel); }
  BlurDirectionCode GetDirection() const { return BlurDirectionCode(Direction); }

  int32_t Radius = 0;
  float Amplitude = 0;
  uint8_t Kernel = 0;
  uint8_t Direction = 0;
};

class TBitmapLoad : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapLoad;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  TKBitmap* Bitmap = nullptr;
};

#define VOXA_COMBINE_METHOD_CODES(X) X(Add) X(Subtract) X(Multiply)
VOXA_DEFINE_CODES(CombineMethodCode, VOXA_COMBINE_METHOD_CODES)

class TBitmapCombine : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapCombine;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  CombineMethodCode GetMethod() const { return CombineMethodCode(Method); }

  uint8_t Method = 0;
  uint8_t ExcludeAlpha = 0;
};

// b and s: a pixel's DistanceMetric to the nearest and second-nearest point; m: the
// largest b in its cell; M: the largest b overall.
// CellGradient: 1 - sqrt(b / m)
// Distance: sqrt(b / M)
// BorderDistance: (sqrt(s) - sqrt(b)) / sqrt(M)
// DistanceProduct: sqrt(s) * sqrt(b) / M
// DistancePower: (b / M)^1.5
#define VOXA_CELL_COLOR_CODES(X) \
  X(PointColor) X(CellGradient) X(Distance) X(BorderDistance) X(DistanceProduct) X(DistancePower)
VOXA_DEFINE_CODES(CellColorCode, VOXA_CELL_COLOR_CODES)

#define VOXA_POINTS_PLACEMENT_CODES(X) X(Random) X(FourStaggered) X(Grid) X(GridRowsRandomX)
VOXA_DEFINE_CODES(PointsPlacementCode, VOXA_POINTS_PLACEMENT_CODES)

#define VOXA_DISTANCE_METRIC_CODES(X) X(EuclideanSquared) X(Manhattan) X(AxisDifference) X(AxisProduct) X(RowOrder)
VOXA_DEFINE_CODES(DistanceMetricCode, VOXA_DISTANCE_METRIC_CODES)

class TBitmapCells : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapCells;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  CellColorCode GetCellColor() const { return CellColorCode(CellColor); }
  PointsPlacementCode GetPointsPlacement() const { return PointsPlacementCode(PointsPlacement); }
  DistanceMetricCode GetDistanceMetric() const { return DistanceMetricCode(DistanceMetric); }

  uint8_t CellColor = 0;
  uint8_t PointsPlacement = 0;
  uint8_t DistanceMetric = 0;
  int32_t Seed = 0;
  int32_t BorderPixels = 0;
  int32_t PointCount = 0;
};

class TBitmapDistort : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapDistort;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  float Amount = 0;
};

// Also the channel of TBitmapNoise.
#define VOXA_COLOR_CHANNEL_CODES(X) X(Rgb) X(Red) X(Green) X(Blue)
VOXA_DEFINE_CODES(ColorChannelCode, VOXA_COLOR_CHANNEL_CODES)

class TBitmapPixels : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapPixels;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  ColorChannelCode GetColorChannel() const { return ColorChannelCode(ColorChannel); }

  int32_t PointCount = 0;
  uint8_t ColorChannel = 0;
  int32_t Seed = 0;
};

class TBitmapConvolution : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapConvolution;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  uint8_t TransposeKernel = 0;
  // A script array of weights.
  TDefineArray* KernelArray = nullptr;
  float Divisor = 0;
  float Bias = 0;
};

class TBitmapNoise : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TBitmapNoise;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  ColorChannelCode GetColorChannel() const { return ColorChannelCode(ColorChannel); }

  int32_t StartOctave = 0;
  int32_t Octaves = 0;
  float Offset = 0;
  float Persistence = 0;
  float ZOffset = 0;
  uint8_t ColorChannel = 0;
  uint8_t Tile = 0;
};

}  // namespace voxa
