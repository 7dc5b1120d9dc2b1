// Sending mail through the owner's own mail account: SMTP with STARTTLS or TLS (libcurl on every
// system; on Windows built with the system's own TLS), the message built by libcurl's MIME API
// with a plain-text body and attachments in base64, names and subject in UTF-8 encoded words.
#pragma once
#include <string>
#include <vector>

#include "platform/error.h"

namespace mail {
// "starttls" (port 587), "tls" (port 465) or "none" (only to a loopback address).
struct Server {
  std::string host;
  int port = 587;
  std::string security = "starttls";
  std::string user, password;
};

struct Attachment {
  std::string name;  // the file name the receiver sees
  std::string type;  // "application/pdf"
  std::string bytes;
};

struct Message {
  std::string fromAddress, fromName;
  std::vector<std::string> to;   // addresses
  std::vector<std::string> bcc;  // copies nobody else sees
  std::string subject, text;
  std::vector<Attachment> attachments;
};

// A plain e-mail address (one @, a dot in the domain, no blanks, brackets, commas or line breaks).
bool addressValid(const std::string& address);
// "a@b.ch, c@d.ch; e@f.ch" as a list of addresses; an error names the first one that is none.
Result<std::vector<std::string>> addressList(const std::string& text);
// Whether a host name or address stands for this computer ("localhost", 127.x.x.x, ::1).
bool loopbackHost(const std::string& host);

// The message's own header lines (date, sender, receivers, subject, id), names and subject in
// UTF-8 encoded words where they are not plain ASCII; `date` and `messageId` as the lines want them.
std::vector<std::string> headerLines(const Message& m, const std::string& date, const std::string& messageId);

// Sends the message; the error says in German what went wrong: "Anmeldung abgelehnt: Benutzer oder
// Passwort falsch", "Server nicht erreichbar", "Zertifikat ungültig", "Empfänger abgelehnt: …",
// with the server's own answer where there is one.
Status send(const Server& s, const Message& m);
}  // namespace mail
