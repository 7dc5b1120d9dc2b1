#include "support/bill_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "documents/qrbill_draw.h"

namespace bill_check {
namespace {
std::string run(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (code) *code = rc;
  return out;
}

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// ISO 13616 check of an IBAN.
bool ibanOK(const std::string& iban) {
  if (iban.size() < 5) return false;
  std::string moved = iban.substr(4) + iban.substr(0, 4);
  int r = 0;
  for (char c : moved) {
    if (std::isdigit(static_cast<unsigned char>(c))) r = (r * 10 + (c - '0')) % 97;
    else if (c >= 'A' && c <= 'Z') r = (r * 100 + (c - 'A' + 10)) % 97;
    else return false;
  }
  return r == 1;
}
}  // namespace

std::vector<std::string> lines(const std::string& payload) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto nl = payload.find('\n', start);
    out.push_back(payload.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

std::string line(const std::string& payload, size_t n) {
  auto l = lines(payload);
  return n < l.size() ? l[n] : "";
}

std::vector<std::string> decode(const std::string& pdfBytes, const std::filesystem::path& workDir) {
  std::filesystem::create_directories(workDir);
  auto pdf = workDir / "bill.pdf";
  std::ofstream(pdf, std::ios::binary) << pdfBytes;
  for (auto& e : std::filesystem::directory_iterator(workDir))
    if (e.path().extension() == ".png") std::filesystem::remove(e.path());
  run("pdftoppm -r 300 -png '" + pdf.string() + "' '" + (workDir / "page").string() + "'");
  std::vector<std::filesystem::path> pages;
  for (auto& e : std::filesystem::directory_iterator(workDir))
    if (e.path().extension() == ".png") pages.push_back(e.path());
  std::sort(pages.begin(), pages.end());
  std::vector<std::string> out;
  for (auto& page : pages) {
    std::string text = run("ZXingReader -bytes -format QRCode '" + page.string() + "'");
    if (text.starts_with("SPC\n")) out.push_back(text);
  }
  return out;
}

std::vector<std::string> ruleErrors(const std::string& payload) {
  std::vector<std::string> errors;
  auto l = lines(payload);
  // 31 lines, or 32 with the billing information after the trailer
  if (l.size() != 31 && l.size() != 32) return {"31 or 32 lines expected, found " + std::to_string(l.size())};
  auto want = [&](bool ok, const std::string& what) {
    if (!ok) errors.push_back(what);
  };
  want(l[0] == "SPC" && l[1] == "0200" && l[2] == "1", "header SPC / 0200 / 1");
  const std::string& iban = l[3];
  want(iban.size() == 21 && (iban.starts_with("CH") || iban.starts_with("LI")) && ibanOK(iban), "IBAN of CH or LI");
  std::regex country("[A-Z]{2}");
  auto structured = [&](size_t at, const std::string& who) {
    want(l[at] == "S", who + ": address type S");
    want(!l[at + 1].empty() && codePoints(l[at + 1]) <= 70, who + ": name given, at most 70");
    want(codePoints(l[at + 2]) <= 70, who + ": street at most 70");
    want(codePoints(l[at + 3]) <= 16, who + ": building number at most 16");
    want(!l[at + 4].empty() && codePoints(l[at + 4]) <= 16, who + ": postal code given, at most 16");
    want(!l[at + 5].empty() && codePoints(l[at + 5]) <= 35, who + ": town given, at most 35");
    want(std::regex_match(l[at + 6], country), who + ": two-letter country code");
  };
  structured(4, "creditor");
  for (size_t i = 11; i < 18; ++i) want(l[i].empty(), "ultimate creditor empty");
  if (!l[18].empty()) {
    std::regex amount("[0-9]{1,9}\\.[0-9]{2}");
    want(std::regex_match(l[18], amount) && std::stod(l[18]) >= 0.01, "amount 0.01 to 999999999.99 with two decimals");
  }
  want(l[19] == "CHF" || l[19] == "EUR", "currency CHF or EUR");
  bool anyDebtor = false;
  for (size_t i = 20; i < 27; ++i) anyDebtor = anyDebtor || !l[i].empty();
  if (anyDebtor) structured(20, "debtor");
  int iid = iban.size() >= 9 ? std::atoi(iban.substr(4, 5).c_str()) : 0;
  bool qrIban = iid >= 30000 && iid <= 31999;
  if (qrIban) want(l[27] == "QRR" && std::regex_match(l[28], std::regex("[0-9]{27}")), "QR-IBAN with a QRR reference");
  else want(l[27] == "SCOR" || l[27] == "NON", "ordinary IBAN with SCOR or NON");
  if (l[27] == "SCOR") want(std::regex_match(l[28], std::regex("RF[0-9]{2}[A-Z0-9]{1,21}")), "creditor reference RF…, at most 25");
  if (l[27] == "NON") want(l[28].empty(), "no reference with NON");
  want(codePoints(l[29]) <= 140, "message at most 140");
  want(l[30] == "EPD", "trailer EPD");
  if (l.size() == 32) {
    // Swico S1: "//S1" and tags in rising order, "/" and "\\" inside values escaped
    std::regex s1(R"(//S1(/(10|11|20|30|31|32|33|40)/([^/\\]|\\[/\\])*)+)");
    want(std::regex_match(l[31], s1), "billing information in Swico syntax S1");
    want(codePoints(l[29]) + codePoints(l[31]) <= 140, "message and billing information together at most 140");
  }
  auto modules = documents::qrModules(payload);
  want(modules && modules->size() <= 17 + 4 * 25, "QR code version at most 25");
  return errors;
}

std::string independentCheck(const std::vector<std::string>& payloads, const std::filesystem::path& workDir) {
  std::filesystem::create_directories(workDir);
  std::string files;
  for (size_t i = 0; i < payloads.size(); ++i) {
    auto f = workDir / ("payload-" + std::to_string(i) + ".txt");
    std::ofstream(f, std::ios::binary) << payloads[i];
    files += " '" + f.string() + "'";
  }
  std::filesystem::path script = std::filesystem::path(TARVOLIN_FIXTURES) / ".." / "e2e" / "tools" / "check-bills.mjs";
  int code = 0;
  std::string out = run("node '" + script.string() + "'" + files, &code);
  return code == 0 ? "" : out;
}
}  // namespace bill_check
