/*
 * Runs two flows that end in a change to invoices. For payments, the bank's file is read and
 * matched, shown as a table, and the ticked rows come back as form fields to be booked; nothing is
 * stored between the two requests, so the form itself carries the rows. For reminders, a draft is
 * previewed, edited, stored and later fetched as a PDF. Booking and reminder creation both pass
 * through saveOnce with the token put into their form, so sending a form twice does not repeat the
 * work.
 */
#include "pages/payments.h"

#include <algorithm>
#include <utility>
#include <nlohmann/json.hpp>

#include "billing/archive.h"
#include "billing/camt.h"
#include "billing/payments.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "documents/words.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "pages/customers.h"
#include "pages/documents.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/model.h"
#include "store/money.h"
#include "store/store.h"

namespace pages {

using nlohmann::json;

namespace {
std::string today() { return clk::localDate(clk::now()); }

// The switch has no default, so a compiler can warn when a new state is added without a class. The
// empty string at the end covers a value outside the enum.
const char* stateClass(billing::MatchState s) {
  switch (s) {
    case billing::MatchState::Fits: return "good";
    case billing::MatchState::Differs: return "warn";
    case billing::MatchState::AlreadyPaid:
    case billing::MatchState::Seen: return "muted";
    case billing::MatchState::Unmatched: return "bad";
  }
  return "";
}

// Both pages share the template: the upload form, and after a read the table of the credits.
void showPayments(App& app, const Request& r, Response& w, const json& v) {
  render(app, w, r, "zahlungen", "Zahlungen einlesen", v, "rechnungen");
}
}  // namespace

// Before a file is read only the flag is passed; rows and token come with paymentsRead.
void paymentsPage(App& app, const Request& r, Response& w) { showPayments(app, r, w, json{{"Read", false}}); }

void paymentsRead(App& app, const Request& r, Response& w) {
  Form f(r);
  const UploadedFile* file = f.file("datei");
  // A browser that sends the form without a chosen file still sends a part with no name and no
  // content. A named file that is empty passes here and is left to readCamt to judge.
  if (!file || (file->filename.empty() && file->content.empty())) {
    fail(w, r, "/zahlungen", "Bitte eine Datei der Bank wählen (camt.054, camt.053 oder ZIP).");
    return;
  }
  // The file is worked on in memory only. If it can't be read, the user goes back to the upload
  // form with the reader's message.
  auto credits = billing::readCamt(file->content);
  if (!credits) {
    fail(w, r, "/zahlungen", credits.error());
    return;
  }
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  auto matches = billing::matchPayments(*d, *credits);
  // a credit in francs that matches no invoice may be given to an open one by hand
  std::vector<std::pair<const Invoice*, double>> open;
  // Only invoices with something left to pay are kept; paid and overpaid ones have a rest of 0 or
  // less. The pointers stay valid because `d` is held to the end.
  for (auto& inv : d->invoices)
    if (double rest = money::chf(money::open(*d, inv)); rest > 0) open.push_back({&inv, rest});
  std::stable_sort(open.begin(), open.end(), [](auto& a, auto& b) { return a.first->number > b.first->number; });
  json openChoices = json::array();
  for (auto& [inv, rest] : open)
    openChoices.push_back({{"ID", inv->id},
                           {"Label", inv->number + " · " + d->CustomerName(inv->customer_id) + " · offen " +
                                         fmtx::chf(rest)}});
  json rows = json::array();
  size_t bookable = 0, choosable = 0;
  // The position in this list becomes the row's index and ties its form fields together: the row
  // with index 2 comes back as rechnung_2, datum_2, betrag_2 and so on, which paymentsBook puts
  // together again.
  for (size_t i = 0; i < matches.size(); ++i) {
    const auto& m = matches[i];
    const auto& c = m.credit;
    const Invoice* inv = m.invoiceId ? d->Invoice(m.invoiceId) : nullptr;
    // Choosing by hand needs an unmatched credit in CHF and at least one open invoice. An
    // unmatched credit in EUR is therefore listed but can be neither assigned nor booked.
    bool choose = !inv && m.state == billing::MatchState::Unmatched && c.currency == "CHF" && !open.empty();
    // With an invoice found, a credit can be booked if it fits, differs or the invoice is already
    // paid. One in state Seen can't, which keeps it from being offered again.
    bool canBook = choose || (inv && (m.state == billing::MatchState::Fits || m.state == billing::MatchState::Differs ||
                                      m.state == billing::MatchState::AlreadyPaid));
    bookable += canBook;
    choosable += choose;
    json row;
    row["Index"] = static_cast<int64_t>(i);
    row["Date"] = fmtx::date(c.date, df);
    // The date goes out twice: formatted for reading above, and unformatted here for the booking
    // form, so the display format never has to be parsed back.
    row["DateRaw"] = c.date;
    // The currency is named only when it isn't CHF; AmountRaw leaves it out because it would make
    // the number unreadable on the way back.
    row["Amount"] = (c.currency == "CHF" ? "" : c.currency + " ") + fmtx::chf(c.amount);
    row["AmountRaw"] = fmtx::chf(c.amount);  // read back by parseNum
    row["Reference"] = c.reference;
    row["Text"] = c.text;
    row["EntryRef"] = c.entryRef;
    row["HasInvoice"] = inv != nullptr;
    row["InvoiceID"] = m.invoiceId;
    row["Number"] = inv ? inv->number : "";
    row["Customer"] = inv ? d->CustomerName(inv->customer_id) : "";
    row["Total"] = inv ? fmtx::chf(money::chf(money::invoiceTotals(*d, *inv).total)) : "";
    row["State"] = billing::stateText(m.state);
    row["StateClass"] = stateClass(m.state);
    row["Note"] = m.note;
    row["Bookable"] = canBook;
    row["Choose"] = choose;
    // what plainly belongs to an open invoice is ticked; the rest only on purpose
    row["Checked"] = canBook && !choose && m.state != billing::MatchState::AlreadyPaid;
    rows.push_back(std::move(row));
  }
  // Each reading gets its own token, so the same file read again gives a new form, not a repeat of
  // the last one.
  json v{{"Read", true},
         {"FileName", file->filename.empty() ? "Datei" : file->filename},
         {"Count", static_cast<int64_t>(matches.size())},
         {"Rows", rows},
         {"HasRows", !rows.empty()},
         {"Bookable", bookable != 0},
         {"Choosable", choosable != 0},
         {"OpenInvoices", std::move(openChoices)},
         {"Token", once::newToken()}};
  showPayments(app, r, w, v);
}

void paymentsBook(App& app, const Request& r, Response& w) {
  Form f(r);
  std::vector<billing::PaymentBooking> in;
  // Only ticked boxes are sent under "buchen", each with its row index. The fields of unticked
  // rows arrive too but are never looked at.
  for (auto& index : f.all("buchen")) {
    // parseID gives 0 for the first row as well as for text that is no id, so "0" is let through
    // by comparing the text.
    if (parseID(index) == 0 && index != "0") continue;
    billing::PaymentBooking b;
    b.invoiceId = parseID(f.get("rechnung_" + index));
    b.date = f.get("datum_" + index);
    auto amount = fmtx::readNum(f.get("betrag_" + index));
    // One unreadable amount stops the whole form before anything is booked, so there is no
    // half-done import. The message counts from 1: index "0" is called Zahlung 1.
    if (!amount) {
      fail(w, r, "/zahlungen",
           fmtx::notANumberText("Zahlung " + std::to_string(parseID(index) + 1) + ", Betrag", f.get("betrag_" + index)) +
               " Es wurde nichts gebucht.");
      return;
    }
    b.amount = *amount;
    b.reference = f.get("referenz_" + index);
    b.entryRef = f.get("buchung_" + index);
    in.push_back(std::move(b));
  }
  if (in.empty()) {
    fail(w, r, "/zahlungen", "Keine Zahlung angekreuzt; es wurde nichts gebucht.");
    return;
  }
  std::string token = fmtx::trimText(f.get("form_token"));
  std::string msg;
  // the same booking form sent again answers as the first one did, unless it now gives a
  // credit to an invoice that it had not (chosen by hand after going back)
  auto nothingNew = [&](const Data& d, const App::FormMade&) {
    auto booked = billing::bookedEntries(d);
    return std::all_of(in.begin(), in.end(), [&](auto& b) { return b.invoiceId == 0 || booked.contains(b.entryRef); });
  };
  auto done = once::saveOnce(app, token, true, nothingNew, [&](Data& d) -> Result<App::FormMade> {
    // The backup has to come before bookPayments touches the data, and an empty result means there
    // is none, so booking stops here.
    if (app.store->backup("vor-Zahlungsimport").empty())
      return fail("Die Sicherung vor dem Buchen konnte nicht angelegt werden; es wurde nichts gebucht.");
    auto booked = billing::bookPayments(d, in);
    if (!booked) return std::unexpected(booked.error());
    // Picks singular or plural. With 3 booked, 2 paid and 1 skipped the message reads "3 Zahlungen
    // gebucht, 2 Rechnungen jetzt bezahlt. 1 Zahlung war schon gebucht."
    auto count = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    msg = count(booked->booked, "Zahlung", "Zahlungen") + " gebucht, " + count(booked->paid, "Rechnung", "Rechnungen") +
          " jetzt bezahlt.";
    if (booked->skipped > 0) msg += " " + count(booked->skipped, "Zahlung war", "Zahlungen waren") + " schon gebucht.";
    if (booked->noInvoice > 0)
      msg += " " + count(booked->noInvoice, "Zahlung", "Zahlungen") + " ohne gewählte Rechnung nicht gebucht.";
    // A booking run has no single record to point to, so the id is 0 and the text is what a
    // repeated form gets to see.
    return App::FormMade{0, msg};
  });
  if (done.repeated) msg = done.repeated->text;
  else if (!done.status) {
    fail(w, r, "/zahlungen", done.status.error());
    return;
  }
  back(w, r, "/rechnungen", msg);
}

// The reminder before it is made: level, date, new due date, fee and the letter's text in the
// customer's language; `typed` (a refused form) shows what was entered.
void reminderView(App& app, const Request& r, Response& w, int64_t id, const billing::ReminderDraft& draft,
                  const std::string& feeText, const std::string& token, const std::string* error) {
  auto d = app.store->Get();
  const Invoice* inv = d->Invoice(id);
  if (!inv) {
    w.text(404, "404 page not found");
    return;
  }
  std::string lang = documents::customerLanguage(d->Customer(inv->customer_id));
  // Added up in Rappen, whole hundredths of a franc, so that fractions don't build up rounding
  // errors: two fees of 20.00 make 4000, shown as 40.00. Without earlier fees the field stays
  // empty.
  money::Rappen earlier = 0;
  for (auto& rem : inv->reminders) earlier = money::add(earlier, money::rappen(rem.fee));
  std::string languageName = languageShown(lang);
  // The fee is passed as text, not taken from the draft, so a refused form shows exactly what was
  // typed, even if it is no number. The letter's text is made anew from level, language and due
  // date on each drawing.
  json v{{"ID", id},
         {"Number", inv->number},
         {"Customer", d->CustomerName(inv->customer_id)},
         {"Open", fmtx::chf(money::chf(money::open(*d, *inv)))},
         {"EarlierFees", earlier > 0 ? fmtx::chf(money::chf(earlier)) : ""},
         {"Level", draft.level},
         {"Date", draft.date},
         {"Due", draft.dueDate},
         {"Fee", feeText},
         {"FeeHint", draft.level <= 1 ? "Die erste Zahlungserinnerung ist ohne Gebühr vorgeschlagen; eine Gebühr hier eintragen, wenn sie verlangt wird."
                                      : "Vorgeschlagen ist die Mahngebühr aus den Einstellungen."},
         {"Language", languageName},
         {"Text", billing::reminderText(*d, draft.level, lang, draft.dueDate)},
         {"Token", token}};
  std::string title = billing::reminderTitle(draft.level);
  if (error) renderRefused(app, w, r, *error, "mahnung_vorschau", title, v, "rechnungen");
  else render(app, w, r, "mahnung_vorschau", title, v, "rechnungen");
}

void reminderPreview(App& app, const Request& r, Response& w) {
  int64_t id = parseID(queryValue(r, "id"));
  auto draft = billing::nextReminder(*app.store->Get(), id, today());
  if (!draft) {
    // nextReminder fails both for an unknown invoice and for one that can't be reminded now. This
    // second lookup separates them: the first gets a 404, the other goes back to the invoice with
    // the reason.
    if (!app.store->Get()->Invoice(id)) {
      w.text(404, "404 page not found");
      return;
    }
    fail(w, r, "/rechnungen/ansehen?id=" + std::to_string(id), draft.error());
    return;
  }
  reminderView(app, r, w, id, *draft, fmtx::num(draft->fee), once::newToken(), nullptr);
}

void reminderCreate(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  std::string target = "/rechnungen/ansehen?id=" + std::to_string(id);
  std::string token = fmtx::trimText(f.get("form_token"));
  billing::ReminderDraft in;
  in.level = parseID(fmtx::trimText(f.get("stufe")));
  in.date = fmtx::trimText(f.get("date"));
  in.dueDate = fmtx::trimText(f.get("due_date"));
  std::string feeText = fmtx::trimText(f.get("fee"));
  // Draws the form again from what has been read so far, with the same token, so the corrected
  // form can still be saved once. It holds references, so later changes to `in` are shown too.
  auto refuse = [&](const std::string& error) { reminderView(app, r, w, id, in, feeText, token, &error); };
  // An empty fee means none and is stored as 0; "20" is stored as 20, and "abc" is refused before
  // the store is touched.
  if (feeText.empty()) {
    in.fee = 0;
  } else if (auto fee = fmtx::readNum(feeText)) {
    in.fee = *fee;
  } else {
    return refuse(fmtx::notANumberText("Mahngebühr CHF", feeText));
  }
  std::string msg;
  // The check is always true: a reminder form sent again gets its first answer and never makes a
  // second reminder.
  auto done = once::saveOnce(
      app, token, true, [](const Data&, const App::FormMade&) { return true; },
      [&](Data& d) -> Result<App::FormMade> {
        auto made = billing::addReminder(d, id, in, today());
        if (!made) return std::unexpected(made.error());
        msg = billing::reminderTitle(*made) + " erstellt.";
        // The id kept here is the level of the reminder made, not the id of a record.
        return App::FormMade{*made, msg};
      });
  if (done.repeated) msg = done.repeated->text;
  else if (!done.status) {
    // Where a refusal leads depends on what is still possible: without the invoice its page would
    // be a 404, so the list is shown.
    if (!app.store->Get()->Invoice(id)) return fail(w, r, "/rechnungen", done.status.error());
    // a reminder that can no longer be made goes back to the invoice, a typing error to the form
    if (!billing::nextReminder(*app.store->Get(), id, today())) return fail(w, r, target, done.status.error());
    return refuse(done.status.error().msg);
  }
  back(w, r, target, msg);
}

void reminderPDF(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Invoice* inv = d->Invoice(parseID(queryValue(r, "id")));
  int64_t level = parseID(queryValue(r, "stufe"));
  const Reminder* reminder = nullptr;
  // Looks the reminder up by level within the invoice; if two had the same level, the later one
  // would win. An unknown invoice leaves the pointer null too, so one 404 below covers both.
  if (inv)
    for (auto& rem : inv->reminders)
      if (rem.level == level) reminder = &rem;
  if (!reminder) {
    w.text(404, "404 page not found");
    return;
  }
  auto pdf = billing::reminderPDF(app.dir, *d, *inv, *reminder);
  if (!pdf) {
    w.text(httpStatus(pdf.error(), 500), pdf.error().msg);
    return;
  }
  sendPDF(w, std::move(*pdf), documents::inlineDisposition(billing::reminderFileName(*d, *inv, level)));
}

void paymentArea(Router& rt) {
  rt.add("GET", "/zahlungen", Guard::NeedData, paymentsPage);
  // the bank's file of up to 20 MB with the form around it; the booking form carries every row
  rt.add("POST", "/zahlungen/einlesen", Guard::Post, paymentsRead, billing::kCamtLimit + (64u << 10));
  // The body limits are set per route: here 16u << 20, which is 16,777,216; the upload above gets
  // the file limit plus 64u << 10, or 65,536, for the form around it.
  rt.add("POST", "/zahlungen/buchen", Guard::Post, paymentsBook, 16u << 20);
  rt.add("GET", "/rechnungen/mahnen", Guard::NeedData, reminderPreview);
  rt.add("POST", "/rechnungen/mahnen", Guard::Post, reminderCreate);
  rt.add("GET", "/rechnungen/mahnung", Guard::NeedData, reminderPDF);
}
}  // namespace pages
