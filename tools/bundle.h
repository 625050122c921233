// A game for players: a folder with the bound game, the shared libraries it
// needs that a player's desktop may lack (found through the game's run path,
// $ORIGIN/lib), a desktop entry and an icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

struct BundleRequest {
  std::vector<uint8_t> project;  // binary project data
  std::string directory;
  std::string name;
  bool tar = false;  // also NAME.tar.gz of the folder, beside it
};

// Throws std::runtime_error naming what could not be read or written.
void WriteBundle(const std::string& runtimePath, const BundleRequest& request);

// Libraries that come from the player's system and are never bundled: the C
// library with its loader and parts, the GL and windowing stack and the sound
// servers' clients. A library only they need is not bundled either.
bool IsSystemLibrary(const std::string& soname);

// The shared objects the ELF file at path names (DT_NEEDED); empty for a file
// that is not a dynamically linked 64-bit ELF file.
std::vector<std::string> NeededLibraries(const std::string& path);

}  // namespace voxa
