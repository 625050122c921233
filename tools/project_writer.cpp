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

  static uint8_t UnitToByte(float value) {
    float scaled = std::nearbyint(value * 255.0f);
    if (!(scaled > 0)) return 0;
    return scaled >= 255 ? 255 : uint8_t(scaled);
  }

  bool Stores(TKComponent& component, const TKProperty& property) {
    if (property.Transient || property.Type == PropType::Pointer || !isStored(component, property)) return false;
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
      if (property->Transient) continue;
      bool stored = Stores(component, *property);
      if (stored) bits |= uint8_t(1u << bitCount);
      if (++bitCount == 8) {
        main.push_back(bits);
        bits = 0;
        bitCount = 0;
      }
      if (!stored) continue;
      if (property->Type == PropType::ComponentList || property->Type == PropType::Expression)
        lists.push_back(property);
      else
        WriteValue(component, *property);
    }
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
      main.push_back(255);
      main.push_back(uint8_t(list.Count & 0xFF));
      main.push_back(uint8_t(list.Count >> 8));
    }
    for (TKComponent* child : list) WriteComponent(*child);
  }

  void WriteValue(TKComponent& component, const TKProperty& property) {
    PropertyValue value = GetProperty(component, property);
    std::vector<uint8_t>& out = streams[int(property.Type)];
    switch (property.Type) {
      case PropType::Scalar:
        out.push_back(UnitToByte(value.Float));
        break;
      case PropType::Color:
        for (float channel : value.Floats) out.push_back(UnitToByte(channel));
        break;
      case PropType::String:
        WriteString(out, value.String, property);
        break;
      case PropType::ComponentRef:
        WriteReference(out, value.Component, property);
        break;
      case PropType::Binary:
        Append(out, &value.Binary.Size, 4);
        if (value.Binary.Size > 0) Append(out, value.Binary.Data, size_t(value.Binary.Size));
        break;
      default:
        Append(out, value.Bytes, size_t(PropertyCopyWidth(property.Type)));
        break;
    }
  }

  static void WriteString(std::vector<uint8_t>& out, const char* text, const TKProperty& property) {
    size_t length = std::strlen(text);
    if (std::memchr(text, kStringMask, length))
      throw ProjectWriteError("the string of " + std::string(property.Name) + " (\"" + text + "\") contains the byte 0x" +
                              "A5, which the project format cannot store");
    for (size_t i = 0; i < length; i++) out.push_back(uint8_t(text[i]) ^ kStringMask);
    out.push_back(0);
  }

  static void WriteReference(std::vector<uint8_t>& out, const TKComponent* target, const TKProperty& property) {
    int32_t id = 0;
    if (target) {
      id = target->ObjId;
      if (id <= 0) throw ProjectWriteError("property " + std::string(property.Name) + " refers to a component without an id");
    }
    Append(out, &id, 4);
  }
};

}  // namespace

std::vector<uint8_t> WriteProject(TKComponent& root, const StoredPredicate& isStored) {
  return Writer(isStored).Write(root);
}

}  // namespace voxa
