/*
 * Sends one message with its attachments over SMTP through libcurl and turns a failure into a
 * German text the user can act on. send() first checks server, encryption and sender, so a refused
 * message opens no connection; then it builds the head with headerLines() and leaves the MIME
 * structure and the transfer to libcurl. Names and subjects lose their line breaks before they are
 * encoded for a header. Each call sets up its own curl handle and frees it at the end, so nothing
 * carries over from one message to the next. addressList() turns typed text into recipients.
 */
#include "platform/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/secret.h"
#include "platform/secret_detail.h"

namespace mail {
namespace {
using secret::detail::base64Encode;

// Space to '~' only: control characters, tabs and every byte of a multi-byte UTF-8 character fail.
// The cast matters because char may be signed, which would make those bytes negative.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f; });
}

// A header text: as it is when plain ASCII, else as UTF-8 encoded words of whole characters,
// each at most 75 characters long.
std::string headerText(std::string_view s) {
  if (ascii(s)) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i, len = 0;
    // 45 bytes make 60 characters of Base64; a character is never cut
    while (end < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[end]);
      // The first byte tells how long the character is. If the text ends in the middle of one,
      // `end` runs past the size; substr() then takes what is there and the outer loop stops.
      size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // With 45 bytes a word has 10 + 60 + 2 = 72 characters. Since "ü" takes two bytes, a word of
      // them stops at 22, or 44 bytes. A character has at most four bytes, so each round takes at
      // least one and the loop moves on.
      if (len + n > 45) break;
      end += n;
      len += n;
    }
    // Line break and space continue the header on a new line. Mail readers drop the white space
    // between two encoded words, so the text joins up without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64Encode(s.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// Line breaks out of a value that goes into a header.
std::string oneLine(std::string_view s) {
  std::string out(s);
  // A line break left in would let the rest of the value start a header of its own. A CR LF pair
  // becomes two spaces.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// A file name for the Content-Disposition: plain when it is plain, else in RFC 2231 form.
std::string filenameParam(const std::string& name) {
  std::string clean = oneLine(name);
  // A quote or backslash would end or change the quoted form, so such a name is percent-encoded
  // although it is ASCII. "Müller.pdf" becomes filename*=UTF-8''M%C3%BCller.pdf.
  if (ascii(clean) && clean.find_first_of("\"\\") == std::string::npos) return "filename=\"" + clean + "\"";
  std::string out = "filename*=UTF-8''";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : clean) {
    if (std::isalnum(c) || std::strchr("-._~", c)) out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The status text of the server's last answer, as libcurl's error buffer holds it.
std::string serverSays(const char* buffer) {
  std::string s = buffer ? buffer : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

bool addressValid(const std::string& a) {
  auto at = a.find('@');
  if (at == std::string::npos || at == 0 || a.find('@', at + 1) != std::string::npos || a.size() > 254) return false;
  // These characters separate addresses or have a meaning of their own in headers; without them an
  // address can stand between < and > and in a comma-separated list as it is.
  if (a.find_first_of(" \t\r\n<>,;:\"()[]\\") != std::string::npos) return false;
  auto dot = a.find('.', at);
  return dot != std::string::npos && dot > at + 1 && dot + 1 < a.size() && a.back() != '.';
}

Result<std::vector<std::string>> addressList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // <= is fine here: after a trailing separator start equals the size, and substr() gives an empty
  // piece there. After the last piece start is one beyond the size and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(start, end - start);
    one.erase(0, one.find_first_not_of(" \t\r\n"));
    one.erase(one.find_last_not_of(" \t\r\n") + 1);
    if (!one.empty()) {
      if (!addressValid(one)) return fail("«" + one + "» ist keine E-Mail-Adresse.");
      out.push_back(one);
    }
    start = end + 1;
  }
  if (out.empty()) return fail("Bitte mindestens eine E-Mail-Adresse angeben.");
  return out;
}

// Decides whether send() may go without encryption. The host is compared as written, and "::1"
// counts with or without brackets.
bool loopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.x.x.x written as an address, not a name that starts so
  if (!host.starts_with("127.") || std::count(host.begin(), host.end(), '.') != 3) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::vector<std::string> headerLines(const Message& m, const std::string& date, const std::string& messageId) {
  // oneLine() has to run first: headerText() puts in line breaks of its own to fold a long text,
  // and these must stay.
  std::string from = m.fromName.empty() ? m.fromAddress : headerText(oneLine(m.fromName)) + " <" + m.fromAddress + ">";
  std::string to;
  // The bcc addresses are left out of the head on purpose; send() names them to the server only,
  // so the other recipients don't see them.
  for (auto& a : m.to) to += (to.empty() ? "" : ", ") + a;
  return {"Date: " + date, "From: " + from, "To: " + to, "Subject: " + headerText(oneLine(m.subject)),
          "Message-ID: " + messageId};
}

Status send(const Server& s, const Message& m) {
  if (s.host.empty()) return fail("Kein Mail-Server eingetragen (Einstellungen → E-Mail).");
  // Without encryption the password and the message would cross the network readable; to this
  // computer they don't leave it.
  if (s.security == "none" && !loopbackHost(s.host))
    return fail("Ohne Verschlüsselung sendet Tarvolin nur an einen Mail-Server auf diesem Computer; bitte STARTTLS oder TLS wählen.");
  if (!addressValid(m.fromAddress)) return fail("Die Absender-Adresse «" + m.fromAddress + "» ist keine E-Mail-Adresse.");
  if (m.to.empty()) return fail("Bitte mindestens eine E-Mail-Adresse angeben.");

  auto id = secret::randomHex(16);
  if (!id) return std::unexpected(id.error());
  // The '@' is there because addressValid() has accepted the sender above.
  std::string domain = m.fromAddress.substr(m.fromAddress.find('@') + 1);
  auto headers = headerLines(m, clk::formatLocal(clk::now(), "%a, %d %b %Y %H:%M:%S %z"), "<" + *id + "@" + domain + ">");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return fail("Das E-Mail konnte nicht vorbereitet werden.");
  // "tls" encrypts from the first byte; "starttls" begins as plain smtp and switches over during
  // the greeting.
  std::string url = (s.security == "tls" ? "smtps://" : "smtp://") + s.host + ":" + std::to_string(s.port);
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, err);
  // Keeps libcurl from using signals for its time-outs, which doesn't go well with several
  // threads.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 120000L);
  // CURLUSESSL_ALL demands the encryption: a server that doesn't offer it ends the exchange with
  // CURLE_USE_SSL_FAILED instead of getting the message in plain text.
  if (s.security == "starttls") curl_easy_setopt(c.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // a test run trusts its own certificate; everyone else the system's
  if (const char* ca = std::getenv("TARVOLIN3_MAIL_CA"); ca && *ca) curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca);
  if (!s.user.empty()) {
    curl_easy_setopt(c.get(), CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PASSWORD, s.password.c_str());
  }
  std::string from = "<" + m.fromAddress + ">";
  curl_easy_setopt(c.get(), CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (auto& a : m.to) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
  for (auto& a : m.bcc) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
  // libcurl keeps only the pointer to this list, so its owner must live until curl_easy_perform()
  // has returned. The same holds for the headers below.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptList(rcpt, curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_MAIL_RCPT, rcpt);
  // the message's head; libcurl adds the MIME version and the parts' type and boundary
  curl_slist* head = nullptr;
  for (auto& h : headers) head = curl_slist_append(head, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headList(head, curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, head);
  // the text and each attachment a part in Base64 (libcurl's MIME builder)
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(c.get()), curl_mime_free);
  if (!mime) return fail("Das E-Mail konnte nicht vorbereitet werden.");
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, m.text.data(), m.text.size());
  curl_mime_type(text, "text/plain; charset=UTF-8");
  curl_mime_encoder(text, "base64");
  for (auto& a : m.attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, a.bytes.data(), a.bytes.size());
    curl_mime_type(part, a.type.c_str());
    curl_mime_encoder(part, "base64");
    // the file name in RFC 2231's form where it is not plain ASCII (libcurl writes names as they are)
    curl_slist* disposition = curl_slist_append(nullptr, ("Content-Disposition: attachment; " + filenameParam(a.name)).c_str());
    // The 1 hands the list over to the part, which frees it together with the MIME structure;
    // freeing it here too would free it twice.
    curl_mime_headers(part, disposition, 1);
  }
  curl_easy_setopt(c.get(), CURLOPT_MIMEPOST, mime.get());

  CURLcode rc = curl_easy_perform(c.get());
  if (rc == CURLE_OK) return {};
  // Stays 0 when the server never answered; the texts below then leave the number out.
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  std::string says = serverSays(err);
  switch (rc) {
    case CURLE_LOGIN_DENIED: return fail("Anmeldung abgelehnt: Benutzer oder Passwort falsch.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: return fail("Server nicht erreichbar (" + s.host + ", Port " + std::to_string(s.port) + ").");
    // From this libcurl version on CURLE_SSL_CACERT is another name for the value above, and a
    // second case with the same value would not compile.
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    case CURLE_SSL_CACERT:
#endif
      return fail("Zertifikat ungültig: der Server " + s.host + " weist sich nicht als dieser aus.");
    case CURLE_USE_SSL_FAILED: return fail("Der Server bietet keine Verschlüsselung (STARTTLS) an.");
    case CURLE_SSL_CONNECT_ERROR: return fail("Verschlüsselte Verbindung misslungen (" + says + "). Stimmen Port und Sicherheit?");
    default: break;
  }
  // Only errors without a text of their own get here. A refused recipient shows by RCPT in
  // libcurl's text or by the reply code.
  if (says.find("RCPT") != std::string::npos || code == 550 || code == 553 || code == 554)
    return fail("Empfänger abgelehnt: " + says + (code ? " (Antwort " + std::to_string(code) + ")" : ""));
  return fail("E-Mail nicht gesendet: " + says + (code ? " (Antwort des Servers " + std::to_string(code) + ")" : ""));
}
}  // namespace mail
