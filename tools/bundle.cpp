#include "tools/bundle.h"

#include <elf.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "render/screenshot.h"
#include "tools/bind.h"

// POSIX leaves it to the program to declare this; the spawned tar inherits the environment through
// it.
extern char** environ;

namespace voxa {

#ifndef __EMSCRIPTEN__

namespace fs = std::filesystem;

namespace {

// Prefixes of the sonames a player's system provides. The C library's parts
// must match the loader the system runs; the GL, windowing and sound stacks
// must match the system's drivers and servers.
constexpr const char* kSystemPrefixes[] = {"linux-vdso.",
                                           "ld-linux",
                                           "libc.so",
                                           "libm.so",
                                           "libdl.so",
                                           "libpthread.so",
                                           "librt.so",
                                           "libresolv.so",
                                           "libutil.so",
                                           "libanl.so",
                                           "libmvec.so",
                                           "libnss_",
                                           "libBrokenLocale.so",
                                           "libthread_db.so",
                                           "libc_malloc_debug.so",
                                           "libGL.so",
                                           "libEGL.so",
                                           "libGLX",
                                           "libGLdispatch.so",
                                           "libOpenGL.so",
                                           "libX",
                                           "libxcb",
                                           "libwayland-",
                                           "libdrm.so",
                                           "libgbm.so",
                                           "libasound.so",
                                           "libpulse"};

// A file that cannot be opened gives no bytes, which ReadAt then refuses, so NeededLibraries
// reports no dependencies for it instead of throwing.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Comparing the remaining bytes with the size, after the offset is known to be in range, avoids
// the overflow that offset + sizeof(T) could have. With 100 bytes, an 8-byte read at 96 fails
// because only 4 remain. The copy also makes unaligned offsets fine.
template <class T>
bool ReadAt(const std::vector<char>& bytes, uint64_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// The file offset of a virtual address, through the loadable segments.
bool FileOffsetOf(const std::vector<char>& bytes, const Elf64_Ehdr& header, uint64_t address, uint64_t& offset) {
  for (int i = 0; i < header.e_phnum; i++) {
    Elf64_Phdr segment;
    if (!ReadAt(bytes, header.e_phoff + uint64_t(i) * header.e_phentsize, segment)) return false;
    // The bound is p_filesz because memory beyond it is zero-filled and has no bytes in the file.
    // For a segment at address 0x2000 and file offset 0x1000, address 0x2150 becomes offset
    // 0x1150.
    if (segment.p_type != PT_LOAD || address < segment.p_vaddr || address - segment.p_vaddr >= segment.p_filesz)
      continue;
    offset = address - segment.p_vaddr + segment.p_offset;
    return true;
  }
  return false;
}

// Where each loaded shared object of this process was found, by soname: the
// runtime is this executable, so its whole closure is loaded already.
std::map<std::string, std::string> LoadedLibraryPaths() {
  std::map<std::string, std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // Only objects with an absolute path can be copied later; entries with an empty or bare
        // name are passed over. The key is the file name part of the path, and the first path
        // found for it stays.
        if (info->dlpi_name && info->dlpi_name[0] == '/') {
          auto& found = *static_cast<std::map<std::string, std::string>*>(data);
          found.emplace(fs::path(info->dlpi_name).filename().string(), info->dlpi_name);
        }
        // Any other value would end the iteration early.
        return 0;
      },
      &paths);
  return paths;
}

// The libraries the runtime needs that are not the system's, with their paths:
// the dependency closure, not descending into system libraries.
std::map<std::string, std::string> LibrariesToBundle(const std::string& runtimePath) {
  const std::map<std::string, std::string> loaded = LoadedLibraryPaths();
  std::map<std::string, std::string> bundled;
  std::vector<std::string> pending = NeededLibraries(runtimePath);
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string soname = pending.back();
    pending.pop_back();
    // Marking the name before anything else makes each library count once, so shared or circular
    // dependencies cannot loop forever.
    if (!seen.insert(soname).second || IsSystemLibrary(soname)) continue;
    const auto path = loaded.find(soname);
    // A runtime that needs a library the current process has not loaded ends here, since no other
    // place is searched.
    if (path == loaded.end()) throw std::runtime_error("cannot find the library " + soname + " that the runtime uses");
    bundled[soname] = path->second;
    for (const std::string& next : NeededLibraries(path->second)) pending.push_back(next);
  }
  return bundled;
}

void WriteBytes(const fs::path& path, const std::string& bytes, fs::perms permissions) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write \"" + path.string() + "\"");
  // This replaces the mode outright, so the umask in force when the file was created does not
  // matter.
  fs::permissions(path, permissions);
}

// A desktop entry may not name files relative to itself; %k, its own location,
// lets it start the game from wherever the folder was unpacked.
std::string DesktopEntry(const std::string& name) {
  // After the quoted script, sh takes its next argument as $0, so %k arrives as $1 and the game's
  // name as $2. The cd makes the relative ./ path work, and exec lets the game take the shell's
  // place.
  return "[Desktop Entry]\nType=Application\nName=" + name +
         "\nComment=A game made with Voxa\n"
         "Exec=sh -c 'cd \"$(dirname \"$1\")\" && exec ./\"$2\"' sh %k " +
         name + "\nIcon=" + name + ".png\nTerminal=false\nCategories=Game;\n";
}

// A dark tile with a light V, so that the game is not a blank square in a menu.
std::vector<uint8_t> IconPixels(int size) {
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  auto distanceToSegment = [](float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    // t is the position along the segment of the point nearest to the pixel; clamping it to 0..1
    // measures beyond the ends from the end point, which gives the strokes round caps.
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
  };
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      // Sampling at pixel centres in a 0..1 square makes the drawing independent of size: at 64
      // pixels the first centre is 0.5 / 64, about 0.008.
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      const float stroke = std::min(distanceToSegment(u, v, 0.25f, 0.25f, 0.5f, 0.78f),
                                    distanceToSegment(u, v, 0.75f, 0.25f, 0.5f, 0.78f));
      // The limit is half the stroke's width, so at 64 pixels a stroke is about 9 pixels thick
      // (0.14 * 64).
      const bool letter = stroke < 0.07f;
      uint8_t* pixel = &rgba[(size_t(y) * size + x) * 4];
      pixel[0] = letter ? 250 : uint8_t(30 + 40 * v);
      pixel[1] = letter ? 200 : uint8_t(40 + 30 * v);
      pixel[2] = letter ? 60 : uint8_t(90 + 60 * v);
      pixel[3] = 255;
    }
  return rgba;
}

void MakeTarball(const fs::path& directory, const std::string& name) {
  // Made absolute first so that a bare relative name still has a parent. For out/game under /work,
  // tar changes to /work/out and packs game, so the archive unpacks into a single folder. The
  // tarball lands beside that folder and therefore never packs itself.
  const fs::path folder = fs::absolute(directory).lexically_normal();
  const fs::path parent = folder.parent_path();
  const std::string tarball = (parent / (name + ".tar.gz")).string();
  const std::string parentText = parent.string(), base = folder.filename().string();
  const char* arguments[] = {"tar", "-czf", tarball.c_str(), "-C", parentText.c_str(), base.c_str(), nullptr};
  pid_t child = 0;
  // The arguments go to tar directly, with no shell between, so spaces or quotes in paths need no
  // escaping.
  if (posix_spawnp(&child, "tar", nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0)
    throw std::runtime_error("cannot run tar to write \"" + tarball + "\"");
  int status = 0;
  // Waiting makes the archive complete before the caller goes on. An end by signal counts as
  // failure just like a nonzero exit code.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("tar could not write \"" + tarball + "\"");
}

}  // namespace

// A prefix must match at position 0: "libX" covers libX11.so.6, while "libc.so" does not cover
// libcurl.so.4.
bool IsSystemLibrary(const std::string& soname) {
  for (const char* prefix : kSystemPrefixes)
    if (soname.rfind(prefix, 0) == 0) return true;
  return false;
}

// Finds the dynamic segment through the program headers, collects the DT_NEEDED entries and
// resolves their names in the string table. A file that is not 64-bit ELF, or has no dynamic
// segment, gives an empty list.
std::vector<std::string> NeededLibraries(const std::string& path) {
  const std::vector<char> bytes = ReadFile(path);
  Elf64_Ehdr header;
  if (!ReadAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return {};
  Elf64_Phdr dynamicSegment{};
  bool dynamic = false;
  for (int i = 0; i < header.e_phnum && !dynamic; i++) {
    if (!ReadAt(bytes, header.e_phoff + uint64_t(i) * header.e_phentsize, dynamicSegment)) return {};
    // The loop stops as soon as this is true, which leaves the matching header in dynamicSegment
    // for the code below.
    dynamic = dynamicSegment.p_type == PT_DYNAMIC;
  }
  if (!dynamic) return {};
  std::vector<uint64_t> nameOffsets;
  uint64_t strings = 0;
  for (uint64_t at = dynamicSegment.p_offset;
       at + sizeof(Elf64_Dyn) <= dynamicSegment.p_offset + dynamicSegment.p_filesz; at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry;
    if (!ReadAt(bytes, at, entry) || entry.d_tag == DT_NULL) break;
    // These are only offsets into the string table, whose address may come in a later entry, so
    // the names are read after the walk.
    if (entry.d_tag == DT_NEEDED) nameOffsets.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
  }
  uint64_t stringsOffset = 0;
  // DT_STRTAB holds a virtual address, but the file was read rather than mapped, so it must be
  // translated to a file offset.
  if (!FileOffsetOf(bytes, header, strings, stringsOffset)) return {};
  std::vector<std::string> needed;
  for (uint64_t offset : nameOffsets) {
    const uint64_t at = stringsOffset + offset;
    if (at >= bytes.size()) continue;
    const char* start = bytes.data() + at;
    // The length is bounded by the end of the file in case the last name has no terminator.
    needed.emplace_back(start, strnlen(start, bytes.size() - at));
  }
  return needed;
}

void WriteBundle(const std::string& runtimePath, const BundleRequest& request) {
  const std::string& name = request.name;
  // The name becomes the file name of the executable, desktop entry, icon and tarball, so one with
  // a slash would put them in other directories.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw std::runtime_error("\"" + name + "\" cannot name the game: give a file name with --name");
  const fs::path directory(request.directory);
  std::error_code error;
  fs::create_directories(directory / "lib", error);
  if (error) throw std::runtime_error("cannot make \"" + (directory / "lib").string() + "\": " + error.message());
  for (const auto& [soname, path] : LibrariesToBundle(runtimePath)) {
    // Each copy is named by its soname, the name under which the dynamic loader looks for it.
    // Overwriting lets a bundle be made again in the same folder.
    fs::copy_file(path, directory / "lib" / soname, fs::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("cannot copy \"" + path + "\": " + error.message());
  }
  BindProject(runtimePath, request.project, (directory / name).string());
  WriteBytes(directory / (name + ".desktop"), DesktopEntry(name),
             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                 fs::perms::others_exec);
  constexpr int kIconSize = 64;
  if (!WritePng((directory / (name + ".png")).string(), kIconSize, kIconSize, IconPixels(kIconSize)))
    throw std::runtime_error("cannot write \"" + (directory / (name + ".png")).string() + "\"");
  // This comes last because tar packs the folder as it stands.
  if (request.tar) MakeTarball(directory, name);
}

#else
// A bundle is for the desktop: the browser runtime has no run path, ELF files or tar.
void WriteBundle(const std::string&, const BundleRequest&) {
  throw std::runtime_error("voxa bundle does not run in the browser");
}

bool IsSystemLibrary(const std::string&) { return false; }

std::vector<std::string> NeededLibraries(const std::string&) { return {}; }
#endif

}  // namespace voxa
