// The books as records, tried as a fiduciary would: an issued invoice cannot be changed by any
// form, its document stays as it went out, a correction is a cancellation and a new invoice, and
// the journal holds every step and notices an edited entry.
#include <gtest/gtest.h>

#include "documents/doc_model.h"
#include "platform/secret.h"
#include "pages/web_support.h"
#include "store/journal.h"
#include "store/money.h"
#include "support/builders.h"

namespace {
using testing_support::position;
struct Records : ::testing::Test {
  WebFixture fx;
  testing_support::FixedClock clock{"2026-07-01 09:00:00"};
  void SetUp() override {
    fx.firstRun();
    edit([](Data& d) {
      d.next_id = 100;
      d.customers.push_back(testing_support::customer(1, "", "Anna").address("Weg 1", "3454", "Sumiswald"));
      Rental a;
      a.id = 10;
      a.customer_id = 1;
      a.positions = {position("service", 0, 2, 60).id(1).on("2026-06-10").text("Mähen")};
      d.rentals = {a};
      d.settings["street"] = "\"Hofweg\"";
      d.settings["house_no"] = "\"1\"";
      d.settings["zip"] = "\"3000\"";
      d.settings["city"] = "\"Bern\"";
    });
    ASSERT_EQ(fx.post("/rechnungen/erstellen", "customer_id=1&year=&pos=10-1&date=2026-06-30&due=").status, 303);
  }
  void edit(const std::function<void(Data&)>& f) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      f(d);
      return {};
    }));
  }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  const Invoice& first() { return data()->invoices[0]; }
  // A refund billed to customer 1 as a credit note of that amount, dated 2026-06-30; its id.
  int64_t creditNote(double amount) {
    edit([&](Data& d) {
      Rental refund;
      refund.id = 11;
      refund.customer_id = 1;
      refund.positions = {position("service", 0, 1, -amount).id(1).on("2026-06-20").text("Rückvergütung")};
      d.rentals.push_back(refund);
    });
    EXPECT_EQ(fx.post("/rechnungen/erstellen", "customer_id=1&year=&pos=11-1&date=2026-06-30&due=").status, 303);
    return data()->invoices.back().id;
  }
  std::vector<std::string> journal() {
    std::vector<std::string> out;
    for (auto& e : journal::entries(*fx.app->store->ReadJournal())) out.push_back(e.e.what + " " + e.e.number);
    return out;
  }
};

TEST_F(Records, AnEmptyDueDateIsTheDatePlusThePaymentDays) {
  EXPECT_EQ(first().due_date, "2026-07-30");
  auto refused = fx.post("/rechnungen/erstellen", "customer_id=1&year=&pos=10-1&date=2026-06-30&due=2026-06-01");
  EXPECT_NE(flashOf(refused).find("nicht vor dem Rechnungsdatum"), std::string::npos) << flashOf(refused);
  EXPECT_EQ(data()->invoices.size(), 1u);
  auto paidEarly = fx.post("/rechnungen/bezahlt", "id=100&v=1&datum=2026-06-01");
  EXPECT_NE(flashOf(paidEarly).find("Zahlungsdatum darf nicht vor dem Rechnungsdatum"), std::string::npos);
}

TEST_F(Records, AnIssuedInvoiceIsChangedByNoFormAndItsDocumentStaysAsIssued) {
  // the document is the same bytes every time it is made: a mail made before the invoice is
  // issued carries what the archive keeps
  const std::string before = fx.get("/rechnungen/pdf?id=100").body;
  EXPECT_EQ(fx.get("/rechnungen/pdf?id=100").body, before);
  ASSERT_EQ(fx.post("/rechnungen/versendet", "id=100&v=1").status, 303);
  EXPECT_EQ(fx.get("/rechnungen/pdf?id=100").body, before);
  const Invoice issued = first();
  ASSERT_FALSE(issued.archive.empty());
  auto pdf = fx.get("/rechnungen/pdf?id=100");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(secret::sha256Hex(pdf.body), issued.archive_sha256) << "the download is the archived document";
  EXPECT_EQ(testing_support::readAll(fx.app->dir / issued.archive), pdf.body);

  // every way a form could change it is refused, and nothing moves
  for (const char* body : {"id=100&date=2026-10-01", "id=100&due=2026-12-31", "id=100&title=Neu", "id=100&intro=Hallo",
                           "id=100&notes=Neu", "id=100&text_0=Anders", "id=100&refresh=1"}) {
    auto w = fx.post("/rechnungen/bearbeiten", body);
    EXPECT_NE(flashOf(w).find("Stornieren und neu ausstellen"), std::string::npos) << body;
  }
  EXPECT_EQ(first().date, issued.date);
  EXPECT_EQ(first().items, issued.items);
  EXPECT_NE(flashOf(fx.post("/rechnungen/loeschen", "id=100")).find("kann storniert werden"), std::string::npos);

  // a new address in the settings, a customer who moved and reads French now: the next document
  // follows, this one stays (also drawn anew, as a batch or a cancelled one is)
  edit([](Data& d) {
    d.settings["city"] = "\"Thun\"";
    d.Customer(1)->street = "Neuweg 9";
    d.Customer(1)->language = "fr";
  });
  EXPECT_EQ(fx.get("/rechnungen/pdf?id=100").body, pdf.body);
  EXPECT_EQ(first().sender->place, "3000 Bern");
  auto again = documents::invoiceDoc(*data(), first());
  EXPECT_EQ(again.Lang, "de");
  EXPECT_NE(std::find(again.RecipientLines.begin(), again.RecipientLines.end(), "Weg 1"), again.RecipientLines.end());
  EXPECT_EQ(again.Head.Place, "3000 Bern");
}

TEST_F(Records, ACorrectionIsACancellationAndANewInvoiceBothInTheJournal) {
  ASSERT_EQ(fx.post("/rechnungen/versendet", "id=100&v=1").status, 303);
  auto w = fx.post("/rechnungen/neu-ausstellen", "id=100");
  ASSERT_EQ(w.status, 303);
  auto snap = data();
  ASSERT_EQ(snap->invoices.size(), 2u);
  const Invoice& old = snap->invoices[0];
  const Invoice& next = snap->invoices[1];
  EXPECT_EQ(old.cancelled, "2026-07-01") << "kept with its number, dated the day of the cancellation";
  EXPECT_EQ(next.number, "2026-0002") << "a number is never given again";
  EXPECT_EQ(next.replaces, old.id);
  EXPECT_EQ(next.items.size(), old.items.size());
  EXPECT_TRUE(next.issued.empty()) << "the new one is a draft";
  EXPECT_TRUE(w.header("Location").starts_with("/rechnungen/bearbeiten?id=" + std::to_string(next.id) + "&ok=")) << w.header("Location");
  // the draft is editable as ever
  auto saved = fx.post("/rechnungen/bearbeiten", "id=" + std::to_string(next.id) + "&title=Rechnung&date=2026-07-01&due=&intro=Korrigiert&notes=");
  EXPECT_NE(saved.header("Location").find("ok="), std::string::npos) << flashOf(saved);
  // the cancelled one is shown as issued with its cancellation on top; the archive keeps the original
  auto pdf = fx.get("/rechnungen/pdf?id=100");
  EXPECT_NE(secret::sha256Hex(pdf.body), old.archive_sha256);
  EXPECT_EQ(secret::sha256Hex(testing_support::readAll(fx.app->dir / old.archive)), old.archive_sha256);

  // a draft deleted leaves its number in the journal
  ASSERT_EQ(fx.post("/rechnungen/loeschen", "id=" + std::to_string(next.id)).status, 303);
  auto j = journal();
  for (const char* expected : {"Rechnung erstellt 2026-0001", "Rechnung ausgestellt 2026-0001", "Rechnung storniert 2026-0001",
                               "Rechnung erstellt 2026-0002", "Entwurf geändert 2026-0002", "Entwurf gelöscht 2026-0002"})
    EXPECT_NE(std::find(j.begin(), j.end(), expected), j.end()) << expected;
}

TEST_F(Records, TheJournalPageChecksTheChainAndExportsIt) {
  ASSERT_EQ(fx.post("/rechnungen/versendet", "id=100&v=1").status, 303);
  auto page = fx.get("/journal");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Journal lückenlos ("), std::string::npos);
  EXPECT_NE(page.body.find("Rechnung ausgestellt"), std::string::npos);
  auto csv = fx.get("/journal/export.csv?rechnung=2026-0001");
  EXPECT_NE(csv.body.find("Nr;Zeit;Ereignis;Rechnung"), std::string::npos);
  EXPECT_NE(csv.body.find(";Rechnung ausgestellt;2026-0001;"), std::string::npos);
  EXPECT_EQ(csv.body.find("Daten ersetzt"), std::string::npos) << "only the invoice asked for";

  // one entry edited in the file
  auto path = fx.app->dir / journal::kFileName;
  std::string text = testing_support::readAll(path);
  auto at = text.find("2026-0001");
  text.replace(at, 9, "2026-0009");
  testing_support::writeAll(path, text);
  page = fx.get("/journal");
  EXPECT_NE(page.body.find("Journal verändert: Eintrag "), std::string::npos) << page.body.substr(0, 2000);
}
}  // namespace

namespace {
TEST_F(Records, AllInOneBackupCarriesTheArchiveAndTheJournalToANewComputer) {
  ASSERT_EQ(fx.post("/rechnungen/versendet", "id=100&v=1").status, 303);
  const std::string archive = first().archive;
  const std::string pdf = fx.get("/rechnungen/pdf?id=100").body;
  auto zip = fx.get("/daten/sicherung.zip");
  ASSERT_EQ(zip.status, 200);

  WebFixture other;  // a new computer
  other.firstRun();
  auto w = other.upload("/daten/hochladen", "datei", "Tarvolin-Sicherung.zip", zip.body);
  ASSERT_EQ(w.status, 303);
  EXPECT_EQ(testing_support::readAll(other.app->dir / archive), pdf);
  EXPECT_EQ(other.get("/rechnungen/pdf?id=100").body, pdf) << "the document as issued, from the archive";
  auto check = other.app->store->CheckJournal();
  EXPECT_TRUE(check.intact) << check.why;
  auto entries = journal::entries(*other.app->store->ReadJournal());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().e.what, "Daten ersetzt");
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](auto& e) { return e.e.what == "Rechnung ausgestellt"; }));

}
}  // namespace

namespace {
TEST_F(Records, ACreditNoteIsOwedToTheCustomerAndSettledBySetOffOrPayout) {
  // a refund of 80.00 for a hail-damaged field, billed as a credit note (invoice 1 asks 120.00)
  const int64_t note = creditNote(80);
  const std::string noteURL = "/rechnungen/ansehen?id=" + std::to_string(note);
  auto page = fx.get(noteURL).body;
  EXPECT_NE(page.find("Guthaben des Kunden: CHF 80.00"), std::string::npos);
  EXPECT_NE(fx.get("/kunden/ansehen?id=1").body.find("Guthaben des Kunden: CHF 80.00"), std::string::npos);
  EXPECT_NE(fx.get("/rechnungen?f=offen").body.find("Guthaben 80.00"), std::string::npos);
  EXPECT_NE(fx.get("/").body.find("Guthaben von Kunden CHF 80.00"), std::string::npos);
  EXPECT_EQ(fx.get("/rechnungen?f=ueberfaellig").body.find(">" + data()->invoices[1].number + "<"), std::string::npos)
      << "a credit note is never overdue";
  auto pdf = fx.get("/rechnungen/pdf?id=" + std::to_string(note));
  EXPECT_NE(pdf.header("Content-Disposition").find("Gutschrift_"), std::string::npos);

  // set off against invoice 1: 80.00 of its 120.00
  auto w = fx.post("/rechnungen/guthaben", "id=" + std::to_string(note) + "&gegen=100&datum=2026-07-01");
  EXPECT_EQ(flashOf(w), "Mit der Rechnung verrechnet: CHF 80.00.");
  auto snap = data();
  EXPECT_EQ(money::credit(*snap, snap->invoices[1]), 0);
  EXPECT_EQ(money::open(*snap, snap->invoices[0]), 4000);
  EXPECT_EQ(snap->invoices[0].payments.back().reference, "Gutschrift " + snap->invoices[1].number + " verrechnet");
  EXPECT_NE(flashOf(fx.post("/rechnungen/guthaben", "id=" + std::to_string(note) + "&gegen=0&datum=2026-07-01"))
                .find("schon ausgeglichen"),
            std::string::npos);
  auto j = journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "Guthaben ausgeglichen " + snap->invoices[1].number), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "Zahlung verbucht " + snap->invoices[0].number), j.end());
}

TEST_F(Records, ACreditNoteIsPaidOutWithItsDate) {
  const int64_t note = creditNote(30);
  EXPECT_NE(flashOf(fx.post("/rechnungen/guthaben", "id=" + std::to_string(note) + "&gegen=0&datum=2026-06-01"))
                .find("nicht vor dem Datum der Gutschrift"),
            std::string::npos);
  auto w = fx.post("/rechnungen/guthaben", "id=" + std::to_string(note) + "&gegen=0&datum=2026-07-03");
  EXPECT_EQ(flashOf(w), "Guthaben von CHF 30.00 als ausbezahlt gebucht.");
  auto snap = data();
  EXPECT_TRUE(snap->invoices[1].paid);
  EXPECT_EQ(snap->invoices[1].payments.back().date, "2026-07-03");
  EXPECT_DOUBLE_EQ(snap->invoices[1].payments.back().amount, -30);
  EXPECT_EQ(fx.get("/kunden/ansehen?id=1").body.find("Guthaben des Kunden"), std::string::npos);
}
}  // namespace
