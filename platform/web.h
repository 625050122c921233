// The network and the desktop: an HTTP(S) download and opening an address in
// the user's browser. Policy (which addresses, how results reach scripts) is the
// caller's; this is only the operating-system side.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace voxa {

// Blocks until the response ends, fails or reaches `limit` bytes (the rest is
// never fetched). Only http and https, also across redirects; whatever arrived
// before a failure is kept, a failure before any byte gives "". Any thread.
std::string DownloadUrl(const std::string& address, size_t limit);

#ifdef __EMSCRIPTEN__
constexpr bool kPageDownloads = true;
#else
constexpr bool kPageDownloads = false;
#endif

// The browser build's download, where kPageDownloads: a fetch that leaves the page
// free. It returns at once; done gets what DownloadUrl would have returned (the
// same limit, schemes and failures) on the main thread between two of the page's
// turns. Elsewhere done gets "" at once.
void StartPageDownload(const std::string& address, size_t limit, std::function<void(std::string body)> done);

// xdg-open with the address as its only argument, started without a shell and
// reaped in the background; nothing happens when it cannot be started.
void OpenInDesktopBrowser(const char* address);

}  // namespace voxa
