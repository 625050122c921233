#include "vm/strings.h"

#include <cstring>

#include "core/managed_heap.h"

namespace voxa {

const char* ManagedString(const char* bytes, size_t length) {
  char* text = static_cast<char*>(ManagedAlloc(length + 1));
  if (length) std::memcpy(text, bytes, length);
  text[length] = 0;
  return text;
}

const char* ConcatStrings(const char* a, const char* b) {
  const size_t lengthA = SafeLength(a);
  const size_t lengthB = SafeLength(b);
  char* text = static_cast<char*>(ManagedAlloc(lengthA + lengthB + 1));
  if (lengthA) std::memcpy(text, a, lengthA);
  if (lengthB) std::memcpy(text + lengthA, b, lengthB);
  text[lengthA + lengthB] = 0;
  return text;
}

size_t SafeLength(const char* text) { return text ? std::strlen(text) : 0; }

bool StringsEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace voxa
