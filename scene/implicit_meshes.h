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

class TImplicitPrimitive : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitPrimitive;
  void DefineProperties(TKPropertyList& list) override;

  // 0 unit sphere, 1 torus, 2 rounded cube.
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

class TImplicitCombine : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitCombine;
  void DefineProperties(TKPropertyList& list) override;

  // 0 union, 1 intersection, 2 difference.
  uint8_t Kind = 0;
  float Blend = 0;
  TKComponentList* Children = nullptr;
};

class TImplicitWarp : public TImplicitFunction {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TImplicitWarp;
  void DefineProperties(TKPropertyList& list) override;

  // 0 twist, 1 bend, 2 taper.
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
