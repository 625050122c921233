// Binary project data and the reader that turns it into a component tree.
//
// Layout: the main stream (class ids, presence bits, list counts) from offset 0,
// then one stream per property type in ascending type code, then fourteen int32
// stream sizes at L - 60 and a final int32 at L - 4. Values of a type lie together
// in their stream in the order a depth-first walk meets them. Strings are masked
// byte by byte so that the text does not show in the data.
//
// Malformed data never reaches the tree: every read is bounds-checked and fails
// with a ProjectFormatError naming what is wrong and the main-stream offset.
//
// A stream that owns its memory is read in place: strings are unmasked where they
// lie (their terminators are stored), String and Binary values point into the
// memory, and the root of the tree keeps the memory until the whole tree is
// destroyed. A stream over memory it does not own is never changed; its strings
// and binary values are copied into project memory.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/component.h"

namespace voxa {

constexpr uint8_t kStringMask = 0xA5;
constexpr int kStreamTableSize = 60;
// Deeper trees than this are refused rather than risking the native stack.
constexpr int kMaxNestingDepth = 1024;

class ProjectFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TKInputStream {
 public:
  // Reads the whole file into memory the stream owns; throws ProjectFormatError when it cannot.
  static std::unique_ptr<TKInputStream> CreateFromFile(const std::string& fileName);
  static std::unique_ptr<TKInputStream> CreateFromMemory(const uint8_t* memory, int64_t size);
  // Over memory that is private to the stream from now on: owner frees it when
  // the last of the stream and the tree read from it lets go.
  static std::unique_ptr<TKInputStream> CreateOwning(std::shared_ptr<void> owner, uint8_t* memory, int64_t size);
  static std::unique_ptr<TKInputStream> CreateOwning(std::vector<uint8_t> data);

  // Copies Count bytes and advances; false (nothing copied, nothing moved) past the end.
  bool Read(void* dest, int64_t count);
  const uint8_t* GetCurrentPointer() const { return Memory + Position; }
  // Where the next bytes lie, to be changed or kept in place; only when InPlace.
  uint8_t* TakeInPlace(int64_t count);
  int64_t Remaining() const { return Size - Position; }
  void ResetBits() { BitNo = 7; }
  // False past the end; otherwise the next presence bit in `bit`.
  bool ReadBit(bool& bit);

  // Set while the stream owns its memory; reading hands it to the tree.
  std::shared_ptr<void> OwnedMemory;
  // Values may stay in the memory and change it: it is private and lives with the tree.
  bool InPlace = false;
  const uint8_t* Memory = nullptr;
  int32_t BitNo = 7;
  uint8_t BitBuffer = 0;
  int64_t Size = 0;
  int64_t Position = 0;
};

// Told which properties of each component the data stores (tools keep that to
// write the project back unchanged).
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  virtual void PropertyStored(TKComponent& component, const TKProperty& property) = 0;
};

class TKBinaryReader {
 public:
  explicit TKBinaryReader(TKInputStream& mainStream, ReadObserver* observer = nullptr);
  ~TKBinaryReader();
  // The root component of the data; throws ProjectFormatError (having destroyed
  // whatever it built) on malformed data. Read in place, the root takes over the
  // stream's memory, which stays where it is until the root is destroyed; the
  // stream is not read again.
  TKComponent* Read();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Memory for strings and binary values read from a project: it lives for the
// whole process, so it is carved from large blocks instead of one block each.
uint8_t* AllocateProjectMemory(size_t size);
// The bytes from address to the end of the project memory that holds it (a
// block of its own or the data a tree was read from in place); 0 when it is not
// project memory.
size_t ProjectMemoryExtent(const void* address);

// The data root was read from in place is released when root is destroyed,
// after everything below it.
void KeepProjectMemory(TKComponent& root, std::shared_ptr<void> owner, const uint8_t* memory, int64_t size);
// Called by the destruction of a component that keeps project memory.
void ReleaseKeptProjectMemory(const TKComponent& root);
// The bytes trees read in place still keep.
size_t KeptProjectMemoryBytes();

}  // namespace voxa
