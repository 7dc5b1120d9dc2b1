#include "pages/mailing.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "billing/mailing.h"
#include "billing/payments.h"
#include "documents/doc_model.h"
#include "documents/words.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/mail.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/local_config.h"
#include "store/store.h"

namespace pages {

using nlohmann::json;

namespace {
const billing::MailKind kKinds[] = {billing::MailKind::Invoice, billing::MailKind::Reminder, billing::MailKind::Offer};

mail::Server serverOf(const LocalConfig& c) {
  mail::Server s;
  s.host = c.SmtpHost;
  s.security = c.SmtpSecurity.empty() ? "starttls" : c.SmtpSecurity;
  s.port = c.SmtpPort > 0 ? c.SmtpPort : s.security == "tls" ? 465 : s.security == "none" ? 25 : 587;
  s.user = c.SmtpUser;
  s.password = c.SmtpPassword;
  return s;
}

// The message of a draft as the form sent it, from the account's sender, with the copy to the
// sender when the settings ask for it.
Result<mail::Message> messageOf(const LocalConfig& c, const std::string& to, const std::string& subject,
                                const std::string& text, mail::Attachment attachment) {
  if (c.SmtpHost.empty() || c.SmtpFrom.empty())
    return fail("Zuerst das E-Mail-Konto einrichten (Einstellungen → E-Mail).");
  auto list = mail::addressList(to);
  if (!list) return std::unexpected(list.error());
  if (fmtx::trimText(subject).empty()) return fail("Bitte einen Betreff eintragen.");
  mail::Message m;
  m.fromAddress = c.SmtpFrom;
  m.fromName = c.SmtpFromName;
  m.to = *list;
  if (c.SmtpBcc) m.bcc.push_back(c.SmtpFrom);
  m.subject = fmtx::trimText(subject);
  m.text = text;
  m.attachments.push_back(std::move(attachment));
  return m;
}

// A send form posted twice (a double click) sends once: the token of each form that is being or
// was sent is kept with its outcome.
std::mutex g_sentMu;
std::map<std::string, std::string> g_sent;  // token -> message of the mail sent ("" while sending)

struct Target {
  bool offer = false;
  int64_t id = 0, level = 0;
  std::string page() const {
    return (offer ? "/offerten/bearbeiten?id=" : "/rechnungen/ansehen?id=") + std::to_string(id);
  }
};
Target targetOf(const Form& f, bool offer) { return {offer, parseID(f.get("id")), offer ? 0 : parseID(f.get("stufe"))}; }

Result<billing::MailDraft> draftOf(App& app, const Data& d, const Target& t) {
  return t.offer ? billing::offerMail(app.dir, d, t.id) : billing::invoiceMail(app.dir, d, t.id, t.level);
}

void sendForm(App& app, const Request& r, Response& w, const Form& f, bool offer, const std::string* error) {
  auto d = app.store->Get();
  Target t = targetOf(f, offer);
  auto draft = draftOf(app, *d, t);
  if (!draft) {
    w.text(404, "404 page not found");
    return;
  }
  LocalConfig local = loadLocal(app.dir);
  std::string what = offer ? "Offerte" : t.level == 0 ? "Rechnung" : billing::reminderTitle(t.level);
  json v{{"Action", offer ? "/offerten/senden" : "/rechnungen/senden"},
         {"ID", t.id},
         {"Level", t.level},
         {"What", what},
         {"Back", t.page()},
         {"To", error ? f.get("to") : draft->to},
         {"Subject", error ? f.get("subject") : draft->subject},
         {"Text", error ? f.get("text") : draft->text},
         {"Attachment", draft->attachment.name},
         {"PdfLink", offer ? "/offerten/pdf?id=" + std::to_string(t.id)
                     : t.level == 0 ? "/rechnungen/pdf?id=" + std::to_string(t.id)
                                    : "/rechnungen/mahnung?id=" + std::to_string(t.id) + "&stufe=" + std::to_string(t.level)},
         {"NoAccount", local.SmtpHost.empty() || local.SmtpFrom.empty()},
         {"From", local.SmtpFromName.empty() ? local.SmtpFrom : local.SmtpFromName + " <" + local.SmtpFrom + ">"},
         {"NoAddress", draft->to.empty()},
         {"Token", error ? f.get("form_token") : once::newToken()}};
  if (error) renderRefused(app, w, r, *error, "mail_senden", what + " per E-Mail senden", v, offer ? "offerten" : "rechnungen");
  else render(app, w, r, "mail_senden", what + " per E-Mail senden", v, offer ? "offerten" : "rechnungen");
}

// Sends the draft of `t` (its attachment) with what the form says; on success the document keeps
// the record.
Status sendAndRecord(App& app, const Target& t, billing::MailDraft draft, const std::string& to, const std::string& subject,
                     const std::string& text) {
  LocalConfig local = loadLocal(app.dir);
  auto msg = messageOf(local, to, subject, text, std::move(draft.attachment));
  if (!msg) return std::unexpected(msg.error());
  if (auto st = mail::send(serverOf(local), *msg); !st) return st;
  std::string list;
  for (auto& a : msg->to) list += (list.empty() ? "" : ", ") + a;
  logx::info("E-Mail gesendet: {} an {}", msg->subject, list);
  SentMail rec{now(), list, msg->subject, t.level, {}};
  return app.store->Update([&](Data& data) {
    return t.offer ? billing::recordOfferMail(data, t.id, rec) : billing::recordInvoiceMail(data, t.id, rec);
  });
}

void sendPost(App& app, const Request& r, Response& w, bool offer) {
  Form f(r);
  Target t = targetOf(f, offer);
  std::string token = fmtx::trimText(f.get("form_token"));
  if (!token.empty()) {
    std::lock_guard lk(g_sentMu);
    if (auto it = g_sent.find(token); it != g_sent.end()) {
      back(w, r, t.page(), it->second.empty() ? "Das E-Mail wird schon gesendet." : it->second);
      return;
    }
    g_sent[token] = "";
  }
  auto draft = draftOf(app, *app.store->Get(), t);
  Status st = draft ? sendAndRecord(app, t, std::move(*draft), f.get("to"), f.get("subject"), f.get("text"))
                    : Status(std::unexpected(draft.error()));
  std::string done = "E-Mail an " + fmtx::trimText(f.get("to")) + " gesendet.";
  if (!token.empty()) {
    std::lock_guard lk(g_sentMu);
    if (st) g_sent[token] = done;
    else g_sent.erase(token);
  }
  if (!st) {
    sendForm(app, r, w, f, offer, &st.error().msg);
    return;
  }
  back(w, r, t.page(), done);
}

void invoiceSendForm(App& app, const Request& r, Response& w) { sendForm(app, r, w, Form(r), false, nullptr); }
void invoiceSend(App& app, const Request& r, Response& w) { sendPost(app, r, w, false); }
void offerSendForm(App& app, const Request& r, Response& w) { sendForm(app, r, w, Form(r), true, nullptr); }
void offerSend(App& app, const Request& r, Response& w) { sendPost(app, r, w, true); }

// The ticked invoices, each with its customer's address and the draft's subject and text; the
// page's script sends them one after the other.
void batchSendPage(App& app, const Request& r, Response& w) {
  Form f(r);
  auto d = app.store->Get();
  LocalConfig local = loadLocal(app.dir);
  json rows = json::array();
  for (auto& idText : f.all("id")) {
    const Invoice* inv = d->Invoice(parseID(idText));
    if (!inv || !inv->cancelled.empty()) continue;
    const Customer* c = d->Customer(inv->customer_id);
    std::string to = c ? c->email : "";
    rows.push_back({{"ID", inv->id},
                    {"Number", inv->number},
                    {"Customer", d->CustomerName(inv->customer_id)},
                    {"To", to},
                    {"NoAddress", to.empty()}});
  }
  json v{{"Rows", rows}, {"Count", static_cast<int64_t>(rows.size())}, {"NoAccount", local.SmtpHost.empty() || local.SmtpFrom.empty()}};
  render(app, w, r, "mail_stapel", "Rechnungen per E-Mail senden", v, "rechnungen");
}

// One ticked invoice of the batch: its draft as it stands, to its customer.
void batchSendOne(App& app, const Request& r, Response& w) {
  Form f(r);
  Target t{false, parseID(f.get("id")), 0};
  auto d = app.store->Get();
  auto draft = billing::invoiceMail(app.dir, *d, t.id, 0);
  std::string to = draft ? draft->to : "";
  Status st = !draft ? Status(std::unexpected(draft.error())) : Status(fail("keine E-Mail-Adresse beim Kunden"));
  if (draft && !to.empty()) {
    std::string subject = draft->subject, text = draft->text;
    st = sendAndRecord(app, t, std::move(*draft), to, subject, text);
  }
  w.status = 200;
  w.setHeader("Content-Type", "application/json");
  w.body = json{{"ok", static_cast<bool>(st)}, {"text", st ? "gesendet an " + to : st.error().msg}}.dump();
}

// A test mail to the sender through the account as saved; the server's answer in plain words.
void testMail(App& app, const Request& r, Response& w) {
  LocalConfig local = loadLocal(app.dir);
  if (local.SmtpHost.empty() || local.SmtpFrom.empty()) {
    fail(w, r, "/einstellungen", "Zuerst Server und Absender-Adresse eintragen und speichern.");
    return;
  }
  mail::Message m;
  m.fromAddress = local.SmtpFrom;
  m.fromName = local.SmtpFromName;
  m.to = {local.SmtpFrom};
  m.subject = "Test-E-Mail von Tarvolin";
  m.text = "Diese Test-E-Mail zeigt, dass Tarvolin über dieses Konto senden kann.";
  if (auto st = mail::send(serverOf(local), m); !st) {
    fail(w, r, "/einstellungen", "Test-E-Mail nicht gesendet: " + st.error().msg);
    return;
  }
  back(w, r, "/einstellungen", "E-Mail-Einstellungen gespeichert. Test-E-Mail an " + local.SmtpFrom + " gesendet: der Server hat sie angenommen.");
}
void accountSave(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string security = f.get("smtp_security");
  if (security != "starttls" && security != "tls" && security != "none") security = "starttls";
  std::string host = fmtx::trimText(f.get("smtp_host")), from = fmtx::trimText(f.get("smtp_from"));
  int port = 0;
  if (std::string p = fmtx::trimText(f.get("smtp_port")); !p.empty()) {
    port = static_cast<int>(parseID(p));
    if (port <= 0 || port > 65535) {
      fail(w, r, "/einstellungen", "Der Port «" + p + "» ist keine Portnummer (1 bis 65535, meist 587 oder 465).");
      return;
    }
  }
  if (!from.empty() && !mail::addressValid(from)) {
    fail(w, r, "/einstellungen", "Die Absender-Adresse «" + from + "» ist keine E-Mail-Adresse.");
    return;
  }
  if (security == "none" && !host.empty() && !mail::loopbackHost(host)) {
    fail(w, r, "/einstellungen",
         "Ohne Verschlüsselung nur an einen Mail-Server auf diesem Computer; bitte STARTTLS oder TLS wählen.");
    return;
  }
  auto st = updateLocal(app.dir, [&](LocalConfig& c) -> Status {
    c.SmtpHost = host;
    c.SmtpPort = port;
    c.SmtpSecurity = security;
    c.SmtpUser = fmtx::trimText(f.get("smtp_user"));
    // an empty password field keeps the password; it is never shown
    if (!f.get("smtp_password").empty()) c.SmtpPassword = f.get("smtp_password");
    if (f.get("smtp_password_loeschen") == "1") c.SmtpPassword.clear();
    c.SmtpFrom = from;
    c.SmtpFromName = fmtx::trimText(f.get("smtp_from_name"));
    c.SmtpBcc = f.get("smtp_bcc") == "1";
    return {};
  });
  if (!st) {
    fail(w, r, "/einstellungen", st.error());
    return;
  }
  // the templates of the mails, per language, belong to the data
  auto saved = app.store->Update([&](Data& d) -> Status {
    for (auto& l : documents::languages())
      for (auto k : kKinds)
        for (bool subject : {true, false}) {
          std::string key = billing::mailTemplateKey(k, subject, l.code);
          if (!f.has(key)) continue;
          // an unchanged default is not stored, so a better default of a later version still reaches it
          if (f.get(key) == billing::defaultMailTemplate(k, subject, l.code))
            d.settings.erase(key);
          else
            d.settings[key] = jsonout::quoted(f.get(key));
        }
    return {};
  });
  if (!saved) {
    fail(w, r, "/einstellungen", saved.error());
    return;
  }
  if (f.get("test") == "1") {
    testMail(app, r, w);
    return;
  }
  back(w, r, "/einstellungen", "E-Mail-Einstellungen gespeichert.");
}

}  // namespace

void mailArea(Router& rt) {
  rt.add("GET", "/rechnungen/senden", Guard::NeedData, invoiceSendForm);
  rt.add("POST", "/rechnungen/senden", Guard::Post, invoiceSend);
  rt.add("GET", "/offerten/senden", Guard::NeedData, offerSendForm);
  rt.add("POST", "/offerten/senden", Guard::Post, offerSend);
  rt.add("POST", "/rechnungen/stapel/senden", Guard::Post, batchSendPage);
  rt.add("POST", "/rechnungen/stapel/senden/eine", Guard::Post, batchSendOne);
  rt.add("POST", "/einstellungen/email", Guard::Post, accountSave);
}
}  // namespace pages
