/*
 * Finds the running program through Linux's /proc/self/exe link and cuts the path at its last
 * slash.
 */
#include "platform/executable.h"

#include <unistd.h>

#include <vector>

namespace voxa {

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  // readlink writes no terminating zero, so the length bounds the string.
  return std::string(buffer.data(), size_t(length));
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace voxa
