// Scalar field functions and the producer that polygonises their surface.
#pragma once

#include "core/behaviour.h"
#include "scene/meshes.h"

namespace voxa {

// Base of the field functions; each has its own placement in the world.
class TImplicitFunction : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;

  Vector3 Position;
  Vector3 Scale;
  // In turns.
  Vector3 Rotation;
};

enum class ImplicitPrimitiveKindCode : uint8_t {
  UnitSphere = 0,
  Torus = 1,
  RoundedCube = 2,  // any other kind evaluates to 0
};

class TImplicitPrimitive : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitPrimitive;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitPrimitiveKindCode GetKind() const { return ImplicitPrimitiveKindCode(Kind); }

  uint8_t Kind = 0;
  float MajorRadius = 0;
  float MinorRadius = 0;
};

class TImplicitExpression : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitExpression;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Expression = nullptr;
  // The point being evaluated, read by the expression.
  float X = 0;
  float Y = 0;
  float Z = 0;
};

enum class ImplicitCombineKindCode : uint8_t {
  Union = 0,
  Intersection = 1,
  Difference = 2,  // any other kind evaluates to 0
};

class TImplicitCombine : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitCombine;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitCombineKindCode GetKind() const { return ImplicitCombineKindCode(Kind); }

  uint8_t Kind = 0;
  float Blend = 0;
  TKComponentList* Children = nullptr;
};

enum class ImplicitWarpKindCode : uint8_t {
  Twist = 0,
  Bend = 1,
  Taper = 2,
};

class TImplicitWarp : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitWarp;
  void DefineProperties(TKPropertyList& list) override;
  ImplicitWarpKindCode GetKind() const { return ImplicitWarpKindCode(Kind); }

  uint8_t Kind = 0;
  TKComponentList* Children = nullptr;
  float Amount = 0;
};

// Scale is inherited but not used by this producer.
class TMeshImplicit : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshImplicit;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Functions = nullptr;
  float GridSize = 0;
  int32_t GridBounds = 0;
  uint8_t FullScan = 0;
};

}  // namespace voxa
