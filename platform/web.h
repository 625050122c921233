// The network and the desktop: an HTTP(S) download and opening an address in
// the user's browser. Policy (which addresses, how results reach scripts) is the
// caller's; this is only the operating-system side.
#pragma once

#include <cstddef>
#include <string>

namespace voxa {

// Blocks until the response ends, fails or reaches `limit` bytes (the rest is
// never fetched). Only http and https, also across redirects; whatever arrived
// before a failure is kept, a failure before any byte gives "". Any thread.
std::string DownloadUrl(const std::string& address, size_t limit);

// xdg-open with the address as its only argument, started without a shell and
// reaped in the background; nothing happens when it cannot be started.
void OpenInDesktopBrowser(const char* address);

}  // namespace voxa
