// Mail through a real SMTP server on the loopback address: the message as a mail program reads it,
// STARTTLS with login, and each way it can fail with its German message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/mail.h"
#include "support/smtp_server.h"

namespace {
using testing_support::SmtpServer;

// The test server's certificate is trusted for the test's mails, as the system's are otherwise.
struct TrustServer {
  // The setting is an environment variable of the whole process, so one of these should live at a
  // time. The destructor removes the variable and does not bring back an earlier value.
  explicit TrustServer(const SmtpServer& s) { setenv("TARVOLIN3_MAIL_CA", s.certificate().c_str(), 1); }
  ~TrustServer() { unsetenv("TARVOLIN3_MAIL_CA"); }
};

// Made of what is hard to encode: a comma and umlauts in the sender's name, a UTF-8 subject too
// long for one header line, a file name with an umlaut and an attachment that is not text.
mail::Message invoiceMessage() {
  mail::Message m;
  m.fromAddress = "hof@sonnegg.ch";
  m.fromName = "Hof Sonnegg, Müller & Söhne";
  m.to = {"anna@kuehn.ch", "buchhaltung@kuehn.ch"};
  m.bcc = {"hof@sonnegg.ch"};
  m.subject = "Facture 2026-0007 de Hof Sonnegg – réglée à 30 jours, merci beaucoup pour votre mandat";
  m.text = "Bonjour\n\nVous trouverez en annexe la facture.\n\nMeilleures salutations";
  // The length is given by hand and has to match the literal: 9 bytes up to the first line break,
  // 2 binary ones, 7 for " binary" and 2 for the line end make 20.
  m.attachments.push_back({"Facture_2026-0007_Kühn.pdf", "application/pdf", std::string("%PDF-1.4\n\x01\xff binary\r\n", 20)});
  return m;
}

TEST(Mail, ReachesTheServerAsProperMime) {
  SmtpServer server;
  // Stops here if the server did not come up, instead of failing later with a misleading mail
  // error.
  ASSERT_GT(server.port(), 0);
  TrustServer trust(server);
  mail::Server s{"127.0.0.1", server.port(), "starttls", "hof", "geheim"};
  ASSERT_TRUE(mail::send(s, invoiceMessage()));
  // Messages are counted from 1, and null means that none arrived.
  auto got = server.message(1);
  ASSERT_FALSE(got.is_null());
  EXPECT_EQ(got["defects"], nlohmann::json::array());
  EXPECT_EQ(got["from"], "\"Hof Sonnegg, Müller & Söhne\" <hof@sonnegg.ch>");
  EXPECT_EQ(got["to"], "anna@kuehn.ch, buchhaltung@kuehn.ch");
  EXPECT_EQ(got["subject"], invoiceMessage().subject) << "a long UTF-8 subject comes back whole";
  EXPECT_EQ(got["type"], "multipart/mixed");
  EXPECT_EQ(got["text"], invoiceMessage().text);
  ASSERT_EQ(got["attachments"].size(), 1u);
  EXPECT_EQ(got["attachments"][0]["name"], "Facture_2026-0007_Kühn.pdf");
  EXPECT_EQ(got["attachments"][0]["type"], "application/pdf");
  // The server stores the attachment in a file. Comparing its bytes shows that the 0xff and the
  // CRLF came through unchanged.
  EXPECT_EQ(testing_support::readAll(got["attachments"][0]["file"].get<std::string>()), invoiceMessage().attachments[0].bytes);
  // the copy goes to the sender without standing in the message
  EXPECT_EQ(got["rcpt"], (nlohmann::json{"anna@kuehn.ch", "buchhaltung@kuehn.ch", "hof@sonnegg.ch"}));
}

TEST(Mail, EachFailureSaysWhatWentWrong) {
  SmtpServer server;
  ASSERT_GT(server.port(), 0);
  // The first four cases each break one thing in a setup that otherwise works: the password, the
  // trust in the certificate, the recipient, the port. The last asks for an unencrypted connection
  // to a host that is not this computer.
  struct Case {
    mail::Server server;
    bool trust;
    std::string to, says;
  } cases[] = {
      {{"127.0.0.1", server.port(), "starttls", "hof", "falsch"}, true, "anna@kuehn.ch", "Anmeldung abgelehnt: Benutzer oder Passwort falsch"},
      {{"127.0.0.1", server.port(), "starttls", "hof", "geheim"}, false, "anna@kuehn.ch", "Zertifikat ungültig"},
      {{"127.0.0.1", server.port(), "starttls", "hof", "geheim"}, true, "abgelehnt@kuehn.ch", "Empfänger abgelehnt"},
      {{"127.0.0.1", 9, "starttls", "hof", "geheim"}, true, "anna@kuehn.ch", "Server nicht erreichbar"},
      {{"smtp.example.ch", 587, "none", "hof", "geheim"}, true, "anna@kuehn.ch", "nur an einen Mail-Server auf diesem Computer"},
  };
  for (auto& c : cases) {
    // Lives for one round of the loop, so the trust of one case is gone before the next. The
    // certificate case depends on that.
    std::unique_ptr<TrustServer> trust;
    if (c.trust) trust = std::make_unique<TrustServer>(server);
    auto m = invoiceMessage();
    // A single recipient and no copy, so a refusal can only concern the address of the case.
    m.to = {c.to};
    m.bcc.clear();
    auto st = mail::send(c.server, m);
    ASSERT_FALSE(st) << c.says;
    EXPECT_NE(st.error().msg.find(c.says), std::string::npos) << st.error().msg;
  }
  // Checked after all cases, so it also shows that the refused recipient's mail was not delivered
  // in part.
  EXPECT_EQ(server.count(), 0) << "nothing went out";
}

TEST(Mail, AddressLists) {
  // Comma and semicolon both separate, blanks are trimmed, and the empty piece after the last
  // semicolon is dropped.
  auto list = mail::addressList(" anna@kuehn.ch, buchhaltung@kuehn.ch; ");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"anna@kuehn.ch", "buchhaltung@kuehn.ch"}));
  // Among the refused: an empty list, a domain without a dot, and an address with a line break,
  // which would otherwise start a header line of its own in the mail.
  for (const char* bad : {"", "anna", "anna@kuehn", "anna@@kuehn.ch", "anna kühn@x.ch", "a@b.ch\r\nBcc: c@d.ch"}) {
    auto r = mail::addressList(bad);
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_TRUE(mail::loopbackHost("127.0.0.1"));
  EXPECT_TRUE(mail::loopbackHost("localhost"));
  // Starts like a loopback address but is an ordinary host name, so comparing the beginning is not
  // enough.
  EXPECT_FALSE(mail::loopbackHost("127.example.ch"));
}
}  // namespace
