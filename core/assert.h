// Checks of what the code itself promises (a caller's precondition, an internal
// invariant). A failure is a bug in the program, not something a user did: it is
// reported with its place and the process aborts at once, in every build type, so
// that a debugger or sanitizer stops right there. What a user can cause (bad
// project data, a missing device) goes through FatalError instead.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace voxa {

[[noreturn, gnu::cold, gnu::noinline]] inline void AssertionFailed(const char* file, int line, const char* condition,
                                                                   const char* what) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, what, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace voxa

#define VOXA_ASSERT(condition, what)                                 \
  do {                                                               \
    if (!(condition)) [[unlikely]]                                   \
      ::voxa::AssertionFailed(__FILE__, __LINE__, #condition, what); \
  } while (false)
