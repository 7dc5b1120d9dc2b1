#include "platform/browser.h"

#include "platform/process.h"

void openBrowser(const std::string& url) {
  // A missing xdg-open or a failing start is not worth bothering the user with.
  (void)proc::startDetached("xdg-open", {url});
}
