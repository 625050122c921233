// Material application: the render state a TMaterial stands for, switched through
// the driver with its CurrentMaterial as the only cache, so that only the state
// that differs from the previous material is sent to the driver.
//
// Depends on: render/render_components.h (TMaterial), render/gl_drivers.h. Main (rendering)
// thread only.
#pragma once

namespace voxa {

class TGLDriverBase;
class TMaterial;
class TMaterialTexture;

// The state used outside any project material; both have every property at its
// default and belong to no list.
extern TMaterial* DefaultMaterial;
extern TMaterialTexture* DefaultMaterialTexture;

// Once the component classes are registered.
void CreateDefaultMaterials();
void DestroyDefaultMaterials();

// Material may be null: the cache is cleared and the next material applies in full.
void UseMaterial(TGLDriverBase& driver, TMaterial* material);

class TLight;
// Light `index` from the light's settings; writes the light's PositionW.
void ApplyLight(TGLDriverBase& driver, TLight& light, int index);
// After the pass: lights above 0 off, light 0 back on in white.
void RemoveLight(TGLDriverBase& driver, int index);

}  // namespace voxa
