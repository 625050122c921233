#include "app/all_classes.h"

#include "app/application.h"
#include "app/application_script_host.h"
#include "audio/audio_components.h"
#include "core/core_classes.h"
#include "files/file.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "scene/meshes.h"
#include "vm/expressions.h"

namespace voxa {

void RegisterAllClasses() {
  RegisterCoreClasses();
  RegisterAppClasses();
  RegisterVmClasses();
  RegisterSceneClasses();
  RegisterRenderClasses();
  RegisterAudioClasses();
  RegisterFileClasses();
  // The state used outside any project material exists from the start.
  CreateDefaultMaterials();
  InstallApplicationScriptHost();
}

}  // namespace voxa
