// What model drawing shares with the render commands.
#pragma once

namespace voxa {

class TGLDriverBase;
class TModel;

// Position, rotation (z, y, x), the normal matrix, then the scale unless it is
// (1, 1, 1): the normal matrix never includes the model's scale.
void ApplyModelTransform(TGLDriverBase& driver, const TModel& model);

}  // namespace voxa
