// String values shared by the machine and the built-in functions: references to
// zero-terminated 8-bit text, no encoding, no length field. A null reference (the
// element of a fresh string array) reads as the empty string everywhere except in
// StringsEqual.
#pragma once

#include <cstddef>

namespace voxa {

// A managed copy of `length` bytes with a terminating zero; lives while a root holds it.
const char* ManagedString(const char* bytes, size_t length);
const char* ConcatStrings(const char* a, const char* b);
size_t SafeLength(const char* text);
// Managed strings do not change once made, except through code the machine cannot
// see into (an external library's function); after such a call no length it
// remembered is trusted.
void StringsMayHaveChanged();
// Two nulls are equal; a null never equals a non-null reference, not even an empty
// string; otherwise the bytes decide.
bool StringsEqual(const char* a, const char* b);

}  // namespace voxa
