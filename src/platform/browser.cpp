#include "platform/browser.h"

#include "platform/process.h"

void openBrowser(const std::string& url) {
  // A failing start is not worth bothering the user with.
#ifdef _WIN32
  // the handler for URLs opens the user's default browser; no console window appears
  (void)proc::startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
#else
  (void)proc::startDetached("xdg-open", {url});
#endif
}
