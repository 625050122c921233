// Scalar field functions and the producer that polygonises their surface.
//
// Inside is where a function's value is 0 or below. The producer walks the
// surface from a start point found near the origin, cube by cube over a lattice,
// splitting each cube into six tetrahedra, so it only visits cubes the surface
// crosses. With FullScan it scans every cube within the bounds instead, slab by
// slab, holding the field values of two layers of corners at a time. A walk visits
// at most kMaxImplicitCubes cubes and lattice indices within kMaxImplicitBounds, a
// scan reaches kMaxImplicitScanBounds at most, which bounds the time and memory of
// a run whatever GridBounds says.
//
// The corners' values alone decide which cubes are visited and which triangles they
// make, so the surface vertices are placed afterwards, the field evaluated for many
// points at once and, when no script is in the tree, on every processor.
#pragma once

#include <cstdint>

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "math/vector_math.h"
#include "scene/meshes.h"

namespace voxa {

class TTasks;

// Points a function's GetValues takes at once.
constexpr int32_t kImplicitBatch = 64;

// Up to kImplicitBatch points, each coordinate in an array of its own, so that one
// operation runs on several points at a time.
struct ImplicitPoints {
  float x[kImplicitBatch], y[kImplicitBatch], z[kImplicitBatch];
  Vector3 At(int32_t i) const { return {x[i], y[i], z[i]}; }
  void Set(int32_t i, const Vector3& point) {
    x[i] = point.x;
    y[i] = point.y;
    z[i] = point.z;
  }
};

// Base of the field functions; each has its own placement in the world.
class TImplicitFunction : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;
  // The field at a world point.
  float Evaluate(float x, float y, float z) { return Evaluate({x, y, z}); }
  float Evaluate(const Vector3& point) {
    const Vector3 local = TransformPoint(InverseTransform, point);
    return GetValue(local.x, local.y, local.z);
  }
  // The values Evaluate gives at each point, bit for bit, at less cost a point. Each
  // function takes up to kImplicitBatch points at a time, in order, its children the
  // same points after it, so a script in the tree sees its points in another order
  // than point by point unless the batches are of one point.
  void EvaluateMany(const Vector3* points, float* values, int32_t count, int32_t batch = kImplicitBatch);
  // Evaluate at the first count world points.
  void EvaluateBatch(const ImplicitPoints& points, float* values, int32_t count);
  // The field in the function's own frame.
  virtual float GetValue(float x, float y, float z) { return 0; }
  // GetValue at the first count points; by default one after another.
  virtual void GetValues(const ImplicitPoints& points, float* values, int32_t count);
  // Computes InverseTransform, and those of the functions below.
  virtual void Prepare();

  Vector3 Position;
  Vector3 Scale;
  // In turns.
  Vector3 Rotation;

  Matrix4 InverseTransform = IdentityMatrix();
};

// RoundedCube: any other kind evaluates to 0
#define VOXA_IMPLICIT_PRIMITIVE_KIND_CODES(X) X(UnitSphere) X(Torus) X(RoundedCube)
VOXA_DEFINE_CODES(ImplicitPrimitiveKindCode, VOXA_IMPLICIT_PRIMITIVE_KIND_CODES)

class TImplicitPrimitive : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitPrimitive;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitPrimitiveKindCode GetKind() const { return ImplicitPrimitiveKindCode(Kind); }
  float GetValue(float x, float y, float z) override;
  void GetValues(const ImplicitPoints& points, float* values, int32_t count) override;

  uint8_t Kind = 0;
  float MajorRadius = 0;
  float MinorRadius = 0;
};

class TImplicitExpression : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitExpression;
  void DefineProperties(TKPropertyList& list) override;
  float GetValue(float x, float y, float z) override;

  TKComponentList* Expression = nullptr;
  // The point being evaluated, read by the expression.
  float X = 0;
  float Y = 0;
  float Z = 0;
};

// Difference: any other kind evaluates to 0
#define VOXA_IMPLICIT_COMBINE_KIND_CODES(X) X(Union) X(Intersection) X(Difference)
VOXA_DEFINE_CODES(ImplicitCombineKindCode, VOXA_IMPLICIT_COMBINE_KIND_CODES)

class TImplicitCombine : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitCombine;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitCombineKindCode GetKind() const { return ImplicitCombineKindCode(Kind); }
  // With fewer than two children: the first child's value, or 0 without any.
  float GetValue(float x, float y, float z) override;
  void GetValues(const ImplicitPoints& points, float* values, int32_t count) override;
  void Prepare() override;

  uint8_t Kind = 0;
  float Blend = 0;
  TKComponentList* Children = nullptr;
};

// Bend: Amount 0 divides by zero: non-finite values, treated as inside
#define VOXA_IMPLICIT_WARP_KIND_CODES(X) X(Twist) X(Bend) X(Taper)
VOXA_DEFINE_CODES(ImplicitWarpKindCode, VOXA_IMPLICIT_WARP_KIND_CODES)

class TImplicitWarp : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitWarp;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitWarpKindCode GetKind() const { return ImplicitWarpKindCode(Kind); }
  // An unknown kind leaves the point as it is; no child gives 0.
  float GetValue(float x, float y, float z) override;
  void GetValues(const ImplicitPoints& points, float* values, int32_t count) override;
  void Prepare() override;
  // The point at which the child is evaluated.
  Vector3 Warped(const Vector3& point) const;

  uint8_t Kind = 0;
  TKComponentList* Children = nullptr;
  float Amount = 0;
};

// Scale is inherited but not used by this producer.
constexpr int32_t kMaxImplicitCubes = 2000000;
constexpr int32_t kMaxImplicitBounds = 200000;
// (2 x 127 + 1)^3 cubes, twice the default box's.
constexpr int32_t kMaxImplicitScanBounds = 127;

class TMeshImplicit : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshImplicit;
  void DefineProperties(TKPropertyList& list) override;
  // An empty Functions list makes an empty mesh.
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  // The mesh of the first function, made as ProduceOutput makes it: with the process's
  // task pool, or the one given, which places the vertices and scans the corner layers
  // of a field without scripts. The mesh is the same whatever the pool.
  TMesh* BuildMesh();
  TMesh* BuildMesh(TTasks& tasks);

  TKComponentList* Functions = nullptr;
  float GridSize = 0;
  int32_t GridBounds = 0;
  uint8_t FullScan = 0;

  // The cube limit has been reported on stderr.
  bool LimitReported = false;
};

}  // namespace voxa
