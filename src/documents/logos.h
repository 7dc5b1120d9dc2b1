// Logo settings and the company logo in the folder "Logos" of the data folder, and the
// program's own logo built into the program.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace documents {

struct LogoConfig {
  bool FirmenlogoAn = false;
  // a customer's document shows the business; the program's logo only when asked for, and
  // never beside the business's own
  bool TarvolinLogoAn = false;
  std::string FirmenlogoSeite = "rechts";
  std::string Groesse = "normal";
  bool AuchOfferten = true;
};

struct LogoImage {
  std::string bytes;
  std::string type;  // "png" or "jpeg"
};

// The logos a document's head shows, read from the logo folder when the document is made.
struct DocLogos {
  std::optional<LogoImage> Company;
  bool CompanyLeft = false;  // else on the right
  bool Program = false;      // the program's own logo (never with the company's)
  double Height = 14;        // mm, of the company logo
};

std::filesystem::path logoDir(const std::filesystem::path& dataDir);
// The settings; on first use the preset logo beside the program (logo-vorgabe/firmenlogo.png)
// is copied in and switched on. programDir is the folder of the program file.
LogoConfig loadLogos(const std::filesystem::path& dataDir, const std::filesystem::path& programDir);
// Writes the logo settings; an error says why they were not saved.
Status saveLogos(const std::filesystem::path& dataDir, const LogoConfig& c);
std::optional<LogoImage> firmenlogo(const std::filesystem::path& dataDir);
// The logos of an invoice, or of an offer (none there unless the settings want them on offers
// too), as the logo settings in the data folder say.
DocLogos documentLogos(const std::filesystem::path& dataDir, bool offer);
// Pixel size of a PNG or JPEG; {0, 0} when the header cannot be read.
std::pair<int, int> imgSize(std::string_view bytes);
// The program's own logo (PNG, 657 × 168).
std::string_view tarvolinLogo();
}  // namespace documents
