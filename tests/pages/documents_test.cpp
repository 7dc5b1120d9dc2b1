// Invoice PDF download and the logo page through their handlers.
#include <gtest/gtest.h>

#include "documents/logos.h"
#include "support/bill_check.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "store/money.h"
#include "support/test_support.h"
#include "support/builders.h"

namespace {
// Fixture for these tests: each one gets its own app with one customer (id 1) and one invoice (id
// 2) over 100, which is why so many requests ask for ?id=2. The umlauts in "Kühn" and "Pflügen"
// are there to send non-ASCII text through file names and documents.
struct Documents : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test starts on a
    // half-filled store.
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      d.customers.push_back(testing_support::customer(1, "Anna", "Kühn"));
      Invoice inv;
      inv.id = 2;
      inv.number = "2025-0004";
      inv.customer_id = 1;
      inv.date = "2025-03-01";
      InvoiceItem it;
      it.text = "Pflügen";
      it.quantity = 1;
      it.rate = 100;
      // The amount is stored beside quantity and rate, so a test can change it alone and see what
      // the pages make of it.
      it.amount = 100;
      inv.items = {it};
      d.invoices.push_back(inv);
      return {};
    }));
  }
  // The value is raw JSON text: strings bring their own quotes ("\"3454\""), numbers and booleans
  // come bare ("8.1", "true"). The ASSERT in here only leaves this helper; the calling test goes
  // on.
  void setting(const std::string& k, const std::string& raw) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      d.settings[k] = raw;
      return {};
    }));
  }
  // Posts the bytes as the form field "logo". The outcome is read from the Location header, which
  // carries either ok= or fehler= with the message.
  Response upload(const std::string& filename, const std::string& bytes) {
    return fx.upload("/einstellungen/logos/hochladen", "logo", filename, bytes);
  }
};

// The download name is built from the invoice number and the customer's name. An id that no
// invoice has must give 404 instead of an empty document.
TEST_F(Documents, InvoicePDFWithItsFileName) {
  auto w = fx.get("/rechnungen/pdf?id=2");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.header("Content-Type"), "application/pdf");
  // The filename* form carries UTF-8 as percent escapes: ü is the bytes C3 BC, so Kühn becomes
  // K%C3%BChn. The PDF name joins its parts with underscores, the Word name with spaces.
  EXPECT_EQ(w.header("Content-Disposition"), "inline; filename*=UTF-8''Rechnung_2025-0004_Anna_K%C3%BChn.pdf");
  // rfind with position 0 can only match at the very start, so this reads as "begins with".
  EXPECT_EQ(w.body.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(fx.get("/rechnungen/pdf?id=9").status, 404);
}

TEST_F(Documents, AbsurdStoredNumbersStillGiveEveryView) {
  // data written elsewhere may hold numbers that no form accepts; totals then overflow
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    auto& it = d.invoices[0].items[0];
    // A double ends near 1.8e308: 1e300 times 1e300 is already infinite, and two amounts of
    // 1.7e308 overflow when added. Any code that formats or rounds a total has to cope with
    // infinity.
    it.quantity = 1e300;
    it.rate = 1e300;
    it.amount = 1.7e308;
    // The vector may copy one of its own elements here, but growing it can leave the reference
    // dangling, so it must not be used after this line.
    d.invoices[0].items.push_back(it);
    d.settings["vat_no"] = "\"CHE-123.456.789\"";
    d.settings["vat_rate"] = "1e300";
    d.settings["iban"] = "\"CH4431999123000889012\"";
    return {};
  }));
  // Only the status counts here; what the pages print for such numbers is left open.
  for (const char* page : {"/rechnungen/pdf?id=2", "/rechnungen/word?id=2", "/rechnungen/ansehen?id=2",
                           "/rechnungen/bearbeiten?id=2", "/rechnungen", "/"})
    EXPECT_EQ(fx.get(page).status, 200) << page;
}

// Goes through three states of the same invoice: an IBAN without a full sender address, a complete
// sender, and then a negative total. The page has to name the reason that applies in each case and
// stay silent when there is none.
TEST_F(Documents, InvoicePageSaysWhyThePDFHasNoPaymentPart) {
  setting("iban", "\"CH93 0076 2011 6238 5295 7\"");
  EXPECT_NE(fx.get("/rechnungen/ansehen?id=2").body.find(
                "Die PDF-Rechnung hat keinen QR-Zahlteil: Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."),
            std::string::npos);
  setting("zip", "\"3454\"");
  setting("city", "\"Sumiswald\"");
  // Searches only for the fragment shared by the messages, so a different reason showing up would
  // fail as well.
  EXPECT_EQ(fx.get("/rechnungen/ansehen?id=2").body.find("keinen QR-Zahlteil"), std::string::npos);
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    // Quantity and rate stay at 1 and 100; the stored amount alone turns the invoice into a
    // credit.
    d.invoices[0].items[0].amount = -100;
    return {};
  }));
  EXPECT_NE(fx.get("/rechnungen/ansehen?id=2").body.find(
                "keinen QR-Zahlteil: Gutschrift: ein negativer Betrag wird nicht eingefordert."),
            std::string::npos);
}

// Creates an invoice from a rental through the web form, compares its figures on the pages, in the
// PDF and in the payment code, then changes the VAT settings and compares again. The second pass
// shows that an issued invoice is not recalculated from current settings.
TEST_F(Documents, OneTotalOnEveryPageAndDocumentKeptAsIssued) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    // Only the first element names std::pair; the compiler takes the type of the whole list from
    // it, so it has to stay first or be spelled out elsewhere.
    for (auto [k, v] : {std::pair{"vat_rate", "8.1"}, {"vat_no", "\"CHE-123.456.788\""}, {"round5", "true"},
                        {"iban", "\"CH4431999123000889012\""}, {"zip", "\"3454\""}, {"city", "\"Sumiswald\""}})
      d.settings[k] = v;
    Rental rt;
    rt.id = 3;
    rt.customer_id = 1;
    rt.description = "Herbstarbeiten Parzelle 7";
    Position p;
    // Position 1 of rental 3 is what the form below selects with pos=3-1.
    p.id = 1;
    p.kind = "service";
    p.text = "Pflügen";
    p.date = "2026-10-01";
    p.quantity = 1;
    p.rate = 123.46;
    rt.positions = {p};
    d.rentals.push_back(rt);
    // Ids 1 to 3 were given by hand, so the counter is moved past them before the program creates
    // a record itself.
    d.next_id = 10;
    return {};
  }));
  auto made = fx.post("/rechnungen/erstellen", "customer_id=1&pos=3-1&date=2026-10-05&due=2026-11-04");
  ASSERT_EQ(made.status, 303);
  const int64_t id = fx.app->store->Get()->invoices.back().id;
  const std::string view = "/rechnungen/ansehen?id=" + std::to_string(id);
  const std::string pdf = "/rechnungen/pdf?id=" + std::to_string(id);
  // 123.46 + 8.1 % VAT (10.00) = 133.46, rounded to 5 Rappen: 133.45
  auto everywhere = [&](const char* when) {
    // 123.46 at 8.1 % is 10.00026, booked as 10.00. The nearest multiple of 0.05 to 133.46 is
    // 133.45, hence a rounding line of –0.01, written with an en dash.
    auto page = fx.get(view).body;
    for (const char* line : {"<td colspan=\"5\">Zwischentotal CHF</td><td class=\"num\">123.46</td>",
                             "<td colspan=\"5\">MWST 8.1 %</td><td class=\"num\">10.00</td>",
                             "<td colspan=\"5\">Rundung</td><td class=\"num\">–0.01</td>",
                             "<b>Total CHF</b></td><td class=\"num\"><b>133.45</b>", "<b>Herbstarbeiten Parzelle 7</b>"})
      EXPECT_NE(page.find(line), std::string::npos) << when << ": " << line;
    // The angle brackets tie the match to a whole cell, so a longer number that merely ends in
    // 133.45 does not count.
    for (const char* list : {"/rechnungen", "/kunden/ansehen?id=1", "/jahr?year=2026"})
      EXPECT_NE(fx.get(list).body.find(">133.45<"), std::string::npos) << when << ": " << list;
    EXPECT_NE(fx.get("/").body.find(">133.45<"), std::string::npos) << when << ": the overview";
    auto doc = fx.get(pdf);
    ASSERT_EQ(doc.status, 200);
    // The text tool reads from a file, so the response is first written into the fixture's
    // directory.
    testing_support::writeAll(fx.dir / "doc.pdf", doc.body);
    std::string text;
    {
      // The option -layout keeps a label and its amount in reading order, and the final dash sends
      // the text to standard output.
      std::string cmd = "pdftotext -layout '" + (fx.dir / "doc.pdf").string() + "' -";
      FILE* p = popen(cmd.c_str(), "r");
      char buf[4096];
      // fread returns 0 at the end of the output, which ends the loop; each block is appended by
      // its length, so the buffer needs no terminator.
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
      pclose(p);
    }
    for (const char* s : {"Herbstarbeiten Parzelle 7", "Zwischentotal CHF", "123.46", "MWST 8.1 %", "10.00", "Rundung",
                          "Total CHF", "133.45", "CHE-123.456.788 MWST"})
      EXPECT_NE(text.find(s), std::string::npos) << when << ": " << s;
    // The number is printed with MWST after it, so the reverse order must not appear.
    EXPECT_EQ(text.find("MWST CHE"), std::string::npos);
    auto bills = bill_check::decode(doc.body, fx.dir.path());
    ASSERT_EQ(bills.size(), 1u) << when;
    // Lines of the payment code are counted from 0 here; index 18 is the amount, written with a
    // point and no thousands separator.
    EXPECT_EQ(bill_check::line(bills[0], 18), "133.45") << when;
    auto word = fx.get("/rechnungen/word?id=" + std::to_string(id));
    EXPECT_NE(word.status, 404);
  };
  everywhere("as issued");
  // the VAT settings change: the issued invoice keeps its amounts, its bill and its VAT number
  auto st = fx.post("/einstellungen", "bools=1&vat_rate=2.6&vat_no=&round5=&auto_bill_on_invoice=1");
  // On a refused form the message on the page is printed, which tells more than the status alone.
  ASSERT_EQ(st.status, 303) << form_fill::errorShown(st.body);
  // Worked out anew at 2.6 %, the VAT would be 3.21 and the total 126.67, and the cleared VAT
  // number would be gone from the PDF. The checks above would notice each of these.
  everywhere("after a change of the VAT settings");
  // marked paid, it stays paid with its total
  fx.post("/rechnungen/bezahlt", "id=" + std::to_string(id) + "&v=1&datum=2026-10-20");
  // Copies the invoice out, because the snapshot returned by Get() is only held until the end of
  // this statement.
  auto inv = *fx.app->store->Get()->Invoice(id);
  EXPECT_TRUE(inv.paid);
  // money::paid counts in Rappen: 13345 is CHF 133.45, the rounded total and not 133.46.
  EXPECT_EQ(money::paid(inv), 13345);
}

// Word files are offered as an attachment, while the PDF opens inline in the browser.
TEST_F(Documents, InvoiceWordWithItsFileName) {
  auto w = fx.get("/rechnungen/word?id=2");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.header("Content-Type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(w.header("Content-Disposition"), "attachment; filename*=UTF-8''Rechnung%202025-0004%20Anna%20K%C3%BChn.docx");
  // A docx is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(w.body.rfind("PK", 0), 0u);
  EXPECT_EQ(fx.get("/rechnungen/word?id=9").status, 404);
}

TEST_F(Documents, EveryPictureVariantGivesAValidPDFAndBrokenOnesAreRefused) {
  // these variants end the program when a PDF library's own loader reads them
  const std::filesystem::path dir = std::filesystem::path(TARVOLIN_FIXTURES) / "pictures";
  // The set mixes interlacing, 16-bit depth, palettes, alpha channels, grey and progressive JPEG.
  // Each picture replaces the one before, so both PDFs are made with the current one.
  for (const char* name : {"interlaced-rgba.png", "grey-alpha-interlaced-16.png", "rgb-16bit.png", "palette-transparent.png",
                           "grey-alpha.png", "progressive.jpg", "grey.jpg"}) {
    std::string bytes = testing_support::readAll(dir / name);
    EXPECT_EQ(upload(name, bytes).header("Location"), "/einstellungen/logos?ok=Firmenlogo+hochgeladen+und+eingeschaltet.")
        << name;
    // The preview and a real invoice are both checked, since each is a separate request that has
    // to embed the picture.
    for (const char* pdf : {"/einstellungen/logos/vorschau.pdf", "/rechnungen/pdf?id=2"}) {
      auto w = fx.get(pdf);
      ASSERT_EQ(w.status, 200) << name;
      testing_support::writeAll(fx.dir / "doc.pdf", w.body);
      // qpdf exits with 0 only if it finds neither errors nor warnings; its output is dropped
      // because the exit status is all that is needed.
      EXPECT_EQ(std::system(("qpdf --check '" + (fx.dir / "doc.pdf").string() + "' >/dev/null 2>&1").c_str()), 0) << name;
    }
  }
  // a picture that does not decode completely is refused, and the logo before it stays
  std::string before = testing_support::readAll(documents::logoDir(fx.dir.path()) / "firmenlogo.jpg");
  std::string png = testing_support::readAll(dir / "interlaced-rgba.png");
  // The first case has a proper header but its data stops halfway; the second has only the eight
  // signature bytes, followed by filler. Neither a look at the signature nor reading the header is
  // enough to refuse both.
  for (std::string broken : {png.substr(0, png.size() / 2), std::string("\x89PNG\r\n\x1a\n") + std::string(40, 'x')}) {
    EXPECT_EQ(upload("kaputt.png", broken).header("Location"),
              "/einstellungen/logos?fehler=Das+Bild+konnte+nicht+gelesen+werden.+Bitte+PNG+oder+JPG+w%C3%A4hlen.");
    EXPECT_EQ(testing_support::readAll(documents::logoDir(fx.dir.path()) / "firmenlogo.jpg"), before);
    // A refused PNG must not be left beside the JPG that is still in use.
    EXPECT_FALSE(std::filesystem::exists(documents::logoDir(fx.dir.path()) / "firmenlogo.png"));
  }
}

// Follows one logo through its life: uploaded as PNG, replaced by a JPG, kept through refused
// uploads, then removed.
TEST_F(Documents, LogoUploadReplaceAndRemove) {
  std::string png(documents::tarvolinLogo());
  auto ok = upload("logo.png", png);
  EXPECT_EQ(ok.header("Location"), "/einstellungen/logos?ok=Firmenlogo+hochgeladen+und+eingeschaltet.");
  // The empty second argument gives no program directory, so the result comes from the upload and
  // not from a preset.
  EXPECT_TRUE(documents::loadLogos(fx.dir.path(), {}).FirmenlogoAn);
  EXPECT_EQ(fx.get("/einstellungen/logos/firmenlogo").header("Content-Type"), "image/png");

  std::string jpg = testing_support::readAll(std::filesystem::path(TARVOLIN_FIXTURES) / "logo.jpg");
  upload("logo.jpg", jpg);
  // The stored name depends on the format, so a JPG does not overwrite an older PNG; the old file
  // has to be deleted, or two logos would lie side by side.
  EXPECT_FALSE(std::filesystem::exists(documents::logoDir(fx.dir.path()) / "firmenlogo.png"));
  auto image = fx.get("/einstellungen/logos/firmenlogo");
  EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
  // The address stays the same when the logo changes, so a cached copy would go on showing the old
  // picture.
  EXPECT_EQ(image.header("Cache-Control"), "no-store");
  EXPECT_EQ(image.body, jpg);

  // The cases are a format that is not accepted, plain text under a .png name and a PNG cut off
  // after ten bytes. The contents decide, not the file name.
  for (auto [name, bytes] : {std::pair<std::string, std::string>{"x.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
                             {"text.png", "dies ist kein Bild, nur Text"},
                             {"broken.png", png.substr(0, 10)}}) {
    auto bad = upload(name, bytes);
    EXPECT_EQ(bad.header("Location"),
              "/einstellungen/logos?fehler=Das+Bild+konnte+nicht+gelesen+werden.+Bitte+PNG+oder+JPG+w%C3%A4hlen.")
        << name;
  }
  EXPECT_EQ(fx.get("/einstellungen/logos/firmenlogo").body, jpg) << "a refused upload keeps the logo";
  // An empty name with no bytes is what a form sends when no file was chosen; it gets a message of
  // its own instead of the one for unreadable pictures.
  EXPECT_EQ(upload("", "").header("Location"), "/einstellungen/logos?fehler=Bitte+eine+Bilddatei+w%C3%A4hlen.");

  auto removed = fx.post("/einstellungen/logos/entfernen", "x=1");
  EXPECT_EQ(removed.header("Location"), "/einstellungen/logos?ok=Firmenlogo+entfernt.");
  EXPECT_EQ(fx.get("/einstellungen/logos/firmenlogo").status, 404);
  // Removing the logo also switches it off in the stored settings, not just the file.
  EXPECT_FALSE(documents::loadLogos(fx.dir.path(), {}).FirmenlogoAn);
}

// Checks the defaults of the page first, then a valid save, then one with unknown values.
TEST_F(Documents, LogoOptions) {
  auto page = fx.get("/einstellungen/logos");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Noch kein Logo hochgeladen"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"groesse\" value=\"normal\" checked"), std::string::npos);
  EXPECT_NE(page.body.find("Erscheinen oben auf Rechnungen und Offerten."), std::string::npos);

  // A browser leaves unticked boxes out of the form, so the two options missing here have to be
  // read as off.
  fx.post("/einstellungen/logos", "firmenlogo_an=1&seite=links&groesse=gross");
  documents::LogoConfig c = documents::loadLogos(fx.dir.path(), {});
  EXPECT_TRUE(c.FirmenlogoAn);
  EXPECT_FALSE(c.TarvolinLogoAn);
  EXPECT_FALSE(c.AuchOfferten);
  EXPECT_EQ(c.FirmenlogoSeite, "links");
  EXPECT_EQ(c.Groesse, "gross");
  // "oben" and "riesig" are not valid choices: the stored "links" and "gross" stay and the save
  // still succeeds. The missing firmenlogo_an, in contrast, does switch the logo off.
  auto w = fx.post("/einstellungen/logos", "seite=oben&groesse=riesig");
  EXPECT_EQ(w.header("Location"), "/einstellungen/logos?ok=Logo-Einstellungen+gespeichert.");
  c = documents::loadLogos(fx.dir.path(), {});
  EXPECT_EQ(c.FirmenlogoSeite, "links");
  EXPECT_EQ(c.Groesse, "gross");
  EXPECT_FALSE(c.FirmenlogoAn);
  auto json = testing_support::readAll(documents::logoDir(fx.dir.path()) / "einstellungen.json");
  // Compares the beginning of the file as text, so indentation and key order are part of what is
  // checked.
  EXPECT_EQ(json.rfind("{\n  \"firmenlogo_an\": false,\n  \"tarvolin_logo_an\": false,", 0), 0u) << json;
}

// A preset logo next to the program is copied into the data directory only while no logo settings
// are stored there; einstellungen.json is the mark that this has happened.
TEST_F(Documents, PresetLogoIsTakenOnce) {
  testing_support::TempDir program;
  std::filesystem::create_directories(program / "logo-vorgabe");
  testing_support::writeAll(program / "logo-vorgabe" / "firmenlogo.png", std::string(documents::tarvolinLogo()));
  EXPECT_TRUE(documents::loadLogos(fx.dir.path(), program.path()).FirmenlogoAn);
  EXPECT_TRUE(std::filesystem::exists(documents::logoDir(fx.dir.path()) / "firmenlogo.png"));
  // With the picture gone but the settings kept, the next load must not bring the preset back, or
  // a logo the user had removed would return.
  std::filesystem::remove(documents::logoDir(fx.dir.path()) / "firmenlogo.png");
  EXPECT_TRUE(documents::loadLogos(fx.dir.path(), program.path()).FirmenlogoAn) << "the stored settings count now";
  EXPECT_FALSE(std::filesystem::exists(documents::logoDir(fx.dir.path()) / "firmenlogo.png"));
  // Without the settings file the directory counts as new again, and the next load copies the
  // preset once more.
  std::filesystem::remove(documents::logoDir(fx.dir.path()) / "einstellungen.json");
  documents::loadLogos(fx.dir.path(), program.path());
  EXPECT_TRUE(std::filesystem::exists(documents::logoDir(fx.dir.path()) / "firmenlogo.png"));
}

// Makes the preview without an IBAN, with an IBAN but no address, and with both, then decodes the
// payment codes of two kinds of IBAN.
TEST_F(Documents, PreviewWithAndWithoutIBAN) {
  auto without = fx.get("/einstellungen/logos/vorschau.pdf");
  ASSERT_EQ(without.status, 200) << without.body;
  EXPECT_EQ(without.header("Content-Disposition"), "inline; filename=\"Vorschau.pdf\"");
  EXPECT_EQ(without.body.rfind("%PDF-", 0), 0u);
  setting("iban", "\"CH44 3199 9123 0008 8901 2\"");
  // a sender without postal code and town gets no payment part, and the logo page says why
  auto incomplete = fx.get("/einstellungen/logos/vorschau.pdf");
  // Equal size serves as the sign that nothing was added to the document.
  EXPECT_EQ(incomplete.body.size(), without.body.size());
  EXPECT_NE(fx.get("/einstellungen/logos").body.find(
                "Die Vorschau hat keinen QR-Zahlteil: Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."),
            std::string::npos);
  setting("zip", "\"3454\"");
  setting("city", "\"Sumiswald\"");
  auto with = fx.get("/einstellungen/logos/vorschau.pdf");
  ASSERT_EQ(with.status, 200);
  EXPECT_GT(with.body.size(), without.body.size()) << "the payment part adds the code";
  EXPECT_EQ(fx.get("/einstellungen/logos").body.find("keinen QR-Zahlteil"), std::string::npos);
  // even the preview is a valid bill: a test QR reference with a QR-IBAN, a creditor reference
  // with an ordinary one
  std::vector<std::string> payloads = bill_check::decode(with.body, fx.dir / "qr");
  // The five digits after the check digits tell the kinds apart: 31999 in the first IBAN lies in
  // the QR range 30000 to 31999, 00762 here does not. The first needs a QR reference, the second
  // must not have one.
  setting("iban", "\"CH93 0076 2011 6238 5295 7\"");
  for (auto& p : bill_check::decode(fx.get("/einstellungen/logos/vorschau.pdf").body, fx.dir / "scor")) payloads.push_back(p);
  ASSERT_EQ(payloads.size(), 2u);
  // Index 27, counted from 0, is the reference type. The order of the payloads follows the order
  // in which the two IBANs were set.
  EXPECT_EQ(bill_check::line(payloads[0], 27), "QRR");
  EXPECT_EQ(bill_check::line(payloads[1], 27), "SCOR");
  for (auto& p : payloads) EXPECT_EQ(bill_check::ruleErrors(p), std::vector<std::string>{}) << p;
  // An empty result means that the second checker had no complaint about either code.
  EXPECT_EQ(bill_check::independentCheck(payloads, fx.dir / "check"), "");
  EXPECT_EQ(fx.get("/einstellungen/logos/tarvolin.png").header("Content-Type"), "image/png");
}
}  // namespace

namespace {
// Returns the text of a PDF after checking its structure. The && runs pdftotext only if qpdf
// accepts the file, so one exit status from pclose covers both tools; a failure is recorded, but
// the text is still returned.
std::string pdfText(const std::filesystem::path& file) {
  std::string text;
  FILE* p = popen(("qpdf --check '" + file.string() + "' >/dev/null && pdftotext -layout '" + file.string() + "' -").c_str(),
                  "r");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << "qpdf --check";
  return text;
}
}  // namespace

// Takes a VAT class from the machine to the rental row and on to the invoice, then checks the
// split by rate in each output before and after both rates change.
TEST_F(Documents, TwoRatesOnOneInvoiceEverywhereAndKeptAsIssued) {
  // The reduced rate is not set here, so the 2.6 % expected below is what the program uses on its
  // own.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (auto [k, v] : {std::pair{"vat_rate", "8.1"}, {"vat_no", "\"CHE-123.456.788\""}, {"round5", "true"},
                        {"iban", "\"CH4431999123000889012\""}, {"zip", "\"3454\""}, {"city", "\"Sumiswald\""},
                        {"payment_days", "30"}})
      d.settings[k] = v;
    return {};
  }));
  // a machine for work on the soil at the reduced rate, one left at the normal rate
  EXPECT_EQ(fx.post("/maschinen/bearbeiten", "id=0&name=Pflug&unit=ha&rate=100&vat=reduziert&active=1").status, 303);
  // No vat field is sent, and the machine ends up as "normal".
  EXPECT_EQ(fx.post("/maschinen/bearbeiten", "id=0&name=Anh%C3%A4nger&unit=h&rate=50&active=1").status, 303);
  auto bad = fx.post("/maschinen/bearbeiten", "id=0&name=Egge&rate=1&vat=halb&active=1");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(form_fill::errorShown(bad.body), "Die MWST-Klasse «halb» gibt es nicht (normal, reduziert oder befreit).");
  auto machines = fx.app->store->Get()->machines;
  // Still two machines: the refused one was not stored.
  ASSERT_EQ(machines.size(), 2u);
  const int64_t plough = machines[0].id, trailer = machines[1].id;
  EXPECT_EQ(machines[0].vat, "reduziert");
  EXPECT_EQ(machines[1].vat, "normal");
  EXPECT_NE(fx.get("/maschinen/bearbeiten?id=" + std::to_string(plough)).body.find("<option value=\"reduziert\" selected>"),
            std::string::npos);

  // the editor preselects each machine's class in its options; the rows post their class
  auto editor = fx.get("/vermietungen/bearbeiten?kunde=1");
  EXPECT_NE(editor.body.find("data-vat=\"reduziert\""), std::string::npos);
  // Rows repeat the same field names and are told apart by their order, so each row sends all of
  // its p_ fields, the empty ones included.
  std::string rows = "customer_id=1&description=Herbst&p_id=&p_date=2026-10-01&p_kind=machine&p_machine=" +
                     std::to_string(plough) +
                     "&p_text=&p_qty=10&p_unit=ha&p_rate=100&p_note=&p_vat=reduziert"
                     "&p_id=&p_date=2026-10-02&p_kind=machine&p_machine=" +
                     std::to_string(trailer) + "&p_text=&p_qty=10&p_unit=h&p_rate=50&p_note=&p_vat=normal";
  // Adds a third row with an unknown class; the message counts rows from 1 and therefore says
  // Position 3.
  auto unknown = fx.post("/vermietungen/bearbeiten", rows + "&p_id=&p_date=&p_kind=service&p_machine=&p_text=X&p_qty=1"
                                                            "&p_unit=&p_rate=1&p_note=&p_vat=viertel");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(form_fill::errorShown(unknown.body),
            "Position 3: die MWST-Klasse «viertel» gibt es nicht (normal, reduziert oder befreit).");
  ASSERT_EQ(fx.post("/vermietungen/bearbeiten", rows).status, 303);
  const Rental rental = fx.app->store->Get()->rentals.back();
  ASSERT_EQ(rental.positions.size(), 2u);
  EXPECT_EQ(rental.positions[0].vat, "reduziert");
  auto shown = fx.get("/vermietungen/bearbeiten?id=" + std::to_string(rental.id)).body;
  EXPECT_NE(shown.find("<option value=\"reduziert\" selected>reduziert</option>"), std::string::npos);

  // Both positions are picked by rental id and position number, so a single invoice gets two
  // rates.
  auto made = fx.post("/rechnungen/erstellen", "customer_id=1&pos=" + std::to_string(rental.id) + "-1&pos=" +
                                                   std::to_string(rental.id) + "-2&date=2026-10-05&due=2026-11-04");
  ASSERT_EQ(made.status, 303);
  const Invoice inv = fx.app->store->Get()->invoices.back();
  const std::string id = std::to_string(inv.id);
  // 1'000.00 at 2.6 % (26.00) and 500.00 at 8.1 % (40.50): 1'566.50
  auto everywhere = [&](const char* when) {
    auto page = fx.get("/rechnungen/ansehen?id=" + id).body;
    // Each rate is applied to its own net sum. The apostrophe in 1'000.00 is &apos; on the pages,
    // &#39; in the Word XML and plain in the PDF text.
    for (const char* line : {"<td colspan=\"5\">MWST 2.6 % auf CHF 1&apos;000.00</td><td class=\"num\">26.00</td>",
                             "<td colspan=\"5\">MWST 8.1 % auf CHF 500.00</td><td class=\"num\">40.50</td>",
                             "<b>Total CHF</b></td><td class=\"num\"><b>1&apos;566.50</b>"})
      EXPECT_NE(page.find(line), std::string::npos) << when << ": " << line;
    auto doc = fx.get("/rechnungen/pdf?id=" + id);
    ASSERT_EQ(doc.status, 200);
    testing_support::writeAll(fx.dir / "two.pdf", doc.body);
    std::string text = pdfText(fx.dir / "two.pdf");
    for (const char* s : {"MWST 2.6 % auf CHF 1'000.00", "26.00", "MWST 8.1 % auf CHF 500.00", "40.50", "1'566.50"})
      EXPECT_NE(text.find(s), std::string::npos) << when << ": " << s;
    auto bills = bill_check::decode(doc.body, fx.dir / "two");
    ASSERT_EQ(bills.size(), 1u) << when;
    EXPECT_EQ(bill_check::line(bills[0], 18), "1566.50") << when;
    // The billing information holds the invoice number after /10/, the date as YYMMDD after /11/
    // (261005 is 5 October 2026), the digits of the VAT number after /30/, net amounts by rate
    // after /32/ and the terms after /40/: 0 % discount, 30 days.
    EXPECT_EQ(bill_check::line(bills[0], 31), "//S1/10/" + inv.number + "/11/261005/30/123456788/32/2.6:1000;8.1:500/40/0:30")
        << when;
    EXPECT_TRUE(bill_check::ruleErrors(bills[0]).empty()) << when;
    EXPECT_EQ(bill_check::independentCheck(bills, fx.dir / "check"), "") << when;
    auto word = fx.get("/rechnungen/word?id=" + id);
    ASSERT_EQ(word.status, 200);
    testing_support::writeAll(fx.dir / "two.docx", word.body);
    std::string xml;
    {
      // A docx keeps its text in word/document.xml; unzip -p prints that one entry without
      // unpacking the archive.
      FILE* p = popen(("unzip -p '" + (fx.dir / "two.docx").string() + "' word/document.xml").c_str(), "r");
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) xml.append(buf, n);
      pclose(p);
    }
    EXPECT_NE(xml.find("MWST 2.6 % auf CHF 1&#39;000.00 CHF 26.00"), std::string::npos) << when;
    EXPECT_NE(xml.find("Total CHF 1&#39;566.50"), std::string::npos) << when;
    // The yearly page sums net and tax by rate, and must also use the rates stored with the
    // invoice.
    auto year = fx.get("/jahr?year=2026").body;
    EXPECT_NE(year.find("<td>MWST 2.6 %</td><td class=\"num\">1&apos;000.00</td><td class=\"num\">26.00</td>"), std::string::npos)
        << when;
  };
  everywhere("as issued");
  // both rates change afterwards: the invoice stays as it was
  auto st = fx.post("/einstellungen", "bools=1&vat_rate=8.5&vat_rate_reduced=3.0&vat_no=CHE-123.456.788&round5=1"
                                      "&auto_bill_on_invoice=1");
  ASSERT_EQ(st.status, 303) << form_fill::errorShown(st.body);
  // The form sent 3.0; the number is stored in its shortest form.
  EXPECT_EQ(fx.app->store->Get()->Setting("vat_rate_reduced"), "3");
  // At the new rates the tax would be 30.00 and 42.50 and the total 1'572.50.
  everywhere("after both rates changed");
  auto refused = fx.post("/einstellungen", "bools=1&vat_rate_reduced=30&auto_bill_on_invoice=1");
  // The 2.6 % in the message is not the stored value, which is 3 by now.
  EXPECT_EQ(form_fill::errorShown(refused.body), "Der reduzierte MWST-Satz muss zwischen 0 und 25 % liegen (heute 2.6 %).");
}
