/*
 * Turns a component tree into one byte buffer. The walk is depth first: structure (class ids,
 * presence bits, list counts) goes to one buffer, while values go to one stream per property type
 * in the order the walk meets them. Once the tree is done the streams are appended in type order,
 * followed by their sizes and a closing offset, so the layout can be worked out from the end of
 * the data.
 */
#include "tools/project_writer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/project_reader.h"

namespace voxa {

namespace {

class Writer {
 public:
  explicit Writer(const StoredPredicate& isStored) : isStored(isStored) {}

  std::vector<uint8_t> Write(TKComponent& root) {
    WriteComponent(root);
    std::vector<uint8_t> data = std::move(main);
    int32_t sizes[kPropTypeCount] = {};
    for (int type = 0; type < kPropTypeCount; type++) {
      sizes[type] = int32_t(streams[type].size());
      data.insert(data.end(), streams[type].begin(), streams[type].end());
    }
    Append(data, sizes, sizeof sizes);
    // Taken before the last four bytes are appended, so this field holds its own position.
    int32_t ownOffset = int32_t(data.size());
    Append(data, &ownOffset, 4);
    return data;
  }

 private:
  const StoredPredicate& isStored;
  std::vector<uint8_t> main;
  std::vector<uint8_t> streams[kPropTypeCount];

  static void Append(std::vector<uint8_t>& out, const void* bytes, size_t count) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), begin, begin + count);
  }

  bool Stores(TKComponent& component, const TKProperty& property) {
    if (property.Transient || !IsStorableType(property.Type) || !isStored(component, property)) return false;
    // An empty string is no string: the format cannot store one.
    if (property.Type == PropType::String) return *GetProperty(component, property).String != 0;
    return true;
  }

  void WriteComponent(TKComponent& component) {
    main.push_back(uint8_t(component.GetClassId()));
    std::vector<const TKProperty*> lists;
    uint8_t bits = 0;
    int bitCount = 0;
    for (const TKProperty* property : component.Properties()) {
      // A transient property takes no bit at all, while one that is merely not stored takes a zero
      // bit, so bit positions do not shift with the values.
      if (property->Transient) continue;
      bool stored = Stores(component, *property);
      if (stored) bits |= uint8_t(1u << bitCount);
      if (++bitCount == 8) {
        main.push_back(bits);
        bits = 0;
        bitCount = 0;
      }
      if (!stored) continue;
      if (IsListType(property->Type))
        lists.push_back(property);
      else
        WriteValue(component, *property);
    }
    // A last group of fewer than eight bits still takes a whole byte. It has to come before the
    // children, which is why lists wait until after the loop.
    if (bitCount > 0) main.push_back(bits);
    for (const TKProperty* property : lists) WriteChildren(*GetProperty(component, *property).List, *property);
  }

  void WriteChildren(const TKComponentList& list, const TKProperty& property) {
    if (list.Count > 65535)
      throw ProjectWriteError("list " + std::string(property.Name) + " has " + std::to_string(list.Count) +
                              " components; at most 65535 can be stored");
    if (list.Count < 255) {
      main.push_back(uint8_t(list.Count));
    } else {
      // The byte 255 announces a two-byte count, low byte first: 300 becomes 255, 44, 1.
      main.push_back(255);
      main.push_back(uint8_t(list.Count & 0xFF));
      main.push_back(uint8_t(list.Count >> 8));
    }
    for (TKComponent* child : list) WriteComponent(*child);
  }

  void WriteValue(TKComponent& component, const TKProperty& property) {
    PropertyValue value = GetProperty(component, property);
    switch (PropTypeRow(property.Type).WriteStored(streams[int(property.Type)], value)) {
      case StreamWriteStatus::Ok:
        return;
      case StreamWriteStatus::MaskByteInString:
        throw ProjectWriteError("the string of " + std::string(property.Name) + " (\"" + value.String +
                                "\") contains the byte 0xA5, which the project format cannot store");
      case StreamWriteStatus::ReferenceWithoutId:
        throw ProjectWriteError("property " + std::string(property.Name) + " refers to a component without an id");
    }
  }
};

}  // namespace

std::vector<uint8_t> WriteProject(TKComponent& root, const StoredPredicate& isStored) {
  return Writer(isStored).Write(root);
}

}  // namespace voxa
