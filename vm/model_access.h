// What the model built-ins need of the model set, which lives in the scene layer
// above the engine. The scene fills this in when it makes a model set; until
// then the built-ins spawn and collect nothing.
#pragma once

#include <cstdint>

namespace voxa {

class TKComponent;
class TKArrayList;

struct ModelAccess {
  // A copy of the model, spawned into the world of the model's application; null
  // when there is no such world.
  TKComponent* (*spawnCopy)(TKComponent& model) = nullptr;
  // The category's list of models (active or not, created when missing) in the
  // world of the context's application; null when there is none.
  TKArrayList* (*categoryList)(TKComponent* context, int32_t category) = nullptr;
  // Whether a model of such a list is active.
  bool (*isActive)(const TKComponent& model) = nullptr;
};

extern ModelAccess ModelHooks;

}  // namespace voxa
