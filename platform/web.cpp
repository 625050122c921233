#include "platform/web.h"

#if VOXA_DOWNLOADS
#include <curl/curl.h>
#endif
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;
#endif

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace voxa {

#if VOXA_DOWNLOADS
namespace {

struct Body {
  std::string text;
  size_t limit = 0;
};

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t bytes = size * count;
  body->text.append(data, std::min(bytes, body->limit - body->text.size()));
  // A short count makes curl stop reading: the rest of a long response is never fetched.
  return body->text.size() >= body->limit ? 0 : bytes;
}

}  // namespace

std::string DownloadUrl(const std::string& address, size_t limit) {
  static std::once_flag curlReady;
  // curl's global set-up is not thread-safe itself; call_once makes it so.
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Body body;
  body.limit = limit;
  if (limit == 0) return {};
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VRT");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A dead server must not keep the caller busy for ever.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return std::move(body.text);
}
#else
// Without curl every download fails before its first byte.
std::string DownloadUrl(const std::string&, size_t) { return {}; }
#endif

#ifdef __EMSCRIPTEN__
namespace {

struct PageDownload {
  std::string body;
  std::function<void(std::string)> done;
};

// By the number the fetch carries. Never destroyed: a fetch may end after exit.
std::unordered_map<int, PageDownload>& PageDownloads() {
  static auto* downloads = new std::unordered_map<int, PageDownload>();
  return *downloads;
}

int lastPageDownload = 0;

}  // namespace

// Called by the fetch below when it ends: room for what arrived, then the end.
extern "C" EMSCRIPTEN_KEEPALIVE char* VoxaPageDownloadSpace(int download, int size) {
  std::string& body = PageDownloads()[download].body;
  body.resize(size_t(std::max(size, 0)));
  return body.data();
}

extern "C" EMSCRIPTEN_KEEPALIVE void VoxaPageDownloadFinished(int download) {
  auto found = PageDownloads().find(download);
  if (found == PageDownloads().end()) return;
  PageDownload finished = std::move(found->second);
  PageDownloads().erase(found);
  if (finished.done) finished.done(std::move(finished.body));
}

// The response is read piece by piece and cut at the limit, so the rest of a long
// one is never fetched; what arrived before a failure is kept. Node names the
// agent; a page does not, since that would make every request to another origin a
// preflighted one.
// clang-format off
EM_JS(void, FetchInPage, (int download, const char* address, int limit), {
  const url = UTF8ToString(address);
  const pieces = [];
  let size = 0;
  const read = async () => {
    const scheme = url.slice(0, 8).toLowerCase();
    if (!scheme.startsWith("http://") && !scheme.startsWith("https://")) return;
    const options = typeof document === "undefined" ? { headers: { "User-Agent": "VRT" } } : {};
    const reader = (await fetch(url, options)).body.getReader();
    while (size < limit) {
      const { done, value } = await reader.read();
      if (done) return;
      const piece = value.subarray(0, limit - size);
      pieces.push(piece);
      size += piece.length;
    }
    reader.cancel().catch(() => {});
  };
  read().catch(() => {}).finally(() => {
    if (ABORT) return;
    let at = _VoxaPageDownloadSpace(download, size);
    for (const piece of pieces) {
      HEAPU8.set(piece, at);
      at += piece.length;
    }
    _VoxaPageDownloadFinished(download);
  });
});
// clang-format on

void StartPageDownload(const std::string& address, size_t limit, std::function<void(std::string body)> done) {
  const int download = ++lastPageDownload;
  PageDownloads()[download].done = std::move(done);
  FetchInPage(download, address.c_str(), int(std::min(limit, size_t(INT32_MAX))));
}

// The page's own browser opens the address in a new tab; node has no window to open.
// clang-format off
EM_JS(void, OpenInNewTab, (const char* address), {
  if (typeof window !== "undefined") window.open(UTF8ToString(address), "_blank");
});
// clang-format on

void OpenInDesktopBrowser(const char* address) { OpenInNewTab(address); }
#else
void StartPageDownload(const std::string&, size_t, std::function<void(std::string body)> done) {
  if (done) done({});
}

namespace {

// The child is reaped on a thread of its own so that no zombie remains.
void ReapInBackground(pid_t child) {
  auto reap = [child] {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    waitpid(child, nullptr, WNOHANG);
  }
}

}  // namespace

void OpenInDesktopBrowser(const char* address) {
  std::string program = "xdg-open";
  std::string argument = address;
  char* arguments[] = {program.data(), argument.data(), nullptr};
  pid_t child;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return;
  ReapInBackground(child);
}
#endif

}  // namespace voxa
