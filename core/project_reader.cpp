/*
 * Turns a flat byte buffer into a tree of components and keeps the memory that such trees may
 * point into. The buffer ends with a table of stream sizes, from which BeginRead cuts one stream
 * per stored type off the end; what remains in front is the main stream of class ids, presence
 * bits and list counts. ReadComponent walks the main stream depth first and takes values from the
 * type streams, so both must be consumed in the same order. References stay object ids until
 * EndRead, when the tree is complete. After a successful read, a buffer the stream owned passes to
 * a process-wide pool, filed under the root.
 */
#include "core/project_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "core/assert.h"
#include "core/fatal_error.h"

namespace voxa {

namespace {

std::string Describe(PropType type) { return PropTypeName(type); }

// Holds two kinds of memory under one lock: chunks that are never freed, and whole input buffers
// that go when their root is released.
struct ProjectMemoryPool {
  static constexpr size_t kChunkSize = 1 << 20;
  std::mutex lock;
  struct Chunk {
    uint8_t* start;
    size_t size;
  };
  std::vector<Chunk> chunks;  // keeps everything reachable for the life of the process
  // Next free byte of the newest shared chunk, with left bytes after it. Blocks too big to share a
  // chunk leave both alone.
  uint8_t* cursor = nullptr;
  size_t left = 0;
  struct Kept {
    // Only compared by address, as the key for release.
    const TKComponent* root;
    std::shared_ptr<void> owner;
    const uint8_t* start;
    size_t size;
  };
  std::vector<Kept> kept;  // a few: one per tree read in place and alive
};

// The range is half open: 16 bytes at 0x1000 hold 0x100F but not 0x1010. std::less gives a defined
// order even for pointers into unrelated blocks, where the built-in < does not.
bool Holds(const uint8_t* start, size_t size, const uint8_t* at) {
  return std::less_equal<>()(start, at) && std::less<>()(at, start + size);
}

// Never destroyed, so components torn down during static destruction can still reach it.
ProjectMemoryPool& Pool() {
  static ProjectMemoryPool* pool = new ProjectMemoryPool();
  return *pool;
}

}  // namespace

// Carves blocks off a shared chunk by moving the cursor. There is no matching free, so what is
// taken here stays for good.
uint8_t* AllocateProjectMemory(size_t size) {
  ProjectMemoryPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  // Rounds up to a multiple of 16, so 1 becomes 16 and 17 becomes 32, which keeps the cursor
  // aligned for the next block.
  size_t rounded = (size + 15) & ~size_t(15);
  // Over 256 KiB a request gets its own block. This bounds what is lost when a new chunk starts:
  // the abandoned tail is always smaller than that.
  if (rounded > ProjectMemoryPool::kChunkSize / 4) {
    auto* block = static_cast<uint8_t*>(std::malloc(rounded ? rounded : 1));
    if (!block) FatalError("Out of memory");
    pool.chunks.push_back({block, rounded});
    return block;
  }
  if (rounded > pool.left) {
    pool.cursor = static_cast<uint8_t*>(std::malloc(ProjectMemoryPool::kChunkSize));
    if (!pool.cursor) FatalError("Out of memory");
    pool.chunks.push_back({pool.cursor, ProjectMemoryPool::kChunkSize});
    pool.left = ProjectMemoryPool::kChunkSize;
  }
  uint8_t* block = pool.cursor;
  pool.cursor += rounded;
  pool.left -= rounded;
  return block;
}

// Gives the bytes from address to the end of the chunk or kept buffer around it, or 0 when the
// pool does not know it. An address 100 bytes into a 1 MiB chunk gives 1048476; this is an upper
// bound that spans neighbouring blocks, not the size of one value.
size_t ProjectMemoryExtent(const void* address) {
  ProjectMemoryPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  const auto* at = static_cast<const uint8_t*>(address);
  for (const ProjectMemoryPool::Chunk& chunk : pool.chunks)
    if (Holds(chunk.start, chunk.size, at)) return size_t(chunk.start + chunk.size - at);
  for (const ProjectMemoryPool::Kept& kept : pool.kept)
    if (Holds(kept.start, kept.size, at)) return size_t(kept.start + kept.size - at);
  return 0;
}

// The start of the bytes is passed apart from the owner because the two can differ, as when the
// owner is a vector object.
void KeepProjectMemory(TKComponent& root, std::shared_ptr<void> owner, const uint8_t* memory, int64_t size) {
  ProjectMemoryPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  pool.kept.push_back({&root, std::move(owner), memory, size_t(size)});
  root.KeepsProjectMemory = true;
}

void ReleaseKeptProjectMemory(const TKComponent& root) {
  // Declared before the guard and so destroyed after it: the last reference to a buffer is dropped
  // once the lock is free.
  std::vector<std::shared_ptr<void>> released;  // freed outside the lock
  ProjectMemoryPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  std::erase_if(pool.kept, [&](ProjectMemoryPool::Kept& kept) {
    if (kept.root != &root) return false;
    released.push_back(std::move(kept.owner));
    return true;
  });
}

// Counts kept input buffers only, not the chunks of AllocateProjectMemory.
size_t KeptProjectMemoryBytes() {
  ProjectMemoryPool& pool = Pool();
  std::lock_guard guard(pool.lock);
  size_t bytes = 0;
  for (const ProjectMemoryPool::Kept& kept : pool.kept) bytes += kept.size;
  return bytes;
}

// TKInputStream ---------------------------------------------------------------

std::unique_ptr<TKInputStream> TKInputStream::CreateFromFile(const std::string& fileName) {
  int file = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw ProjectFormatError("cannot open \"" + fileName + "\": " + std::strerror(errno));
  struct stat info {};
  // Directories, pipes and devices are refused, since the loop below relies on st_size being the
  // length.
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file);
    throw ProjectFormatError("\"" + fileName + "\" is not a readable file");
  }
  // The extra byte keeps the request above zero for an empty file, where malloc could return null
  // and look like a failure.
  auto* memory = static_cast<uint8_t*>(std::malloc(size_t(info.st_size) + 1));
  if (!memory) {
    close(file);
    throw ProjectFormatError("\"" + fileName + "\" is too large to load");
  }
  // Ownership is taken before reading, so a throw below frees the buffer. Size stays 0 until all
  // bytes are in.
  auto stream = CreateOwning(std::shared_ptr<void>(memory, std::free), memory, 0);
  int64_t done = 0;
  // One read may return less than asked for, so it repeats until the size seen by fstat is
  // reached; bytes appended later are ignored.
  while (done < info.st_size) {
    ssize_t got = read(file, memory + done, size_t(info.st_size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(file);
      throw ProjectFormatError("cannot read \"" + fileName + "\": " + (got < 0 ? std::strerror(errno) : "file shrank"));
    }
    done += got;
  }
  close(file);
  stream->Size = done;
  return stream;
}

// Borrows the bytes: the caller keeps them alive as long as the stream is used.
std::unique_ptr<TKInputStream> TKInputStream::CreateFromMemory(const uint8_t* memory, int64_t size) {
  auto stream = std::make_unique<TKInputStream>();
  stream->Memory = memory;
  stream->Size = size;
  return stream;
}

std::unique_ptr<TKInputStream> TKInputStream::CreateOwning(std::shared_ptr<void> owner, uint8_t* memory, int64_t size) {
  auto stream = CreateFromMemory(memory, size);
  stream->OwnedMemory = std::move(owner);
  stream->InPlace = true;
  return stream;
}

// The vector moves to the heap first, so the address of its bytes holds for as long as the owner
// does.
std::unique_ptr<TKInputStream> TKInputStream::CreateOwning(std::vector<uint8_t> data) {
  auto owned = std::make_shared<std::vector<uint8_t>>(std::move(data));
  return CreateOwning(owned, owned->data(), int64_t(owned->size()));
}

// Hands out a pointer into the buffer instead of a copy. It is valid only while the buffer's owner
// lives, which is why Read passes that owner on with the tree.
uint8_t* TKInputStream::TakeInPlace(int64_t count) {
  VOXA_ASSERT(InPlace && count >= 0 && count <= Remaining(), "in-place bytes outside a private stream");
  // The memory is private to the stream and its tree, so it may be written.
  auto* at = const_cast<uint8_t*>(Memory + Position);
  Position += count;
  return at;
}

// All or nothing: on failure neither dest nor Position changes. Comparing with the bytes left,
// rather than adding to Position, cannot overflow on a huge count.
bool TKInputStream::Read(void* dest, int64_t count) {
  if (count < 0 || count > Size - Position) return false;
  std::memcpy(dest, Memory + Position, size_t(count));
  Position += count;
  return true;
}

// Bits come lowest first: a byte of 5 yields 1, 0, 1 and then five zeros. BitNo is the bit last
// handed out, so 7 means the byte is used up.
bool TKInputStream::ReadBit(bool& bit) {
  if (++BitNo == 8) {
    BitNo = 0;
    if (!Read(&BitBuffer, 1)) {
      // Back to the used-up state, so another call tries to fetch a byte again instead of reading
      // stale bits.
      BitNo = 7;
      return false;
    }
  }
  bit = (BitBuffer >> BitNo) & 1;
  return true;
}

// TKBinaryReader --------------------------------------------------------------

struct TKBinaryReader::Impl {
  TKInputStream& mainStream;
  ReadObserver* observer;
  std::unique_ptr<TKInputStream> typeStreams[kPropTypeCount];
  struct Fixup {
    // Holds the object id, cast to a pointer, until EndRead replaces it.
    TKComponent** field;
    const TKProperty* property;
  };
  std::vector<Fixup> fixupList;
  // Indexed by object id; ids that no component has stay null.
  std::vector<TKComponent*> objList;
  TKComponent* root = nullptr;
  int64_t maxObjId = 0;

  Impl(TKInputStream& main, ReadObserver* observer) : mainStream(main), observer(observer) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw ProjectFormatError(what + " (main stream offset " + std::to_string(mainStream.Position) + ")");
  }

  // Works backwards from the table, because the last type's stream ends where the table begins.
  // With the table at 900 and sizes of 60 and 40 for the last two types, their streams start at
  // 800 and 860, and the main stream is bytes 0 to 799.
  void BeginRead() {
    const int64_t length = mainStream.Size;
    if (length < kStreamTableSize + 1)
      throw ProjectFormatError("project data is " + std::to_string(length) + " bytes, too short to hold a project");
    int32_t sizes[kPropTypeCount];
    std::memcpy(sizes, mainStream.Memory + length - kStreamTableSize, sizeof sizes);
    int64_t start = length - kStreamTableSize;
    for (int type = kPropTypeCount - 1; type >= 0; type--) {
      // List types have no stream, as their children sit in the main stream. A size of zero or
      // less means no stream, which matters only if a property of that type turns out to be
      // stored.
      if (IsListType(PropType(type)) || sizes[type] <= 0) continue;
      if (sizes[type] > start)
        throw ProjectFormatError("the " + Describe(PropType(type)) + " stream size " + std::to_string(sizes[type]) +
                                 " runs past the start of the data");
      start -= sizes[type];
      typeStreams[type] = TKInputStream::CreateFromMemory(mainStream.Memory + start, sizes[type]);
      typeStreams[type]->InPlace = mainStream.InPlace;
    }
    // The main stream must not run into the type streams.
    mainStream.Size = start;
    mainStream.Position = 0;
    // Each component takes at least one byte here, so the main stream's length serves as the
    // ceiling for ids and limits how far Register can grow objList.
    maxObjId = start;
  }

  TKInputStream& TypeStream(const TKProperty& property) {
    TKInputStream* stream = typeStreams[int(property.Type)].get();
    if (!stream)
      Fail("property " + std::string(property.Name) + " is stored but the data has no " + Describe(property.Type) +
           " stream");
    return *stream;
  }

  uint8_t ReadMainByte(const char* what) {
    uint8_t value;
    if (!mainStream.Read(&value, 1)) Fail(std::string("the main stream ends before ") + what);
    return value;
  }

  PropertyValue ReadStoredValue(const TKProperty& property) {
    TKInputStream& stream = TypeStream(property);
    PropertyValue value;
    StreamReadStatus status = PropTypeRow(property.Type).ReadStored(stream, value);
    if (status != StreamReadStatus::Ok) Fail(DescribeReadProblem(status, property, value, stream));
    return value;
  }

  // For BinaryPastEnd the value must already carry the claimed size, although the read failed.
  static std::string DescribeReadProblem(StreamReadStatus status, const TKProperty& property,
                                         const PropertyValue& value, const TKInputStream& stream) {
    const std::string name = property.Name;
    switch (status) {
      case StreamReadStatus::StreamEnds:
        return "the " + Describe(property.Type) + " stream ends before the value of " + name;
      case StreamReadStatus::NoTerminator:
        return "the string of " + name + " has no terminator";
      case StreamReadStatus::BinaryPastEnd:
        return "the binary value of " + name + " claims " + std::to_string(value.Binary.Size) +
               " bytes but its stream has " + std::to_string(stream.Remaining());
      case StreamReadStatus::Ok:
        break;
    }
    return "the value of " + name + " cannot be read";
  }

  // A record is a class id, the presence bits of all properties, then the children of each stored
  // list.
  TKComponent* ReadComponent(TKComponentList* ownerList, int depth) {
    if (depth > kMaxNestingDepth) Fail("components nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    const int64_t recordOffset = mainStream.Position;
    const uint8_t classId = ReadMainByte("a component's class id");
    TKComponent* component = CreateComponent(classId, ownerList);
    if (!component) {
      // Rewound so that the reported offset is that of the class id itself.
      mainStream.Position = recordOffset;
      Fail("unknown class id " + std::to_string(classId));
    }
    // Set before anything else can fail, so that Read can delete a half-built tree.
    if (!root) root = component;

    const TKPropertyList& properties = component->Properties();
    // Kept small: this frame repeats once per nesting level.
    TKProperty* deferred[24];
    int deferredCount = 0;
    // Presence bits start on a fresh byte for each component; leftover bits of the previous one
    // are dropped.
    mainStream.ResetBits();
    for (TKProperty* property : properties) {
      // Transient properties have no presence bit, so reading one here would shift all the bits
      // after it.
      if (property->Transient) continue;
      bool stored;
      if (!mainStream.ReadBit(stored))
        Fail("the main stream ends inside the presence bits of a " + std::string(GetInfo(*component)->Name));
      if (!stored) continue;
      if (observer) observer->PropertyStored(*component, *property);
      const PropTypeInfo& type = PropTypeRow(property->Type);
      if (type.IsList) {
        if (deferredCount == int(std::size(deferred))) Fail("too many list properties");
        // Children follow the whole set of presence bits. Reading them now would take those bits
        // for child records.
        deferred[deferredCount++] = property;
        continue;
      }
      if (!type.InTypeStream) continue;
      SetProperty(*component, *property, ReadStoredValue(*property));
      // A reference of id 0 reads as null and needs no fixup.
      if (property->Type == PropType::ComponentRef && GetProperty(*component, *property).Pointer)
        fixupList.push_back({reinterpret_cast<TKComponent**>(FieldAddress(*component, *property)), property});
    }
    for (int i = 0; i < deferredCount; i++) ReadChildren(*component, *deferred[i], depth);
    Register(*component);
    // The children are complete at this point, but references in the tree still hold raw ids and
    // must not be followed.
    component->AfterLoad();
    return component;
  }

  // A count below 255 is one byte; 255 announces a two-byte count, low byte first. The bytes 255,
  // 44, 1 mean 300.
  void ReadChildren(TKComponent& component, const TKProperty& property, int depth) {
    int32_t count = ReadMainByte("a list count");
    if (count == 255) {
      uint8_t wide[2];
      if (!mainStream.Read(wide, 2)) Fail("the main stream ends inside a list count");
      count = wide[0] | (wide[1] << 8);
    }
    TKComponentList* list = GetProperty(component, property).List;
    // Every record takes at least two bytes, so a count the data cannot hold
    // reserves no more than the data could fill.
    list->Reserve(list->Count + int32_t(std::min<int64_t>(count, mainStream.Remaining() / 2)));
    for (int32_t i = 0; i < count; i++) ReadComponent(list, depth + 1);
    // Sets the list the property already has, after its children are in, so SetProperty is called
    // with the filled list.
    SetProperty(component, property, GetProperty(component, property));
  }

  // An id of zero or less marks a component that nothing can refer to. When two components share
  // an id, the later one takes the slot.
  void Register(TKComponent& component) {
    if (component.ObjId <= 0) return;
    if (component.ObjId > maxObjId) Fail("object id " + std::to_string(component.ObjId) + " is out of range");
    if (int64_t(objList.size()) <= component.ObjId) objList.resize(size_t(component.ObjId) + 1, nullptr);
    objList[size_t(component.ObjId)] = &component;
  }

  // Runs after the whole tree is read, because a reference may name a component that comes later
  // in the data.
  void EndRead() {
    for (const Fixup& fixup : fixupList) {
      intptr_t id = reinterpret_cast<intptr_t>(*fixup.field);
      if (id < 0 || id >= intptr_t(objList.size()) || !objList[size_t(id)])
        throw ProjectFormatError("a reference names object id " + std::to_string(id) + ", which no component has");
      TKComponent* target = objList[size_t(id)];
      // Code that follows the reference relies on the class it names.
      if (fixup.property->AcceptsTarget && !fixup.property->AcceptsTarget(*target))
        throw ProjectFormatError(std::string("property ") + fixup.property->Name + " cannot refer to a " +
                                 GetInfo(*target)->Name);
      *fixup.field = target;
    }
    // Ids serve only to connect this tree, so they are cleared once the references are pointers.
    for (TKComponent* component : objList)
      if (component) component->ObjId = 0;
  }
};

// The stream and the observer are held by reference, so both must outlive the reading.
TKBinaryReader::TKBinaryReader(TKInputStream& mainStream, ReadObserver* observer)
    : impl(std::make_unique<Impl>(mainStream, observer)) {}

TKBinaryReader::~TKBinaryReader() = default;

TKComponent* TKBinaryReader::Read() {
  // BeginRead shrinks Size to the main stream; both ways out restore it, so the stream covers the
  // whole data again.
  const int64_t fullSize = impl->mainStream.Size;
  try {
    impl->BeginRead();
    impl->ReadComponent(nullptr, 0);
    impl->EndRead();
  } catch (...) {
    impl->mainStream.Size = fullSize;
    // Unresolved references hold raw ids; destructors must find null instead.
    for (const auto& fixup : impl->fixupList) *fixup.field = nullptr;
    // Frees what was built so far. When the failure came before the first component, root is null
    // and this does nothing.
    delete impl->root;
    impl->root = nullptr;
    throw;
  }
  impl->mainStream.Size = fullSize;
  // Values read in place point into this buffer, so it must live on with the tree. A borrowed
  // buffer remains the caller's to keep.
  if (impl->mainStream.OwnedMemory)
    KeepProjectMemory(*impl->root, std::move(impl->mainStream.OwnedMemory), impl->mainStream.Memory, fullSize);
  return impl->root;
}

}  // namespace voxa
