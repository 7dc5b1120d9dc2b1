// Invoices and reminders by mail through the pages, to a real SMTP server on the loopback address:
// the account in the settings (the password kept protected, never shown), the draft in the
// customer's language, the PDF attached whose QR code asks for the invoice's amount, the record on
// the invoice, and a failure that sends and changes nothing.
#include <gtest/gtest.h>

#include "pages/web_support.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/local_config.h"
#include "support/bill_check.h"
#include "support/smtp_server.h"
#include "support/vat_invoices.h"
#include "support/builders.h"

namespace {
using testing_support::SmtpServer;

struct MailFixture {
  testing_support::FixedClock clock{"2026-11-20 09:00:00"};
  WebFixture fx;
  SmtpServer server;
  MailFixture() {
    setenv("TARVOLIN3_MAIL_CA", server.certificate().c_str(), 1);
    fx.firstRun();
    EXPECT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      for (auto [key, value] : {std::pair{"iban", "CH4431999123000889012"}, {"zip", "3454"}, {"city", "Sumiswald"},
                                {"street", "Hofweg"}, {"house_no", "3"}})
        d.settings[key] = jsonout::quoted(value);
      d.customers.push_back(testing_support::customer(7, "Anne", "Dubois")
                                .address("Rue du Pont 2", "1700", "Fribourg")
                                .email("anne@dubois.ch")
                                .language("fr"));
      Invoice inv = testing_support::vatInvoice(101, "2026-0001", "2026-10-01", {testing_support::vatItem(1000, "reduziert", 2.6),
                                                                                 testing_support::vatItem(500, "normal", 8.1)});
      inv.customer_id = 7;
      inv.due_date = "2026-10-31";
      inv.reminders.push_back({1, "2026-11-15", "2026-11-30", 0, {}});
      d.invoices.push_back(inv);
      return {};
    }));
  }
  ~MailFixture() { unsetenv("TARVOLIN3_MAIL_CA"); }
  Response account(const std::string& password) {
    return fx.post("/einstellungen/email", "smtp_host=127.0.0.1&smtp_port=" + std::to_string(server.port()) +
                                               "&smtp_security=starttls&smtp_user=hof&smtp_password=" + password +
                                               "&smtp_from=hof%40sonnegg.ch&smtp_from_name=Hof+Sonnegg");
  }
};

// The value of the form field `name` on a page.
std::string fieldValue(const std::string& page, const std::string& name) {
  auto at = page.find("name=\"" + name + "\" value=\"");
  if (at == std::string::npos) return "";
  at = page.find("value=\"", at) + 7;
  return page.substr(at, page.find('"', at) - at);
}

TEST(MailPages, InvoiceAndReminderReachTheCustomerInTheirLanguage) {
  MailFixture m;
  ASSERT_GT(m.server.port(), 0);
  auto saved = m.account("geheim");
  EXPECT_EQ(saved.status, 303);
  // the password is kept protected and never shown again
  EXPECT_EQ(testing_support::readAll(m.fx.dir / "tarvolin-3.json").find("geheim"), std::string::npos);
  EXPECT_EQ(loadLocal(m.fx.dir.path()).SmtpPassword, "geheim");
  auto settings = m.fx.get("/einstellungen");
  EXPECT_EQ(settings.body.find("geheim"), std::string::npos);
  EXPECT_NE(settings.body.find("(gespeichert; leer lassen = behalten)"), std::string::npos);
  // saving again with the field empty keeps it
  ASSERT_EQ(m.account("").status, 303);
  EXPECT_EQ(loadLocal(m.fx.dir.path()).SmtpPassword, "geheim");

  auto form = m.fx.get("/rechnungen/senden?id=101");
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(fieldValue(form.body, "to"), "anne@dubois.ch");
  EXPECT_EQ(fieldValue(form.body, "subject"), "Facture 2026-0001 de Hof Sonnegg");
  EXPECT_NE(form.body.find("Vous trouverez en annexe la facture 2026-0001 de CHF 1&apos;566.50, payable jusqu’au 31.10.2026."),
            std::string::npos);
  auto sent = m.fx.post("/rechnungen/senden", "id=101&stufe=0&form_token=t1&to=anne%40dubois.ch&subject=" +
                                                  fmtx::urlq(fieldValue(form.body, "subject")) + "&text=Bonjour");
  EXPECT_EQ(sent.status, 303);
  EXPECT_EQ(flashOf(sent), "E-Mail an anne@dubois.ch gesendet.");
  // a second post of the same form (a double click) sends nothing more
  EXPECT_EQ(m.fx.post("/rechnungen/senden", "id=101&stufe=0&form_token=t1&to=anne%40dubois.ch&subject=x&text=y").status, 303);
  ASSERT_EQ(m.server.count(), 1);
  auto got = m.server.message(1);
  EXPECT_EQ(got["subject"], "Facture 2026-0001 de Hof Sonnegg");
  EXPECT_EQ(got["from"], "Hof Sonnegg <hof@sonnegg.ch>");
  ASSERT_EQ(got["attachments"].size(), 1u);
  EXPECT_EQ(got["attachments"][0]["name"], "Facture_2026-0001_Anne_Dubois.pdf");
  auto bills = bill_check::decode(testing_support::readAll(got["attachments"][0]["file"].get<std::string>()), m.fx.dir.path());
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bill_check::line(bills[0], 18), "1566.50") << bills[0];

  // the reminder: its own words and what it asks for
  auto reminder = m.fx.get("/rechnungen/senden?id=101&stufe=1");
  EXPECT_EQ(fieldValue(reminder.body, "subject"), "Rappel de paiement – facture 2026-0001 de Hof Sonnegg");
  ASSERT_EQ(m.fx.post("/rechnungen/senden", "id=101&stufe=1&form_token=t2&to=anne%40dubois.ch&subject=Rappel&text=Bonjour").status, 303);
  ASSERT_EQ(m.server.count(), 2);
  EXPECT_EQ(m.server.message(2)["attachments"][0]["name"], "Rappel_de_paiement_2026-0001_Anne_Dubois.pdf");

  // the invoice keeps when and to whom, and counts as sent
  auto d = m.fx.app->store->Get();
  const Invoice* inv = d->Invoice(101);
  ASSERT_EQ(inv->mails.size(), 2u);
  EXPECT_TRUE(inv->sent);
  EXPECT_EQ(inv->mails[1].to, "anne@dubois.ch");
  EXPECT_EQ(inv->mails[1].level, 1);
  auto view = m.fx.get("/rechnungen/ansehen?id=101");
  EXPECT_NE(view.body.find("<td>anne@dubois.ch</td><td>Facture 2026-0001 de Hof Sonnegg</td>"), std::string::npos);
}

// The subject names the stage its PDF is titled with; a default stored by an earlier version (every stage a
// "Zahlungserinnerung") reads as today's, and saving the settings unchanged stores no template.
TEST(MailPages, AReminderSubjectNamesItsStage) {
  MailFixture m;
  ASSERT_TRUE(m.fx.app->store->Update([](Data& d) -> Status {
    Invoice* inv = d.Invoice(101);
    inv->sent = true;
    inv->reminders.push_back({2, "2026-12-01", "2026-12-11", 0, {}});
    inv->reminders.push_back({3, "2026-12-12", "2026-12-22", 0, {}});
    d.Customer(7)->language = "de";
    d.settings["mail_reminder_subject"] = jsonout::quoted("Zahlungserinnerung zur Rechnung {nummer} von {firma}");
    return {};
  }));
  for (auto [level, subject] : {std::pair{"1", "Zahlungserinnerung zur Rechnung 2026-0001 von "},
                                {"2", "Mahnung zur Rechnung 2026-0001 von "}, {"3", "2. Mahnung zur Rechnung 2026-0001 von "}}) {
    auto form = m.fx.get(std::string("/rechnungen/senden?id=101&stufe=") + level);
    EXPECT_TRUE(fieldValue(form.body, "subject").starts_with(subject)) << level << ": " << fieldValue(form.body, "subject");
  }
  ASSERT_EQ(m.fx.post("/einstellungen/email", "smtp_host=127.0.0.1&smtp_port=25&smtp_security=starttls&smtp_user=hof"
                                              "&smtp_from=hof%40sonnegg.ch&mail_reminder_subject=" +
                                              fmtx::urlq("{stufe} zur Rechnung {nummer} von {firma}"))
                .status,
            303);
  EXPECT_FALSE(m.fx.app->store->Get()->settings.contains("mail_reminder_subject"));
  // a template the user wrote stays theirs
  ASSERT_EQ(m.fx.post("/einstellungen/email", "smtp_host=127.0.0.1&smtp_port=25&smtp_security=starttls&smtp_user=hof"
                                              "&smtp_from=hof%40sonnegg.ch&mail_reminder_subject=" +
                                              fmtx::urlq("Offene Rechnung {nummer}"))
                .status,
            303);
  EXPECT_EQ(fieldValue(m.fx.get("/rechnungen/senden?id=101&stufe=2").body, "subject"), "Offene Rechnung 2026-0001");
}

TEST(MailPages, AFailureSendsAndChangesNothing) {
  MailFixture m;
  ASSERT_EQ(m.account("falsch").status, 303);
  auto refused = m.fx.post("/rechnungen/senden", "id=101&stufe=0&form_token=t3&to=anne%40dubois.ch&subject=Facture&text=Texte+tap%C3%A9");
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find("Anmeldung abgelehnt: Benutzer oder Passwort falsch"), std::string::npos);
  EXPECT_NE(refused.body.find("Texte tapé"), std::string::npos) << "the typed text stays";
  auto bad = m.fx.post("/rechnungen/senden", "id=101&stufe=0&form_token=t4&to=anne&subject=Facture&text=x");
  EXPECT_NE(bad.body.find("«anne» ist keine E-Mail-Adresse."), std::string::npos);
  EXPECT_EQ(m.server.count(), 0);
  auto d = m.fx.app->store->Get();
  EXPECT_TRUE(d->Invoice(101)->mails.empty());
  EXPECT_FALSE(d->Invoice(101)->sent);
  // the test mail says the same in plain words
  auto test = m.fx.post("/einstellungen/email", "smtp_host=127.0.0.1&smtp_port=" + std::to_string(m.server.port()) +
                                                    "&smtp_security=starttls&smtp_user=hof&smtp_from=hof%40sonnegg.ch&test=1");
  EXPECT_NE(flashOf(test).find("Anmeldung abgelehnt"), std::string::npos) << flashOf(test);
  // with the right password the batch sends it to the customer's address
  ASSERT_EQ(m.account("geheim").status, 303);
  auto one = m.fx.post("/rechnungen/stapel/senden/eine", "id=101");
  EXPECT_EQ(one.body, R"({"ok":true,"text":"gesendet an anne@dubois.ch"})");
  EXPECT_EQ(m.server.count(), 1);
}
}  // namespace
