// Payments in and reminders through their pages: the bank's file read and shown, the ticked
// payments booked once, reminders made and printed with their payment part.
#include <gtest/gtest.h>

#include "billing/payments.h"
#include "documents/doc_model.h"
#include "http/form.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/bill_check.h"
#include "support/camt_fixture.h"
#include "support/builders.h"

namespace {
using camt_fixture::file;

// Steps on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa". The tests pass cell texts with their angle brackets, ">passt<" for example, so that
// only a whole cell counts and not the word inside a longer sentence.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


// Invoices 11 to 15 (2026-0011 …) as the fixtures' credits expect them, on a QR-IBAN.
struct PaymentsPages : ::testing::Test {
  // Declared before the web fixture, so the fixed time is in place before the application starts
  // and outlasts it. The reminder tests derive their dates from this day.
  testing_support::FixedClock clock{"2026-12-10 09:00:00"};
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    // A failed assertion in SetUp keeps the test body from running, so no test works on half the
    // data.
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      // String settings carry their own quotes inside the value, as JSON text does; booleans and
      // numbers stand bare.
      d.settings["iban"] = "\"CH4431999123000889012\"";
      d.settings["zip"] = "\"3000\"";
      d.settings["city"] = "\"Bern\"";
      d.settings["round5"] = "false";
      d.customers.push_back(testing_support::customer(1, "Anna", "Kühn").address("Dorfstrasse 1", "3001", "Bern"));
      // The amounts go to ids 11 to 15 in this order, so invoices[3] is id 14 with 160.00. The
      // expected sums further down all start from these five.
      camt_fixture::addInvoices(d, {107.70, 250, 80, 160, 200});
      for (size_t i = 0; i < d.invoices.size(); ++i) d.invoices[i].sent = true;
      // Above the customer's id and the invoices' ids, so a record created during a test cannot
      // collide with them.
      d.next_id = 20;
      return {};
    }));
  }
  // The id must exist, as the lookup's result is dereferenced unchecked. The reference points into
  // the data Get() returned at that moment; ask again after a request that changes the store
  // instead of keeping the old one.
  const Invoice& invoice(int64_t id) { return *std::as_const(*fx.app->store->Get()).Invoice(id); }
  // Counts only the backups labelled for the payment import, so a backup made for another reason
  // does not disturb the expected number.
  size_t backups() {
    size_t n = 0;
    for (auto& name : fx.app->store->Backups()) n += name.find("vor-Zahlungsimport") != std::string::npos;
    return n;
  }
};

// Uploading is a pure preview: the page lists the credits with a verdict each, and the store must
// be the same before and after, for a good file as for the refused ones.
TEST_F(PaymentsPages, ReadShowsEveryCreditAndChangesNothing) {
  auto page = fx.get("/zahlungen");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("action=\"/zahlungen/einlesen\""), std::string::npos);
  EXPECT_NE(fx.get("/rechnungen").body.find("href=\"/zahlungen\""), std::string::npos);

  auto before = fx.app->store->Get();
  auto w = fx.upload("/zahlungen/einlesen", "datei", "camt054.xml", file("camt054_v04.xml"));
  ASSERT_EQ(w.status, 200) << flashOf(w);
  // Compares what Get() hands out and not the data behind it; the double-click check in the next
  // test dereferences both sides to compare contents.
  EXPECT_EQ(fx.app->store->Get(), before);
  // 11, 12, 13 (by the text) and 15 fit, 14 received less; the euros are matched to nothing
  EXPECT_EQ(count(w.body, ">passt<"), 4u) << w.body;
  // Invoice 14 is for 160.00 and the credit brings 100.00, which leaves 60.00.
  EXPECT_EQ(count(w.body, ">Betrag weicht ab, Teilzahlung, Rest CHF 60.00<"), 1u);
  EXPECT_EQ(count(w.body, ">nicht zugeordnet, Währung EUR<"), 1u);
  EXPECT_NE(w.body.find("Währung EUR"), std::string::npos);
  EXPECT_NE(w.body.find("EUR 50.00"), std::string::npos);
  // Six credits, five boxes: the four that fit and the partial payment can be booked, the one in
  // euros gets no box. All five start out ticked, the partial payment included.
  EXPECT_EQ(count(w.body, "name=\"buchen\""), 5u);
  EXPECT_EQ(count(w.body, " checked"), 5u);

  // No file chosen, an empty file and a file of another kind each get their own message. They
  // answer with a redirect and a flash text, where a readable file shows its page directly with
  // 200.
  for (auto [name, bytes, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "", "Bitte eine Datei der Bank wählen"},
           {"x.xml", "", "Die Datei ist leer."},
           {"x.xml", "<html/>", "keine camt.053- oder camt.054-Meldung"}}) {
    auto bad = fx.upload("/zahlungen/einlesen", "datei", name, bytes);
    EXPECT_EQ(bad.status, 303);
    EXPECT_NE((flashOf(bad)).find(message), std::string::npos) << flashOf(bad);
  }
  EXPECT_EQ(fx.app->store->Get(), before);
}

TEST_F(PaymentsPages, BookingTheTickedPaymentsOnceWithABackup) {
  auto read = fx.upload("/zahlungen/einlesen", "datei", "camt054.xml", file("camt054_v04.xml"));
  ASSERT_EQ(read.status, 200);
  // Takes the fields from the page just shown, so the POST carries what the page itself offered,
  // ticks included, and not a body written by hand.
  std::string form = form_fill::body(read.body, "/zahlungen/buchen");
  auto w = fx.post("/zahlungen/buchen", form);
  ASSERT_EQ(w.status, 303);
  // Five payments but four invoices paid, because the 100.00 for invoice 14 do not cover its
  // 160.00.
  EXPECT_NE((flashOf(w)).find("5 Zahlungen gebucht, 4 Rechnungen jetzt bezahlt."), std::string::npos)
      << flashOf(w);
  // One backup for the whole booking, not one for each of the five payments.
  EXPECT_EQ(backups(), 1u);
  for (int64_t id : {11, 12, 13, 15}) EXPECT_TRUE(invoice(id).paid) << id;
  const Invoice& partial = invoice(14);
  EXPECT_FALSE(partial.paid);
  ASSERT_EQ(partial.payments.size(), 1u);
  // Compares the whole payment: date, amount, the payer's reference and the bank's entry reference
  // have to arrive unchanged from the file.
  EXPECT_EQ(partial.payments[0], (Payment{"2026-12-03", 100, "000000000000000014202600143", "ZV20261203-0005A", {}}));
  EXPECT_EQ(invoice(12).payments[0].reference, "RF2520260012");

  // the partial payment leaves its rest open, in the list and on the invoice
  auto list = fx.get("/rechnungen");
  EXPECT_NE(list.body.find("Rest 60.00"), std::string::npos);
  auto view = fx.get("/rechnungen/ansehen?id=14");
  EXPECT_NE(view.body.find("Noch offen"), std::string::npos);
  // The amount still to pay, 160.00 less the 100.00 booked, not the invoice total.
  EXPECT_NE(view.body.find("<b>60.00</b>"), std::string::npos) << view.body;
  // the overview and the customer list count only the rest as open
  EXPECT_NE(fx.get("/").body.find("CHF 60.00"), std::string::npos);
  EXPECT_NE(fx.get("/kunden").body.find("60.00"), std::string::npos);

  // the same form again (a double click) answers as the first did; the same file read again
  // books nothing
  auto data = fx.app->store->Get();
  auto again = fx.post("/zahlungen/buchen", form);
  EXPECT_NE((flashOf(again)).find("5 Zahlungen gebucht, 4 Rechnungen jetzt bezahlt."), std::string::npos) << flashOf(again);
  // Contents are compared here: the repeated form gives the old answer, but no payment may be
  // added a second time.
  EXPECT_EQ(*fx.app->store->Get(), *data);
  auto reread = fx.upload("/zahlungen/einlesen", "datei", "camt054.xml", file("camt054_v04.xml"));
  // Five and not six: the credit in euros was never booked, so it does not count as read. Without
  // boxes the page offers nothing to book again.
  EXPECT_EQ(count(reread.body, ">schon eingelesen<"), 5u);
  EXPECT_EQ(count(reread.body, "name=\"buchen\""), 0u);

  // the statement books the rest of 14 by the number in its text; its copy of 11 was seen
  auto stmt = fx.upload("/zahlungen/einlesen", "datei", "camt053.xml", file("camt053_v08.xml"));
  EXPECT_EQ(count(stmt.body, ">schon eingelesen<"), 1u);
  // The remaining 60.00 now fit exactly. Booked on top of the first 100.00 they reach 160.00,
  // which turns invoice 14 to paid.
  EXPECT_EQ(count(stmt.body, ">passt<"), 1u);
  fx.post("/zahlungen/buchen", form_fill::body(stmt.body, "/zahlungen/buchen"));
  EXPECT_TRUE(invoice(14).paid);

  // nothing ticked
  auto none = fx.post("/zahlungen/buchen", "x=1");
  EXPECT_NE((flashOf(none)).find("Keine Zahlung angekreuzt"), std::string::npos);
}

TEST_F(PaymentsPages, ACreditWithoutReferenceIsGivenToAnInvoiceByHand) {
  std::string notice = file("camt054_v04.xml");
  // 24 is the length of the searched text, so the invoice number disappears and only the thanks
  // remain. If the fixture's wording changes, find returns npos and replace throws, which stops
  // the test here.
  notice.replace(notice.find("Rechnung 2026-0013 Danke"), 24, "Danke");
  auto read = fx.upload("/zahlungen/einlesen", "datei", "camt054.xml", notice);
  ASSERT_EQ(read.status, 200);
  // the third credit matches nothing: it offers the open invoices, unticked
  EXPECT_NE(read.body.find("name=\"rechnung_2\""), std::string::npos);
  EXPECT_NE(read.body.find("<option value=\"13\">2026-0013 · Anna Kühn · offen 80.00</option>"), std::string::npos);
  EXPECT_EQ(read.body.find("name=\"rechnung_5\""), std::string::npos);  // the euros cannot be booked
  std::string form = form_fill::body(read.body, "/zahlungen/buchen");
  // An unticked box sends nothing, so the form as shown leaves this credit out.
  EXPECT_EQ(form.find("buchen=2&"), std::string::npos);

  // ticked without a choice: nothing booked for it
  auto w = fx.post("/zahlungen/buchen", form + "&buchen=2");
  EXPECT_NE(flashOf(w).find("1 Zahlung ohne gewählte Rechnung nicht gebucht."), std::string::npos) << flashOf(w);
  EXPECT_FALSE(invoice(13).paid);
  // ticked with the invoice chosen
  form.replace(form.find("rechnung_2="), 11, "rechnung_2=13");
  w = fx.post("/zahlungen/buchen", form + "&buchen=2");
  // The form still ticks the other four credits, yet only one payment is counted: those booked by
  // the previous request are not booked again.
  EXPECT_NE(flashOf(w).find("1 Zahlung gebucht, 1 Rechnung jetzt bezahlt."), std::string::npos) << flashOf(w);
  EXPECT_TRUE(invoice(13).paid);
  // An invoice chosen by hand still stores the bank's entry reference with the payment.
  EXPECT_EQ(invoice(13).payments[0].entry_reference, "ZV20261202-0003");
}

// Follows invoice 14 through two levels: preview, a refused entry, the first reminder, its PDF,
// then the clock moves on and the second level becomes due. The steps build on each other, as each
// level is allowed only once the due date before it has passed.
TEST_F(PaymentsPages, ReminderOfAnOverdueInvoiceWithItsPaymentPart) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.settings["reminder_fee"] = "15";
    d.invoices[3].payments.push_back({"2026-11-20", 60, "", "E-1", {}});  // 2026-0014: 100 of 160 open
    return {};
  }));
  auto view = fx.get("/rechnungen/ansehen?id=14");
  EXPECT_NE(view.body.find("href=\"/rechnungen/mahnen?id=14\">Zahlungserinnerung erstellen<"), std::string::npos);
  // the preview: level, today, the new due date, no fee on the first reminder, the letter's text
  auto preview = fx.get("/rechnungen/mahnen?id=14");
  ASSERT_EQ(preview.status, 200);
  // The new due date is 30 days after the fixed day: 21 days to the end of December and 9 in
  // January. The fee is 0 although the settings say 15, because this is the first level.
  for (const char* s : {"<h1>Zahlungserinnerung</h1>", "name=\"date\" value=\"2026-12-10\"",
                        "name=\"due_date\" value=\"2027-01-09\"", "name=\"fee\" value=\"0\"",
                        "Bitte bezahlen Sie den offenen Betrag bis zum 09.01.2027."})
    EXPECT_NE(preview.body.find(s), std::string::npos) << s;
  EXPECT_TRUE(invoice(14).reminders.empty()) << "the preview makes nothing";
  std::string form = form_fill::body(preview.body, "/rechnungen/mahnen");
  ASSERT_NE(form.find("form_token="), std::string::npos);
  // a fee typed wrong comes back with what was typed, and nothing is made
  std::string typo = form;
  // The wrong entry is sent with the same form_token as the right one below. A refused attempt
  // must therefore not use up the token, or the corrected form could not go through.
  typo.replace(typo.find("fee=0"), 5, "fee=15.-x");
  auto refused = fx.post("/rechnungen/mahnen", typo);
  // 422 shows the form again in the same answer, where success redirects with 303.
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(form_fill::errorShown(refused.body).find("15.-x"), std::string::npos) << form_fill::errorShown(refused.body);
  EXPECT_NE(refused.body.find("name=\"fee\" value=\"15.-x\""), std::string::npos);
  EXPECT_TRUE(invoice(14).reminders.empty());
  // the fee chosen for this reminder; the form sent twice (a double click) makes one reminder
  form.replace(form.find("fee=0"), 5, "fee=15");
  auto w = fx.post("/rechnungen/mahnen", form);
  ASSERT_EQ(w.status, 303);
  EXPECT_NE((flashOf(w)).find("Zahlungserinnerung erstellt."), std::string::npos) << flashOf(w);
  // The repeated POST leads to the same place as the first, and the size check below shows that it
  // added no second reminder.
  EXPECT_EQ(fx.post("/rechnungen/mahnen", form).header("Location"), w.header("Location"));
  const Invoice& inv = invoice(14);
  ASSERT_EQ(inv.reminders.size(), 1u);
  EXPECT_EQ(std::tie(inv.reminders[0].level, inv.reminders[0].date, inv.reminders[0].due_date, inv.reminders[0].fee),
            std::make_tuple(int64_t{1}, std::string("2026-12-10"), std::string("2027-01-09"), 15.0));
  // A SHA-256 written in hex has 64 digits, so an empty or shortened value fails.
  EXPECT_EQ(inv.reminders[0].archive_sha256.size(), 64u) << "the letter is kept as it went out";
  // not overdue again before the reminder's own due date
  EXPECT_EQ(fx.get("/rechnungen/ansehen?id=14").body.find("Mahnung erstellen"), std::string::npos);
  EXPECT_NE((flashOf(fx.get("/rechnungen/mahnen?id=14"))).find("noch nicht überfällig"), std::string::npos);
  // Posted without opening the form, to show that the POST checks the due date itself and does not
  // rely on the page hiding the button.
  EXPECT_NE((flashOf(fx.post("/rechnungen/mahnen", "id=14&stufe=2&date=2026-12-10&due_date=2027-01-09"))).find("noch nicht überfällig"),
            std::string::npos);

  auto pdf = fx.get("/rechnungen/mahnung?id=14&stufe=1");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  // The name is percent-encoded UTF-8, in which ü becomes %C3%BC.
  EXPECT_EQ(pdf.header("Content-Disposition"),
            "inline; filename*=UTF-8''Zahlungserinnerung_2026-0014_Anna_K%C3%BChn.pdf");
  auto codes = bill_check::decode(pdf.body, fx.dir.path());
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(bill_check::ruleErrors(codes[0]).empty());
  EXPECT_EQ(bill_check::line(codes[0], 18), "115.00");  // 100 open + 15 fee
  EXPECT_EQ(bill_check::line(codes[0], 27), "QRR");
  // The letter uses the invoice's own reference, so a payment made with it names the same invoice.
  EXPECT_EQ(bill_check::line(codes[0], 28), documents::invoiceReferences(inv).qrr);
  // Level 2 does not exist yet; the same address delivers the letter at the end of the test.
  EXPECT_EQ(fx.get("/rechnungen/mahnung?id=14&stufe=2").status, 404);

  // list and overview show the level
  EXPECT_NE(fx.get("/rechnungen").body.find(">Zahlungserinnerung<"), std::string::npos);
  // Eleven days past the reminder's due date of 2027-01-09, so invoice 14 is overdue again and the
  // next level is open.
  clock.set("2027-01-20 09:00:00");
  auto overview = fx.get("/");
  EXPECT_NE(overview.body.find("Überfällige Rechnungen (5)"), std::string::npos) << overview.body;
  EXPECT_NE(overview.body.find("<td>Zahlungserinnerung</td>"), std::string::npos);
  auto second = fx.get("/rechnungen/mahnen?id=14");
  EXPECT_NE(second.body.find("name=\"fee\" value=\"15\""), std::string::npos) << "the settings' fee from the second level";
  ASSERT_EQ(fx.post("/rechnungen/mahnen", form_fill::body(second.body, "/rechnungen/mahnen")).status, 303);
  EXPECT_EQ(invoice(14).reminders.back().level, 2);
  EXPECT_EQ(fx.get("/rechnungen/mahnung?id=14&stufe=2").header("Content-Disposition"),
            "inline; filename*=UTF-8''Mahnung_2026-0014_Anna_K%C3%BChn.pdf");
}

TEST_F(PaymentsPages, TickedInvoicesPrintAsOnePdfAndAreMarkedSentTogether) {
  // Sets up the three cases: 11 stays sent, 12 and 13 are still to send, and 15 is unsent but
  // cancelled.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (int64_t id : {12, 13, 15}) d.Invoice(id)->sent = false;
    d.Invoice(15)->cancelled = "2026-12-01";
    return {};
  }));
  auto list = fx.get("/rechnungen");
  EXPECT_NE(list.body.find("value=\"12\" form=\"stapel\" aria-label=\"2026-0012 ankreuzen\" data-unsent"), std::string::npos);
  // The bracket directly after the label proves that data-unsent is missing here, unlike on
  // invoice 12 above.
  EXPECT_NE(list.body.find("value=\"11\" form=\"stapel\" aria-label=\"2026-0011 ankreuzen\">"), std::string::npos);
  EXPECT_NE(list.body.find("value=\"15\" form=\"stapel\" aria-label=\"2026-0015 ankreuzen\">"), std::string::npos)
      << "a cancelled invoice is not among those to send";

  // one PDF, the invoices in the order of their numbers, each with its own payment part
  auto pdf = fx.post("/rechnungen/stapel", "id=13&id=11&id=12&id=13&back=%2Frechnungen");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  auto codes = bill_check::decode(pdf.body, fx.dir.path());
  ASSERT_EQ(codes.size(), 3u);
  std::vector<std::string> amounts;
  for (auto& c : codes) {
    EXPECT_TRUE(bill_check::ruleErrors(c).empty());
    amounts.push_back(bill_check::line(c, 18));
  }
  EXPECT_EQ(amounts, (std::vector<std::string>{"107.70", "250.00", "80.00"}));
  EXPECT_EQ(fx.app->store->Get()->Invoice(12)->sent, false) << "printing changes nothing";

  // marked sent in one step: what was not sent yet is counted
  auto sent = fx.post("/rechnungen/stapel/verschickt", "id=11&id=12&id=13&back=%2Frechnungen%3Ff%3Dunversandt");
  ASSERT_EQ(sent.status, 303);
  // Three ids are posted, but 11 was already sent, so the message counts two.
  EXPECT_EQ(flashOf(sent), "2 Rechnungen als verschickt markiert.");
  // Only the beginning is compared, since the address may carry more after the filter.
  EXPECT_TRUE(sent.header("Location").starts_with("/rechnungen?f=unversandt")) << sent.header("Location");
  for (int64_t id : {11, 12, 13}) EXPECT_TRUE(fx.app->store->Get()->Invoice(id)->sent) << id;
  EXPECT_FALSE(fx.app->store->Get()->Invoice(15)->sent);
  EXPECT_EQ(flashOf(fx.post("/rechnungen/stapel", "back=%2Frechnungen")), "Keine Rechnung angekreuzt.");
  // An id that matches no invoice is treated like an empty selection.
  EXPECT_EQ(flashOf(fx.post("/rechnungen/stapel/verschickt", "id=999")), "Keine Rechnung angekreuzt.");
}

TEST_F(PaymentsPages, ReminderFeeSetting) {
  auto page = fx.get("/einstellungen");
  EXPECT_NE(page.body.find("name=\"reminder_fee\""), std::string::npos);
  auto w = fx.post("/einstellungen", "reminder_fee=12.50");
  ASSERT_EQ(w.status, 303);
  // The amount is stored as a number, so the trailing zero of 12.50 is gone.
  EXPECT_EQ(fx.app->store->Get()->Setting("reminder_fee"), "12.5");
  auto neg = fx.post("/einstellungen", "reminder_fee=-5");
  EXPECT_EQ(form_fill::errorShown(neg.body), "Die Mahngebühr darf nicht negativ sein.");
  // The refused negative value leaves the earlier setting in place.
  EXPECT_EQ(fx.app->store->Get()->Setting("reminder_fee"), "12.5");
}
}  // namespace
