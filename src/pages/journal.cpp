/*
 * Shows the journal of recorded entries as a page and exports it as CSV. Both handlers read the
 * journal text, parse it into entries and pass them through the same filter, so an export with the
 * page's query contains the entries the page shows. The page also reports whether the journal is
 * intact, judged on the whole journal and not on the filtered part.
 */
#include "pages/journal.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "billing/accounting_export.h"
#include "store/format.h"
#include "store/journal.h"
#include "store/store.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "http/template.h"

namespace pages {
namespace {
using nlohmann::json;

// "1'234": the count grouped as amounts are, without the Rappen.
std::string countText(size_t n) {
  // Cuts the last three characters, the point and two decimals: 1234 becomes "1'234.00" and then
  // "1'234".
  std::string text = fmtx::chf(static_cast<double>(n));
  return text.substr(0, text.size() - 3);
}

// The entries the query asks for: of a year ("jahr") and an invoice number ("rechnung").
std::vector<journal::Entry> chosen(const std::vector<journal::Entry>& all, const Request& r) {
  // An empty value means no filter, and with both given an entry must meet both. The year is
  // compared as the start of the timestamp, the number must match exactly.
  std::string year = queryValue(r, "jahr"), number = fmtx::trimText(queryValue(r, "rechnung"));
  std::vector<journal::Entry> out;
  for (auto& e : all) {
    if (!year.empty() && !e.at.starts_with(year)) continue;
    if (!number.empty() && e.e.number != number) continue;
    out.push_back(e);
  }
  return out;
}

void journalPage(App& app, const Request& r, Response& w) {
  auto text = app.store->ReadJournal();
  if (!text) return fail(w, r, "/", text.error());
  journal::Check check = app.store->CheckJournal();
  const std::vector<journal::Entry> all = journal::entries(*text);
  // Shared with the row function below, which fetches entries by index and so needs the list to
  // stay alive as long as it does.
  auto shown = std::make_shared<std::vector<journal::Entry>>(chosen(all, r));
  std::reverse(shown->begin(), shown->end());  // the newest first
  auto df = fmtx::dateFormat(app.store->Get()->Setting("date_format"));
  tpl::RowList rows{shown->size(), [shown, df](size_t i, json& row) {
                      const journal::Entry& e = (*shown)[i];
                      row["Seq"] = e.seq;
                      row["At"] = fmtx::datetime(e.at, df);
                      row["What"] = e.e.what;
                      row["Number"] = e.e.number;
                      row["Before"] = e.e.before;
                      row["After"] = e.e.after;
                      row["Text"] = e.e.text;
                      // Only the first 12 characters, to keep the column short; a shorter or empty
                      // value is shown whole.
                      row["Doc"] = e.e.doc.substr(0, 12);
                    }};
  // Collected from all entries, not the filtered ones, so that the other years remain on offer
  // after one is chosen.
  std::set<std::string> yearSet;
  for (auto& e : all)
    if (e.at.size() >= 4) yearSet.insert(e.at.substr(0, 4));
  json years = json::array();
  std::string year = queryValue(r, "jahr");
  // Walks the sorted set backwards to put the latest year first.
  for (auto it = yearSet.rbegin(); it != yearSet.rend(); ++it) years.push_back({{"Year", *it}, {"Selected", *it == year}});
  std::string state = check.intact ? "Journal lückenlos (" + countText(check.count) + " Einträge)"
                                   : "Journal verändert: " + check.why;
  // Query repeats the current filter under the names chosen() reads, ready for the export address.
  json v{{"State", state},
         {"Intact", check.intact},
         {"Years", years},
         {"Number", queryValue(r, "rechnung")},
         {"Query", "jahr=" + fmtx::urlq(year) + "&rechnung=" + fmtx::urlq(queryValue(r, "rechnung"))},
         {"HasRows", !shown->empty()}};
  tpl::RowLists lists{{"V.Rows", std::move(rows)}};
  render(app, w, r, "journal", "Journal", v, "journal", &lists);
}

void journalExport(App& app, const Request& r, Response& w) {
  auto text = app.store->ReadJournal();
  // Checked before any header is set, so a failed read leads back to the page instead of producing
  // a broken download.
  if (!text) return fail(w, r, "/journal", text.error());
  w.status = 200;
  w.setHeader("Content-Type", "text/csv; charset=utf-8");
  std::string year = queryValue(r, "jahr");
  // The year comes from the address, so it is escaped before it enters the quoted file name. With
  // 2025 the file is "Journal_2025.csv", without a year "Journal.csv".
  w.setHeader("Content-Disposition", "attachment; filename=\"Journal" + (year.empty() ? "" : "_" + fmtx::urlq(year)) + ".csv\"");
  // Entries keep the journal's own order here, while the page reverses them.
  w.body = billing::journalCsv(chosen(journal::entries(*text), r));
}
}  // namespace

// Both routes only read; the journal can't be changed from these pages.
void journalArea(Router& rt) {
  rt.menu(95, "Journal", "/journal", "journal", "M5 3h11l3 3v15H5zM8 8h8M8 12h8M8 16h5");
  rt.add("GET", "/journal", Guard::NeedData, journalPage);
  rt.add("GET", "/journal/export.csv", Guard::NeedData, journalExport);
}
}  // namespace pages
