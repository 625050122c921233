#pragma once

namespace voxa {

// Fills the class registry with every class a project may contain. Once, at start-up.
void RegisterAllClasses();

}  // namespace voxa
