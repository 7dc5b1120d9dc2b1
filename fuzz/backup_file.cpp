// The uploaded backup: a ZIP of "Alles sichern" or a bare data file, read as the data page does.
#include <cstdint>
#include <string_view>

#include "billing/backup.h"
#include "store/takeover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto backup = billing::readBackup(in);
  if (!backup) return 0;
  // a logo file never names a folder
  for (auto& logo : backup->logos)
    if (logo.name.empty() || logo.name.find('/') != std::string::npos || logo.name.find('\\') != std::string::npos ||
        logo.name.front() == '.')
      __builtin_trap();
  // an archived document is "<year>/<file>", never a path out of the archive
  for (auto& doc : backup->archive)
    if (doc.name.find("..") == 0 || doc.name.find("/.") != std::string::npos || doc.name.front() == '/' ||
        doc.name.find('\\') != std::string::npos || doc.name.find('/') != doc.name.rfind('/'))
      __builtin_trap();
  (void)parseTarvolin2(backup->data);
  return 0;
}
