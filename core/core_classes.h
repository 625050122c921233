#pragma once

namespace voxa {

// Registers the core classes that have an id of their own (the logical group).
void RegisterCoreClasses();

}  // namespace voxa
