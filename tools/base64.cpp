/*
 * Converts between bytes and base64 text in groups of three bytes and four characters. Both
 * directions pass a group through a 24-bit chunk, first byte highest. DigitValue inverts the
 * positions in kAlphabet, so the two must change together.
 */
#include "tools/base64.h"

namespace voxa {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Missing bytes stay zero: the single byte 0x4D makes chunk 0x4D0000, digits 19 and 16, and so
    // "TQ==".
    uint32_t chunk = uint32_t(data[i]) << 16;
    if (i + 1 < size) chunk |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) chunk |= data[i + 2];
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    uint32_t chunk = 0;
    for (size_t j = 0; j < 4; j++) {
      char c = text[i + j];
      int value = DigitValue(c);
      // Padding counts only in the final group, as its last character or last two, and shifts in
      // zero bits: "TQ==" has padding 2 and yields one byte.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        padding++;
        value = 0;
      } else if (value < 0 || padding > 0) {
        // Groups decoded before the bad character remain in out.
        return false;
      }
      chunk = (chunk << 6) | uint32_t(value);
    }
    out.push_back(uint8_t(chunk >> 16));
    if (padding < 2) out.push_back(uint8_t(chunk >> 8));
    if (padding < 1) out.push_back(uint8_t(chunk));
  }
  return true;
}

}  // namespace voxa
