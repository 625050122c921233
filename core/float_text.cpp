/*
 * Turns floats into their shortest round-trip text and parses them back. The writer raises the
 * precision of a scientific form until it reads back equal, builds the fixed form from the same
 * digits and copies out the shorter. The reader first rejects or cuts input that strtof would take
 * too liberally, then translates its end pointer and errno into a from_chars result. Both
 * hand-built forms are compiled everywhere; the feature test at the end only decides whether
 * FloatToChars and FloatFromChars use them or the standard library.
 */
#include "core/float_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace voxa {

namespace {

// Writes all of the text or none of it, and no terminating null.
std::to_chars_result CopyOut(char* first, char* last, const std::string& text) {
  if (text.size() > size_t(last - first)) return {last, std::errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

std::string WholeNumberText(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", double(value));
  return buffer;
}

// The fixed form of "d.ddde±X", with exactly the significant digits given; a whole
// number is written out exactly, as the standard's nearest text of that length.
std::string FixedFromScientific(const std::string& scientific, float value) {
  // Padding with zeros would be wrong for large whole numbers: 1073741824 has the shortest form
  // 1.0737418e+09, which would pad to 1073741800. With the digits 15, exponent -3 gives 0.0015 and
  // exponent 0 gives 1.5.
  const bool negative = scientific[0] == '-';
  const size_t start = negative ? 1 : 0;
  const size_t exponentAt = scientific.find('e');
  std::string digits;
  for (size_t i = start; i < exponentAt; i++)
    if (scientific[i] != '.') digits += scientific[i];
  const int exponent = std::atoi(scientific.c_str() + exponentAt + 1);
  const int count = int(digits.size());
  std::string fixed = negative ? "-" : "";
  if (exponent < 0)
    fixed += "0." + std::string(size_t(-exponent - 1), '0') + digits;
  else if (exponent >= count - 1)
    return WholeNumberText(value);
  else
    fixed += digits.substr(0, size_t(exponent + 1)) + "." + digits.substr(size_t(exponent + 1));
  return fixed;
}

}  // namespace

std::to_chars_result PrintfFloatToChars(char* first, char* last, float value) {
  char buffer[64];
  // Must come before the loop: these texts have no exponent for FixedFromScientific to find.
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
    return CopyOut(first, last, text);
  }
  // Nine significant digits always read back as the same float.
  for (int digits = 1; digits <= 9; digits++) {
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, double(value));
    if (digits == 9 || std::strtof(buffer, nullptr) == value) break;
  }
  const std::string scientific = buffer;
  const std::string fixed = FixedFromScientific(scientific, value);
  // 10000 ties with 1e+04 and stays fixed; 100000 is longer than 1e+05 and goes out as scientific.
  return CopyOut(first, last, fixed.size() <= scientific.size() ? fixed : scientific);
}

std::from_chars_result StrtofFloatFromChars(const char* first, const char* last, float& value) {
  // strtof needs a terminating null, which the caller's range need not have.
  std::string text(first, last);
  if (text.empty() || text[0] == '+' || std::isspace(uint8_t(text[0]))) return {first, std::errc::invalid_argument};
  // The general format reads "0x1p3" as 0 followed by other text.
  const size_t digitsAt = text[0] == '-' ? 1 : 0;
  if (text.size() > digitsAt + 1 && text[digitsAt] == '0' && (text[digitsAt + 1] == 'x' || text[digitsAt + 1] == 'X'))
    text.resize(digitsAt + 1);
  // strtof sets errno on a range error but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  const float parsed = std::strtof(text.c_str(), &end);
  if (end == text.c_str()) return {first, std::errc::invalid_argument};
  const char* stop = first + (end - text.c_str());
  // ERANGE may also accompany a subnormal result, which is still a usable value; only overflow and
  // underflow to zero are refused.
  if (errno == ERANGE && (std::isinf(parsed) || parsed == 0)) return {stop, std::errc::result_out_of_range};
  value = parsed;
  return {stop, std::errc()};
}

#ifdef __cpp_lib_to_chars
std::to_chars_result FloatToChars(char* first, char* last, float value) { return std::to_chars(first, last, value); }

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
  return std::from_chars(first, last, value);
}
#else
std::to_chars_result FloatToChars(char* first, char* last, float value) {
  return PrintfFloatToChars(first, last, value);
}

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
  return StrtofFloatFromChars(first, last, value);
}
#endif

}  // namespace voxa
