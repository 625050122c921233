// Runs the real voxa executable in a scratch directory, the way authors and
// players do, and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voxa::testing {

// Gives a test its own scratch directory, runs shell commands in it and returns the exit status
// and both output streams as one value. SetUp has to make the directory before Run is called,
// since Run changes into it and redirects the streams to out.txt and err.txt there. The next run
// overwrites those two files, while a RunResult already returned keeps its own copies. PNG files a
// command wrote are decoded to RGBA bytes, which PixelNear checks one point at a time.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
  // No bounds check: the caller keeps x and y inside the image. At width 640, the pixel (2, 1)
  // starts at byte (1 * 640 + 2) * 4 = 2568.
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Empty when the file is missing or not a PNG.
inline Image ReadPngFile(const std::string& path) {
  Image result;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  image.format = PNG_FORMAT_RGBA;
  result.width = int(image.width);
  result.height = int(image.height);
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  // The header can be fine and the pixels still fail to decode; the reset drops the size and the
  // half-filled buffer, so a failure is always a 0 by 0 image.
  if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) result = Image{};
  return result;
}

class VoxaProcess : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    // The process id keeps apart test processes that run at the same time, the test name the tests
    // of one process.
    dir = std::filesystem::temp_directory_path() /
          ("voxa_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have died before its TearDown; its files must not
    // pass for this test's output.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  RunResult Run(const std::string& program, const std::string& arguments) const {
    // The real program opens Mesa, whose leaks a sanitizer build cannot name: its
    // leak check is off, whatever suite runs it.
    std::string environment;
    if (const char* options = std::getenv("ASAN_OPTIONS"))
      environment = "ASAN_OPTIONS='" + std::string(options) + ":detect_leaks=0' ";
    // The arguments go in unquoted, so the shell splits them into words; a caller quotes a path
    // with spaces itself.
    std::string command = "cd '" + dir.string() + "' && " + environment + "'" + program + "' " + arguments + " >'" +
                          Path("out.txt") + "' 2>'" + Path("err.txt") + "'";
    int status = std::system(command.c_str());
    // -1 means that the shell itself did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(Path("out.txt")), ReadFile(Path("err.txt"))};
  }

  RunResult Voxa(const std::string& arguments) const { return Run(VOXA_BINARY, arguments); }

  // Builds NAME.json into NAME.dat.
  void BuildProject(const std::string& name, const std::string& json) const {
    WriteFile(name + ".json", json);
    RunResult built = Voxa("build " + name + ".json -o " + name + ".dat");
    // A failed ASSERT leaves just this helper; the calling test goes on unless it checks for the
    // failure.
    ASSERT_EQ(built.status, 0) << built.err;
  }

  Image ReadPng(const std::string& name) const { return ReadPngFile(Path(name)); }
};

inline ::testing::AssertionResult PixelNear(const Image& image, int x, int y, std::vector<int> expected,
                                            int tolerance = 2) {
  // An image that could not be read is 0 by 0 and so fails here before At indexes its empty
  // buffer.
  if (x >= image.width || y >= image.height) return ::testing::AssertionFailure() << "outside the image";
  const uint8_t* pixel = image.At(x, y);
  // The length of expected decides what is compared: three values leave alpha out. With the
  // default tolerance, an expected 128 accepts 126 to 130.
  for (size_t channel = 0; channel < expected.size(); channel++) {
    if (std::abs(int(pixel[channel]) - expected[channel]) > tolerance)
      return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << ","
                                           << int(pixel[1]) << "," << int(pixel[2]) << "," << int(pixel[3]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace voxa::testing
