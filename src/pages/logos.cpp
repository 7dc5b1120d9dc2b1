#include "pages/logos.h"

#include <nlohmann/json.hpp>

#include "documents/doc_pdf.h"
#include "documents/logos.h"
#include "documents/picture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/format.h"
#include "store/store.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "pages/documents.h"

namespace pages {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr size_t kUploadLimit = 20u << 20;

fs::path programDir() {
  auto exe = paths::executablePath();
  return exe ? exe->parent_path() : fs::path();
}

namespace {
// Why bills of this sender get no payment part ("" with no IBAN or a complete sender).
std::string senderProblem(const Data& d) {
  if (d.Setting("iban").empty() || documents::addressComplete(documents::creditorOf(d))) return "";
  return documents::kSenderIncomplete;
}
}  // namespace

void logoPage(App& app, const Request& r, Response& w) {
  documents::LogoConfig c = documents::loadLogos(app.dir, programDir());
  json v{{"C",
          {{"FirmenlogoAn", c.FirmenlogoAn},
           {"TarvolinLogoAn", c.TarvolinLogoAn},
           {"Links", c.FirmenlogoSeite == "links"},
           {"Klein", c.Groesse == "klein"},
           {"Gross", c.Groesse == "gross"},
           {"Normal", c.Groesse != "klein" && c.Groesse != "gross"},
           {"AuchOfferten", c.AuchOfferten}}},
         {"HasLogo", documents::firmenlogo(app.dir).has_value()},
         {"NoPaymentPart", senderProblem(*app.store->Get())},
         {"T", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(clk::now().time_since_epoch()).count())}};
  render(app, w, r, "logos", "Logos auf Rechnung", v, "einstellungen");
}

void logoSave(App& app, const Request& r, Response& w) {
  Form f(r);
  documents::LogoConfig c = documents::loadLogos(app.dir, programDir());
  c.FirmenlogoAn = !f.get("firmenlogo_an").empty();
  c.TarvolinLogoAn = !f.get("tarvolin_logo_an").empty();
  c.AuchOfferten = !f.get("auch_offerten").empty();
  if (auto s = f.get("seite"); s == "links" || s == "rechts") c.FirmenlogoSeite = s;
  if (auto g = f.get("groesse"); g == "klein" || g == "normal" || g == "gross") c.Groesse = g;
  if (auto st = documents::saveLogos(app.dir, c); !st) {
    fail(w, r, "/einstellungen/logos", "Logo-Einstellungen nicht gespeichert: " + st.error().msg);
    return;
  }
  back(w, r, "/einstellungen/logos", "Logo-Einstellungen gespeichert.");
}

void removeLogoFiles(const fs::path& dir) {
  std::error_code ec;
  fs::remove(documents::logoDir(dir) / "firmenlogo.png", ec);
  fs::remove(documents::logoDir(dir) / "firmenlogo.jpg", ec);
}

void logoUpload(App& app, const Request& r, Response& w) {
  Form f(r);
  const UploadedFile* file = f.file("logo");
  if (!file || (file->filename.empty() && file->content.empty())) {
    fail(w, r, "/einstellungen/logos", "Bitte eine Bilddatei wählen.");
    return;
  }
  const std::string& b = file->content;
  std::string type;
  if (b.size() > 8 && b.compare(1, 3, "PNG") == 0) type = "png";
  else if (b.size() > 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) type = "jpg";
  // only a picture that decodes completely is taken; a file over the limit is refused rather
  // than stored cut off
  if (type.empty() || b.size() > kUploadLimit || !documents::decodePicture(b)) {
    fail(w, r, "/einstellungen/logos", "Das Bild konnte nicht gelesen werden. Bitte PNG oder JPG wählen.");
    return;
  }
  documents::loadLogos(app.dir, programDir());  // creates the folder (and applies a preset only once)
  // the new file first, whole; only then the other kind goes, so a failure keeps the old logo
  if (auto st = fsx::writeFileAtomic(documents::logoDir(app.dir) / ("firmenlogo." + type), b, 0600); !st) {
    fail(w, r, "/einstellungen/logos", "Das Logo konnte nicht gespeichert werden: " + st.error().msg);
    return;
  }
  std::error_code ec;
  fs::remove(documents::logoDir(app.dir) / (type == "png" ? "firmenlogo.jpg" : "firmenlogo.png"), ec);
  documents::LogoConfig c = documents::loadLogos(app.dir, programDir());
  c.FirmenlogoAn = true;
  if (auto st = documents::saveLogos(app.dir, c); !st) {
    fail(w, r, "/einstellungen/logos", "Logo-Einstellungen nicht gespeichert: " + st.error().msg);
    return;
  }
  back(w, r, "/einstellungen/logos", "Firmenlogo hochgeladen und eingeschaltet.");
}

void logoRemove(App& app, const Request& r, Response& w) {
  removeLogoFiles(app.dir);
  documents::LogoConfig c = documents::loadLogos(app.dir, programDir());
  c.FirmenlogoAn = false;
  if (auto st = documents::saveLogos(app.dir, c); !st) {
    fail(w, r, "/einstellungen/logos", "Logo-Einstellungen nicht gespeichert: " + st.error().msg);
    return;
  }
  back(w, r, "/einstellungen/logos", "Firmenlogo entfernt.");
}

void logoImage(App& app, const Request&, Response& w) {
  auto logo = documents::firmenlogo(app.dir);
  if (!logo) {
    w.text(404, "404 page not found");
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "image/" + logo->type);
  w.setHeader("Cache-Control", "no-store");
  w.body = logo->bytes;
}

void programLogo(App&, const Request&, Response& w) {
  w.status = 200;
  w.setHeader("Content-Type", "image/png");
  w.body = std::string(documents::tarvolinLogo());
}

void logoPreview(App& app, const Request&, Response& w) {
  auto d = app.store->Get();
  std::string today = clk::localDate(clk::now());
  Customer sample;
  sample.first_name = "Muster";
  sample.last_name = "Kunde";
  sample.company = "Landwirtschaft";
  sample.street = "Musterweg 1";
  sample.zip = "3000";
  sample.city = "Bern";
  sample.country = "CH";
  documents::Doc doc;
  doc.Kind = documents::DocKind::Invoice;
  doc.DocTitle = "Rechnung (Vorschau)";
  doc.DocNumber = "MUSTER";
  doc.DocDate = doc.Until = today;
  doc.RecipientLines = documents::recipientLines(&sample);
  doc.Lines.push_back({today, "Beispiel-Position", "h", 2, 50, 100, false});
  documents::finishFromLines(doc, *d);
  doc.Footer = d->Setting("invoice_footer");
  if (auto iban = d->Setting("iban"); !iban.empty()) {
    documents::QRBill b;
    b.IBAN = iban;
    b.Creditor = documents::creditorOf(*d);
    b.Debtor = documents::debtorOf(&sample);
    b.Message = "Vorschau – nicht einzahlen";
    // references as an invoice gets them, so that even the preview is a valid bill
    if (documents::isQRIBAN(iban)) {
      b.RefType = "QRR";
      b.Reference = documents::qrrReference("20260001");
    } else {
      b.RefType = "SCOR";
      b.Reference = documents::scorReference("MUSTER");
    }
    doc.QR = b;
  }
  doc.Logos = documents::documentLogos(app.dir, false);
  auto pdf = documents::renderDocPDF(doc);
  if (!pdf) {
    w.text(httpStatus(pdf.error(), 500), pdf.error().msg);
    return;
  }
  sendPDF(w, std::move(*pdf), "inline; filename=\"Vorschau.pdf\"");
}
}  // namespace

void logoArea(Router& rt) {
  rt.add("GET", "/einstellungen/logos", Guard::NeedData, logoPage);
  rt.add("POST", "/einstellungen/logos", Guard::Post, logoSave);
  rt.add("POST", "/einstellungen/logos/hochladen", Guard::Post, logoUpload, kUploadLimit);
  rt.add("POST", "/einstellungen/logos/entfernen", Guard::Post, logoRemove);
  rt.add("GET", "/einstellungen/logos/firmenlogo", Guard::NeedData, logoImage);
  rt.add("GET", "/einstellungen/logos/tarvolin.png", Guard::None, programLogo);
  rt.add("GET", "/einstellungen/logos/vorschau.pdf", Guard::NeedData, logoPreview);
}
}  // namespace pages
