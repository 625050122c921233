// Script threads where the page has one thread (the browser build without
// threads): cooperative fibers on the main thread, each with a C stack and an
// asyncify stack of its own. The message loop gives every fiber that is due its
// turn between two frames; a fiber runs until it sleeps or its code ends. A fiber
// that never sleeps holds the page until it ends. Elsewhere none are made.
#pragma once

#include <functional>

namespace voxa {

#if defined(__EMSCRIPTEN__) && !VOXA_THREADS
constexpr bool kFibersAvailable = true;
#else
constexpr bool kFibersAvailable = false;
#endif

// Makes a fiber that runs body once, from the message loop's next turn on. False
// when no fiber can be made (none in this build, or no memory for its stacks).
bool StartFiber(std::function<void()> body);

// On a fiber: gives the page its turn and goes on at the first turn of the
// message loop at least milliseconds later (0 or less: the next turn), then
// returns true. Elsewhere it returns false at once.
bool SleepOnFiber(int milliseconds);

// The message loop, once per turn, on the main fiber: each fiber due when the
// turn began runs until it sleeps or ends; one that ended gives back its stacks.
void RunDueFibers();

// Fibers made and not yet ended.
int FiberCount();

}  // namespace voxa
