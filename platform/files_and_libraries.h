// Whole files and dynamic libraries: the operating-system side of file
// components and of calls into libraries that a project names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

// Reads the whole file; false (and data untouched) when it cannot be opened or read,
// or is no regular file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data);
// Writes size bytes at the end of the file, which is created when missing and
// emptied first unless append is set. False when the file cannot be opened or a
// byte cannot be written; whatever reached the file earlier stays there.
bool AppendToFile(const std::string& path, const void* data, size_t size, bool append);

// Null on failure, with the loader's reason in failure.
void* LoadDynamicLibrary(const char* name, std::string& failure);
void* GetLibraryProc(void* library, const char* name, std::string* failure = nullptr);

}  // namespace voxa
