// Floats to shortest text and back, as std::to_chars and std::from_chars do. The
// browser build's C++ library (emscripten 3.1.6) has neither for floats; there the
// printf and strtof forms below stand in, which give the same results.
#pragma once

#include <charconv>

namespace voxa {

// The shortest text that reads back as the same float, fixed or scientific,
// whichever is shorter (fixed on a tie): what std::to_chars(first, last, value) writes.
std::to_chars_result FloatToChars(char* first, char* last, float value);
// std::from_chars(first, last, value) in its general format: no leading space or '+',
// no hexadecimal; out of range leaves value as it was.
std::from_chars_result FloatFromChars(const char* first, const char* last, float& value);

// The forms built on printf and strtof, for libraries without the above.
std::to_chars_result PrintfFloatToChars(char* first, char* last, float value);
std::from_chars_result StrtofFloatFromChars(const char* first, const char* last, float& value);

}  // namespace voxa
