#include "vm/strings.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/managed_heap.h"

namespace voxa {

const char* ManagedString(const char* bytes, size_t length) {
  char* text = static_cast<char*>(ManagedAlloc(length + 1));
  if (length) std::memcpy(text, bytes, length);
  text[length] = 0;
  return text;
}

namespace {

// Bumped by every collection (which may free a string and let a new block reuse
// its address) and by every call that may have written into a string.
std::atomic<uint64_t> stringsChanged{0};

// The string this thread joined last: a string built piece by piece is measured
// once, not at every piece. Valid while no change was noted since.
struct LastJoined {
  const char* text = nullptr;
  size_t length = 0;
  uint64_t changes = 0;
};
constinit thread_local LastJoined lastJoined;

uint64_t Changes() { return ManagedCollectionCount() + stringsChanged.load(std::memory_order_acquire); }

size_t JoinedLength(const char* text) {
  if (text && text == lastJoined.text && lastJoined.changes == Changes()) return lastJoined.length;
  return SafeLength(text);
}

}  // namespace

const char* ConcatStrings(const char* a, const char* b) {
  const size_t lengthA = JoinedLength(a);
  const size_t lengthB = JoinedLength(b);
  char* text = static_cast<char*>(ManagedAlloc(lengthA + lengthB + 1));
  if (lengthA) std::memcpy(text, a, lengthA);
  if (lengthB) std::memcpy(text + lengthA, b, lengthB);
  text[lengthA + lengthB] = 0;
  lastJoined = {text, lengthA + lengthB, Changes()};
  return text;
}

void StringsMayHaveChanged() { stringsChanged.fetch_add(1, std::memory_order_acq_rel); }

size_t SafeLength(const char* text) { return text ? std::strlen(text) : 0; }

bool StringsEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace voxa
