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

void SetBlending(uint8_t blend) {
  if (blend == 0) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  switch (blend) {
    case 1:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 2:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
    case 3:
      glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
      break;
    case 4:
      glBlendFunc(GL_SRC_ALPHA_SATURATE, GL_ONE);
      break;
    case 5:
      glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
      break;
    case 6:
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    default:
      break;  // blending on, factors as they were
  }
}

void SetShading(const TMaterial* previous, uint8_t shading) {
  if (previous && (previous->Shading == 2 || previous->Shading == 3)) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
  }
  switch (shading) {
    case 0:
      glShadeModel(GL_SMOOTH);
      break;
    case 1:
      glShadeModel(GL_FLAT);
      break;
    case 2:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      break;
    case 3:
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

  if (driver.Kind == 0) {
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

  if (first || previous->Shading != material->Shading) SetShading(previous, material->Shading);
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

  if (first || previous->Blend != material->Blend) SetBlending(material->Blend);

  // Texture units and shader programs are not switched here yet.
}

}  // namespace voxa
