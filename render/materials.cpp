#include "render/materials.h"

#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"

namespace voxa {

TMaterial* DefaultMaterial = nullptr;
TMaterialTexture* DefaultMaterialTexture = nullptr;

namespace {

// Booleans are bytes in which any non-zero value means true.
bool Differs(uint8_t a, uint8_t b) { return (a != 0) != (b != 0); }

void SetBlending(BlendCode blend) {
  if (blend == BlendCode::Disabled) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  switch (blend) {
    case BlendCode::Alpha:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendCode::AlphaAdditive:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
    case BlendCode::SourceColor:
      glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
      break;
    case BlendCode::AlphaSaturateAdditive:
      glBlendFunc(GL_SRC_ALPHA_SATURATE, GL_ONE);
      break;
    case BlendCode::InverseAlpha:
      glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
      break;
    case BlendCode::PremultipliedAlpha:
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    default:
      break;  // blending on, factors as they were
  }
}

bool DrawsOutlines(ShadingCode shading) { return shading == ShadingCode::Wireframe || shading == ShadingCode::Points; }

void SetShading(const TMaterial* previous, ShadingCode shading) {
  if (previous && DrawsOutlines(previous->GetShading())) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
  }
  switch (shading) {
    case ShadingCode::Smooth:
      glShadeModel(GL_SMOOTH);
      break;
    case ShadingCode::Flat:
      glShadeModel(GL_FLAT);
      break;
    case ShadingCode::Wireframe:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      break;
    case ShadingCode::Points:
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      break;
    default:
      break;
  }
}

}  // namespace

void CreateDefaultMaterials() {
  DestroyDefaultMaterials();
  DefaultMaterial = Create<TMaterial>();
  DefaultMaterialTexture = Create<TMaterialTexture>();
}

void DestroyDefaultMaterials() {
  delete DefaultMaterial;
  delete DefaultMaterialTexture;
  DefaultMaterial = nullptr;
  DefaultMaterialTexture = nullptr;
}

void UseMaterial(TGLDriverBase& driver, TMaterial* material) {
  TMaterial* previous = driver.CurrentMaterial;
  driver.CurrentMaterial = material;
  if (!material) return;
  if (!material->KeepColor) driver.SetColor(material->Color);
  if (material == previous) return;
  const bool first = previous == nullptr;

  if (driver.GetKind() == GraphicsPipelineCode::FixedFunction) {
    glMaterialfv(GL_FRONT, GL_SPECULAR, &material->SpecularColor.r);
    glMaterialfv(GL_FRONT, GL_EMISSION, &material->EmissionColor.r);
    glMaterialf(GL_FRONT, GL_SHININESS, material->Shininess);
    if (first || Differs(previous->Light, material->Light)) {
      if (material->Light)
        glEnable(GL_LIGHTING);
      else
        glDisable(GL_LIGHTING);
    }
  }

  if (first || previous->Shading != material->Shading) SetShading(previous, material->GetShading());
  if (first || previous->WireframeWidth != material->WireframeWidth) glLineWidth(material->WireframeWidth);

  if (first || Differs(previous->ZBuffer, material->ZBuffer)) {
    if (material->ZBuffer) {
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
    } else {
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_FALSE);
    }
  }

  if (first || Differs(previous->DrawBackFace, material->DrawBackFace)) {
    if (material->DrawBackFace)
      glDisable(GL_CULL_FACE);
    else
      glEnable(GL_CULL_FACE);
  }

  if (first || previous->Blend != material->Blend) SetBlending(material->GetBlend());

  // Texture units and shader programs are not switched here yet.
}

}  // namespace voxa
