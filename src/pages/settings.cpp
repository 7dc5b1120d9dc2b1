/*
 * Shows and saves the program's settings, and serves the info page and the switch that makes this
 * the main program. Values live in two places: business settings in the store's Data, which other
 * pages read too, and this computer's own values in LocalConfig under app.dir. settingsSave
 * collects the posted fields in a billing::SettingsChange and stores it only when no problem is
 * left. Each refusal on that way goes back through settingsView with the posted form, so what was
 * typed is laid over the stored values.
 */
#include "pages/settings.h"
#include "pages/cloud_copy.h"
#include "http/router.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "billing/business.h"
#include "billing/mailing.h"
#include "cloud/cloud.h"
#include "documents/doc_model.h"
#include "documents/words.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "platform/files.h"

namespace pages {

using nlohmann::json;

namespace {
// Each name is at once the key in the stored settings, the name of the form field and the key in
// the template values. Renaming one here alone would cut the page off from the value already
// stored.
const char* const kTextKeys[] = {"company_name", "owner_name", "street",        "house_no",     "zip",
                                 "city",         "phone",      "email",         "website",      "vat_no",
                                 "iban",         "invoice_footer", "offer_footer", "date_format", "invoice_prefix"};
// the texts above and the closing texts of the other document languages ("invoice_footer_fr", …)
const std::vector<std::string>& textKeys() {
  // Built once, on the first call, and shared from then on. German is left out because its closing
  // texts have the plain keys in the list above.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out(std::begin(kTextKeys), std::end(kTextKeys));
    for (auto& l : documents::languages())
      if (l.code != "de")
        for (const char* base : {"invoice_footer", "offer_footer"}) out.push_back(documents::footerKey(base, l.code));
    return out;
  }();
  return keys;
}
// Unlike the texts, these must be readable as numbers before settingsSave takes them into the
// change.
const char* const kNumberKeys[] = {"payment_days", "vat_rate", "vat_rate_reduced", "labor_rate", "reminder_fee"};
const char* const kSwitchKeys[] = {"round5", "auto_bill_on_invoice"};
// the names of the number fields in messages, as the form labels them
const char* numberLabel(std::string_view key) {
  // The last label is given for any key not named above it, so a new entry in kNumberKeys needs
  // its own line here or its messages will speak of the reminder fee.
  if (key == "payment_days") return "Zahlungsfrist (Tage)";
  if (key == "vat_rate") return "MWST-Satz %";
  if (key == "vat_rate_reduced") return "MWST-Satz reduziert %";
  if (key == "labor_rate") return "Ansatz Mannstunden CHF";
  return "Mahngebühr CHF";
}

// The settings page; with `posted` the form shows what was typed there (a refused save).
void settingsView(App& app, const Request& r, Response& w, const Form* posted, const std::string& error,
                  const std::string& invalid = "", bool askZeroVat = false) {
  // The values in s are filled in layers: what is stored, then the defaults that documents would
  // use, then what was posted. The order matters, because a later layer replaces an earlier one.
  auto d = app.store->Get();
  LocalConfig local = loadLocal(app.dir);
  bool eigen = rapportModus(d.get(), local) == "eigen" || qrModus(d.get(), local) == "eigen";
  json s = json::object();
  for (auto& key : textKeys()) s[key] = d->Setting(key);
  for (auto key : kNumberKeys) s[key] = d->Setting(key);
  // Shows the rate that applies while none is stored. It comes before the posted values, so a
  // field the user has emptied stays empty when a refused form returns.
  if (d->Setting("vat_rate_reduced").empty()) s["vat_rate_reduced"] = fmtx::num(money::kReducedRateDefault);
  // Grouped for reading only; settingsSave runs the posted text through cleanIBAN again.
  s["iban"] = fmtx::fmtIBAN(d->Setting("iban"));
  // a language whose closing texts were never saved shows the texts its documents print
  for (auto& l : documents::languages())
    if (l.code != "de")
      for (const char* base : {"invoice_footer", "offer_footer"})
        s[documents::footerKey(base, l.code)] = documents::footerText(*d, base, l.code);
  // A switch is on only when the stored text is exactly ja; an empty or other value shows as off.
  s["round5"] = d->Setting("round5") == "ja";
  s["auto_bill_on_invoice"] = d->Setting("auto_bill_on_invoice") == "ja";
  if (posted) {
    for (auto& key : textKeys())
      if (posted->has(key)) s[key] = posted->get(key);
    for (auto key : kNumberKeys)
      if (posted->has(key)) s[key] = posted->get(key);
    // A browser does not send an unticked box, so a missing switch can mean off or not on the
    // form. The switches are replaced only when the bools field says they were shown.
    if (!posted->get("bools").empty())
      for (auto key : kSwitchKeys) s[key] = !posted->get(key).empty();
  }
  // The choice shows the format the pages use, so that saving the page unchanged keeps it: a
  // known format the choice does not offer becomes an option of its own, an empty or unknown
  // value shows as the day.month.year the pages fall back to.
  std::string df = d->Setting("date_format");
  std::vector<std::string> offered{"dd-mm-yy", "dd.mm.yyyy", "dd.mm.yy"};
  // A stored yyyy-mm-dd becomes a fourth option and is selected; an empty value adds none and
  // selects dd.mm.yyyy among the three.
  if (std::find(offered.begin(), offered.end(), df) == offered.end()) {
    if (df == "dd-mm-yyyy" || df == "yyyy-mm-dd") offered.push_back(df);
    else df = "dd.mm.yyyy";
  }
  json formats = json::array();
  // Each format is shown by a sample date. Its day, 16, cannot be mistaken for a month, so the
  // order of the parts is plain to see.
  for (auto& value : offered)
    formats.push_back({{"Value", value},
                       {"Shown", fmtx::date("2026-09-16", fmtx::dateFormat(value))},
                       {"Selected", df == value}});
  json footers = json::array();
  for (auto& l : documents::languages()) {
    if (l.code == "de") continue;
    // The texts are taken from s and not from the store, so they already include what was posted.
    // This loop therefore has to stay below the one that lays the form over s.
    std::string inv = documents::footerKey("invoice_footer", l.code), off = documents::footerKey("offer_footer", l.code);
    footers.push_back({{"Name", l.name}, {"InvoiceKey", inv}, {"Invoice", s[inv]}, {"OfferKey", off}, {"Offer", s[off]}});
  }
  // the mail account (this computer's) and the mails' texts per language (the data's)
  json mailTexts = json::array();
  // Gives six fields per language, German included: a subject and a text for each of the three
  // kinds of mail. Long marks the texts, which need more room than a subject line.
  for (auto& l : documents::languages()) {
    json fields = json::array();
    for (auto [kind, label] : {std::pair{billing::MailKind::Invoice, "Rechnung"}, {billing::MailKind::Reminder, "Mahnung"},
                               {billing::MailKind::Offer, "Offerte"}}) {
      fields.push_back({{"Key", billing::mailTemplateKey(kind, true, l.code)},
                        {"Label", std::string("Betreff ") + label},
                        {"Value", billing::mailTemplate(*d, kind, true, l.code)}});
      fields.push_back({{"Key", billing::mailTemplateKey(kind, false, l.code)},
                        {"Label", std::string("Text ") + label},
                        {"Value", billing::mailTemplate(*d, kind, false, l.code)},
                        {"Long", true}});
    }
    mailTexts.push_back({{"Name", l.name}, {"Fields", fields}});
  }
  // An account without a stored choice shows as starttls, so one of the three options is selected
  // from the start.
  std::string security = local.SmtpSecurity.empty() ? "starttls" : local.SmtpSecurity;
  // The page learns only whether a password is stored, not the password itself. A port that is not
  // above 0 shows as an empty field.
  json mailAccount{{"Host", local.SmtpHost},
                   {"Port", local.SmtpPort > 0 ? std::to_string(local.SmtpPort) : ""},
                   {"StartTls", security == "starttls"},
                   {"Tls", security == "tls"},
                   {"None", security == "none"},
                   {"User", local.SmtpUser},
                   {"HasPassword", !local.SmtpPassword.empty()},
                   {"From", local.SmtpFrom},
                   {"FromName", local.SmtpFromName},
                   {"Bcc", local.SmtpBcc}};
  json v{{"S", s},
         {"Mail", mailAccount},
         {"MailTexts", mailTexts},
         {"Footers", footers},
         {"Formats", formats},
         {"Eigen", eigen},
         {"QrEigen", !d->Setting("qr_server_url").empty()},
         {"RapportEigen", !d->Setting("rapport_url").empty()},
         {"CloudCode", local.CloudCode},
         {"Haupt", local.MainProgram},
         {"Seit", local.MainSince.empty() ? "" : fmtx::datetime(local.MainSince, fmtx::DateFormat::DotLong)},
         {"Connected", !local.CloudCode.empty()},
         {"Copy", copyLine(app)},
         {"Invalid", invalid},
         {"AskZeroVat", askZeroVat}};
  if (posted) renderRefused(app, w, r, error, "einstellungen", "Einstellungen", v, "einstellungen");
  else render(app, w, r, "einstellungen", "Einstellungen", v, "einstellungen");
}
}  // namespace

void settingsPage(App& app, const Request& r, Response& w) { settingsView(app, r, w, nullptr, ""); }

void settingsSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::SettingsChange c;
  // A field the form did not send gets no entry in the change, whereas one sent empty gets an
  // empty text. The two must stay apart, or a form with fewer fields would look like a wish to
  // clear the rest.
  for (auto& key : textKeys())
    if (f.has(key)) c.texts[key] = key == "iban" ? fmtx::cleanIBAN(f.get(key)) : f.get(key);
  // every mistake at once; a refused save shows the form again with everything typed, nothing stored
  std::vector<billing::FieldProblem> problems;
  for (auto key : kNumberKeys) {
    if (!f.has(key)) continue;
    // Text that cannot be read becomes a problem under its field's key and stays out of the
    // numbers, so settingsProblems below checks only values that were read.
    auto value = fmtx::readNum(f.get(key));
    if (!value) problems.push_back({key, fmtx::notANumberText(numberLabel(key), f.get(key))});
    else c.numbers[key] = *value;
  }
  // the switches come as ticked boxes; "bools" says the form showed them
  if (!f.get("bools").empty())
    for (auto key : kSwitchKeys) c.switches[key] = !f.get(key).empty();
  // Added to the unreadable numbers instead of replacing them, so one message names both sorts.
  for (auto& p : billing::settingsProblems(c)) problems.push_back(std::move(p));
  if (!problems.empty()) {
    settingsView(app, r, w, &f, billing::problemText(problems), billing::fieldNames(problems));
    return;
  }
  // A VAT number with a normal rate of 0 bills without VAT: asked once (the form then carries the answer)
  if (f.get("mwst_null_ok") != "1" && billing::zeroRateToAsk(*app.store->Get(), c)) {
    // Reached only when the fields have no other problem. The final true sets AskZeroVat for the
    // page, and nothing has been stored at this point.
    settingsView(app, r, w, &f,
                 "Mit MWST-Nummer, aber 0 % – stimmt das? Der normale Satz ist heute 8.1 %. Bitte den MWST-Satz "
                 "eintragen oder, wenn 0 % stimmt, nochmals «Speichern» klicken.",
                 "vat_rate", true);
    return;
  }
  auto st = app.store->Update([&](Data& d) { return billing::changeSettings(d, c); });
  if (!st) {
    // The change can still be refused inside the update. The form then comes back with the message
    // alone, without marked fields.
    settingsView(app, r, w, &f, st.error().msg);
    return;
  }
  back(w, r, "/einstellungen", "Einstellungen gespeichert.");
}

void cloudSecretTurn(App& app, const Request& r, Response& w) {
  if (auto st = cloud::cloudTurnSecret(app.dir); !st) {
    fail(w, r, "/einstellungen", "Der Cloud-Schlüssel konnte nicht erneuert werden: " + st.error().msg);
    return;
  }
  back(w, r, "/einstellungen", "Cloud-Schlüssel erneuert. Der bisherige gilt nicht mehr.");
}

void infoPage(App& app, const Request& r, Response& w) {
  // This page opens without data as well, so the store may be missing. Each use of d below checks
  // for that and shows an empty text instead.
  std::shared_ptr<const Data> d = app.store ? app.store->Get() : nullptr;
  LocalConfig local = loadLocal(app.dir);
  auto df = fmtx::dateFormat(d ? d->Setting("date_format") : "");
  json v{{"Version", kAppVersion},
         {"Dir", fsx::u8text(app.dir)},
         {"Schema", 1},
         {"RechtAm", local.TermsAcceptedAt.empty() ? "" : fmtx::datetime(local.TermsAcceptedAt, df)},
         {"ImportedFrom", d ? d->tv3_meta.imported_from : ""},
         {"ImportedAt", d && !d->tv3_meta.imported_at.empty() ? fmtx::datetime(d->tv3_meta.imported_at, df) : ""}};
  render(app, w, r, "info", "Über Tarvolin", v, "info");
}

void hauptprogrammSave(App& app, const Request& r, Response& w) {
  Form f(r);
  bool an = f.get("an") == "1";
  // Only switching on asks for the typed word, which must match exactly apart from spaces around
  // it; switching back needs none.
  if (an && fmtx::trimText(f.get("bestaetigung")) != "UMSTEIGEN") {
    fail(w, r, "/einstellungen", "Zur Bestätigung bitte UMSTEIGEN eintippen.");
    return;
  }
  // This choice belongs to the computer and goes into LocalConfig, not into the store's data. The
  // time is set only when switching on, so switching back leaves the earlier one in place.
  auto st = updateLocal(app.dir, [&](LocalConfig& local) -> Status {
    if (an) local.MainSince = clk::rfc3339(clk::now());
    local.MainProgram = an;
    return {};
  });
  if (!st) {
    fail(w, r, "/einstellungen", st.error());
    return;
  }
  back(w, r, "/einstellungen",
       an ? "Tarvolin 3 ist jetzt dein Hauptprogramm. Tarvolin 2 bitte nicht mehr verwenden."
          : "Tarvolin 3 ist wieder Testversion.");
}

void settingsArea(Router& rt) {
  rt.menu(130, "Einstellungen", "/einstellungen", "einstellungen",
          "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12l2-1-1-3-2 .3-1.5-1.5.3-2-3-1-1 2h-2l-1-2-3 1 .3 2L5.3 7.3l-2-.3-1 3 2 1v2l-2 1 1 3 2-.3 1.5 1.5-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.5-1.5 2 .3 1-3-2-1z");
  // The entry is marked as needing no data, in line with its route, which has no guard, and with
  // infoPage, which copes without a store.
  rt.menu(160, "Über Tarvolin", "/info", "info",
          "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 11v6M12 7.5v.5")
      .needsData = false;
  rt.add("", "/einstellungen", Guard::NeedData, settingsPage);
  rt.add("POST", "/einstellungen", Guard::Post, settingsSave);
  rt.add("POST", "/einstellungen/hauptprogramm", Guard::Post, hauptprogrammSave);
  rt.add("POST", "/einstellungen/cloud-schluessel", Guard::Post, cloudSecretTurn);
  rt.add("", "/info", Guard::None, infoPage);
}
}  // namespace pages
