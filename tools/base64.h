#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

std::string EncodeBase64(const uint8_t* data, size_t size);
// Standard alphabet with padding; false on any other character or a bad length.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out);

}  // namespace voxa
