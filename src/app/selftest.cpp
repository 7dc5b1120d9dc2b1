/*
 * Decodes daten.json, migrates it in memory and encodes it again without saving, then builds the
 * pages. The first step that fails prints a FEHLER line and returns 2, and so does a
 * std::exception thrown on the way.
 */
#include "app/selftest.h"

#include "platform/files.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/render.h"

namespace app {

int runSelftest(const std::filesystem::path& dir, std::ostream& out) {
  try {
    auto bytes = fsx::readFile(dir / "daten.json");
    // A file that is there but cannot be read fails here; a folder without daten.json goes
    // straight on to the pages.
    if (!bytes && !bytes.error().notFound) {
      out << "FEHLER " << bytes.error().msg << "\n";
      return 2;
    }
    if (bytes) {
      auto data = decodeData(*bytes);
      if (!data) {
        out << "FEHLER Daten nicht lesbar: " << data.error().msg << "\n";
        return 2;
      }
      if (auto m = migrate(*data); !m) {
        out << "FEHLER " << m.error().msg << "\n";
        return 2;
      }
      if (auto enc = encodeData(*data); !enc) {
        out << "FEHLER Daten nicht speicherbar: " << enc.error().msg << "\n";
        return 2;
      }
    }
    auto pages = buildPages();
    if (!pages) {
      out << "FEHLER " << pages.error().msg << "\n";
      return 2;
    }
    if (pageCount(**pages) == 0) {
      out << "FEHLER keine Seiten\n";
      return 2;
    }
    out << "OK " << kAppVersion << "\n";
    return 0;
  } catch (const std::exception& e) {
    out << "FEHLER " << e.what() << "\n";
    return 2;
  }
}
}  // namespace app
