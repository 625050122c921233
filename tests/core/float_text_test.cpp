// The printf and strtof forms that stand in for std::to_chars and std::from_chars
// where the C++ library lacks them (the browser build) must give the same text and
// the same values, since state dumps and text projects are compared across builds.
#include "core/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace voxa {
namespace {

std::string StandardText(float value) {
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// A default errc means success; 64 bytes leave ample room for the shortest text of a float.
std::string StandIn(float value) {
  char buffer[64];
  const auto result = PrintfFloatToChars(buffer, buffer + sizeof buffer, value);
  EXPECT_EQ(result.ec, std::errc());
  return std::string(buffer, result.ptr);
}

TEST(FloatText, ShortestTextMatchesTheStandardLibrary) {
  const float cases[] = {0.0f,
                         -0.0f,
                         1.0f,
                         -1.5f,
                         0.1f,
                         0.016666f,
                         100.0f,
                         1e10f,
                         123456789.0f,
                         1e-4f,
                         0.001f,
                         3.4028235e38f,
                         -7.9990406f,
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float value : cases) EXPECT_EQ(StandIn(value), StandardText(value)) << "for " << double(value);
}

TEST(FloatText, ShortestTextMatchesOnRandomBitPatterns) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(26);
  for (int i = 0; i < 20000; i++) {
    // Random bits spread over the exponents and both signs, including subnormals, which random
    // decimal values would hardly reach.
    const float value = std::bit_cast<float>(uint32_t(random()));
    if (std::isnan(value)) continue;
    ASSERT_EQ(StandIn(value), StandardText(value)) << "bits " << std::bit_cast<uint32_t>(value);
  }
}

TEST(FloatText, ShortBufferIsTooSmall) {
  char buffer[3];
  // "0.125" needs five characters and the buffer has three.
  EXPECT_EQ(PrintfFloatToChars(buffer, buffer + sizeof buffer, 0.125f).ec, std::errc::value_too_large);
}

TEST(FloatText, ReadingMatchesTheStandardLibrary) {
  // Many of these are read differently by plain strtof, which skips leading spaces and accepts a
  // plus sign and a hex prefix. std::from_chars takes just the "0" of "0x1p3".
  const char* cases[] = {"1.5", "-0.25e3", "3.4028235e38", "1e39", "-1e39", "1e-50", "  1", "+1", "abc",
                         "",    "0x1p3",   "-0x10",        "inf",  "-nan",  "1.5x",  "1e",  ".5", "5."};
  for (const char* text : cases) {
    const std::string source = text;
    // Both start at 42, so a failed read that changes its output on one side shows up as a
    // difference.
    float standard = 42, standIn = 42;
    const auto expected = std::from_chars(source.data(), source.data() + source.size(), standard);
    const auto got = StrtofFloatFromChars(source.data(), source.data() + source.size(), standIn);
    EXPECT_EQ(got.ec, expected.ec) << "for \"" << text << "\"";
    EXPECT_EQ(got.ptr - source.data(), expected.ptr - source.data()) << "for \"" << text << "\"";
    // NaN never equals itself, so for it the error code and position have to do.
    if (!std::isnan(standard)) {
      EXPECT_EQ(standIn, standard) << "for \"" << text << "\"";
    }
  }
}

}  // namespace
}  // namespace voxa
