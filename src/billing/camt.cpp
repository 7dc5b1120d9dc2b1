#include "billing/camt.h"

#include "platform/zip_files.h"


#include <charconv>
#include <cmath>
#include <memory>
#include <pugixml.hpp>

#include "platform/secret.h"
#include "store/format.h"

namespace billing {
namespace {
constexpr const char* kNotCamt = "Die Datei ist keine camt.053- oder camt.054-Meldung der Bank.";
// a ZIP may hold a month of daily files; what it unpacks to stays bounded all the same
constexpr size_t kZipTotalLimit = 5 * kCamtLimit;

// Element names without their namespace prefix: banks write both <Ntry> and <camt:Ntry>.
std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  return {};
}

// The element at a path of names below n ("BookgDt/Dt"), or none.
pugi::xml_node at(pugi::xml_node n, std::string_view path) {
  while (n && !path.empty()) {
    auto slash = path.find('/');
    n = child(n, path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return n;
}

template <class F>
void eachChild(const pugi::xml_node& n, std::string_view name, F&& f) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == name) f(c);
}

std::string textAt(const pugi::xml_node& n, std::string_view path) {
  return fmtx::trimText(at(n, path).child_value());
}

// An amount as the messages write it ("1234.5"): positive, at most two decimals taken.
bool readAmount(const pugi::xml_node& amt, double& out) {
  std::string s = fmtx::trimText(amt.child_value());
  if (s.empty() || s.size() > 30) return false;
  for (char c : s)
    if ((c < '0' || c > '9') && c != '.') return false;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v) || v <= 0 || v > 1e12) return false;
  out = fmtx::roundCents(v);
  return true;
}

std::string compact(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  return fmtx::upperASCII(s);
}

void appendText(std::string& text, const std::string& more) {
  if (more.empty()) return;
  if (!text.empty()) text += ' ';
  text += more;
}

// "BOOK" as version 04 writes it (<Sts>BOOK</Sts>) and as version 08 does (<Sts><Cd>BOOK</Cd></Sts>).
std::string statusOf(const pugi::xml_node& entry) {
  auto sts = child(entry, "Sts");
  return textAt(sts, child(sts, "Cd") ? "Cd" : "");
}

// The credits of one entry: its transactions, or the entry itself when it lists none. `place`
// names the entry within its message, for credits the bank gave no reference of its own.
void readEntry(const pugi::xml_node& entry, const std::string& place, std::vector<BankCredit>& out) {
  if (textAt(entry, "CdtDbtInd") != "CRDT") return;
  if (textAt(entry, "RvslInd") == "true") return;
  if (std::string st = statusOf(entry); !st.empty() && st != "BOOK") return;
  BankCredit base;
  for (auto path : {"BookgDt/Dt", "BookgDt/DtTm", "ValDt/Dt", "ValDt/DtTm"})
    if (base.date.empty()) base.date = textAt(entry, path).substr(0, 10);
  auto amt = child(entry, "Amt");
  double entryAmount = 0;
  bool entryAmountOK = readAmount(amt, entryAmount);
  base.currency = fmtx::trimText(amt.attribute("Ccy").value());
  std::string entryRef = textAt(entry, "AcctSvcrRef");
  if (entryRef.empty()) entryRef = textAt(entry, "NtryRef");
  if (entryRef.empty()) entryRef = place;

  std::vector<pugi::xml_node> txs;
  eachChild(entry, "NtryDtls", [&](const pugi::xml_node& details) {
    eachChild(details, "TxDtls", [&](const pugi::xml_node& tx) { txs.push_back(tx); });
  });
  if (txs.empty()) {
    if (!entryAmountOK) return;
    BankCredit c = base;
    c.amount = entryAmount;
    c.entryRef = entryRef;
    c.text = textAt(entry, "AddtlNtryInf");
    out.push_back(std::move(c));
    return;
  }
  for (size_t i = 0; i < txs.size(); ++i) {
    const auto& tx = txs[i];
    if (std::string ind = textAt(tx, "CdtDbtInd"); !ind.empty() && ind != "CRDT") continue;
    BankCredit c = base;
    pugi::xml_node txAmt = child(tx, "Amt");
    if (!txAmt) txAmt = at(tx, "AmtDtls/TxAmt/Amt");
    if (!txAmt) txAmt = at(tx, "AmtDtls/InstdAmt/Amt");
    if (txAmt) {
      if (!readAmount(txAmt, c.amount)) continue;
      if (std::string ccy = fmtx::trimText(txAmt.attribute("Ccy").value()); !ccy.empty()) c.currency = ccy;
    } else if (txs.size() == 1 && entryAmountOK) {
      c.amount = entryAmount;
    } else {
      continue;
    }
    c.entryRef = textAt(tx, "Refs/AcctSvcrRef");
    if (c.entryRef.empty()) c.entryRef = txs.size() == 1 ? entryRef : entryRef + "/" + std::to_string(i + 1);
    auto rmt = child(tx, "RmtInf");
    eachChild(rmt, "Strd", [&](const pugi::xml_node& strd) {
      if (c.reference.empty()) c.reference = compact(textAt(strd, "CdtrRefInf/Ref"));
      eachChild(strd, "AddtlRmtInf", [&](const pugi::xml_node& n) { appendText(c.text, textAt(n, "")); });
    });
    eachChild(rmt, "Ustrd", [&](const pugi::xml_node& n) { appendText(c.text, textAt(n, "")); });
    if (c.text.empty()) c.text = textAt(tx, "AddtlTxInf");
    out.push_back(std::move(c));
  }
}

// "urn:iso:std:iso:20022:tech:xsd:camt.054.001.08" -> 8 for a booking message, else 0.
int versionOf(std::string_view ns) {
  constexpr std::string_view base = "urn:iso:std:iso:20022:tech:xsd:camt.05";
  if (!ns.starts_with(base) || ns.size() != base.size() + 8) return 0;
  ns.remove_prefix(base.size());
  if ((ns[0] != '3' && ns[0] != '4') || ns.substr(1, 5) != ".001.") return 0;
  int v = 0;
  std::from_chars(ns.data() + 6, ns.data() + 8, v);
  return v;
}

// One message; its size was checked by the caller.
Status readMessage(std::string_view bytes, std::vector<BankCredit>& out) {
  pugi::xml_document doc;
  // no DOCTYPE is read, so no entity of the file is ever expanded or fetched
  auto parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) return fail(kNotCamt);
  pugi::xml_node root = doc.document_element();
  if (localName(root) != "Document") return fail(kNotCamt);
  std::string_view name = root.name();
  std::string nsAttr = "xmlns";
  if (auto colon = name.find(':'); colon != std::string_view::npos) nsAttr += ":" + std::string(name.substr(0, colon));
  std::string_view ns = root.attribute(nsAttr.c_str()).value();
  pugi::xml_node msg = child(root, "BkToCstmrDbtCdtNtfctn");
  std::string_view part = "Ntfctn";
  if (!msg) {
    msg = child(root, "BkToCstmrStmt");
    part = "Stmt";
  }
  if (!msg) return fail(kNotCamt);
  int version = versionOf(ns);
  if (version == 0 && !ns.empty() && ns.find("camt.05") == std::string_view::npos) return fail(kNotCamt);
  if (version < 4 || version > 8)
    return fail("Diese Version der camt-Meldung wird nicht unterstützt" +
                (ns.empty() ? std::string() : " (" + std::string(ns.substr(ns.rfind(':') + 1)) + ")") +
                ". Bitte bei der Bank die Version 04 oder 08 wählen.");
  // without a reference of the bank a credit is known by its place in the message, which the
  // same file read again gives again
  std::string msgId = textAt(msg, "GrpHdr/MsgId");
  // the message's identification is required; without it, one made from its text
  if (msgId.empty()) msgId = secret::sha256Hex(bytes);
  size_t reports = 0;
  eachChild(msg, part, [&](const pugi::xml_node& report) {
    size_t entries = 0;
    ++reports;
    eachChild(report, "Ntry", [&](const pugi::xml_node& entry) {
      std::string place = msgId + "#" + std::to_string(reports) + "." + std::to_string(++entries);
      readEntry(entry, place, out);
    });
  });
  return {};
}

Status readZip(std::string_view bytes, std::vector<BankCredit>& out) {
  auto xml = [](const std::string& name) { return fmtx::lowerText(name).ends_with(".xml"); };
  auto files = zipx::read(bytes, xml, kCamtLimit, kZipTotalLimit);
  if (!files) return std::unexpected(files.error());
  for (auto& f : *files)
    if (auto st = readMessage(f.content, out); !st) return fail("«" + f.name + "»: " + st.error().text());
  if (files->empty()) return fail("Die ZIP-Datei enthält keine camt-Datei (.xml).");
  return {};
}
}  // namespace

Result<std::vector<BankCredit>> readCamt(std::string_view bytes) {
  if (bytes.empty()) return fail("Die Datei ist leer.");
  if (bytes.size() > kCamtLimit) return fail("Die Datei ist zu gross (höchstens 20 MB).");
  std::vector<BankCredit> out;
  Status st = zipx::isZip(bytes) ? readZip(bytes, out) : readMessage(bytes, out);
  if (!st) return std::unexpected(st.error());
  return out;
}
}  // namespace billing
