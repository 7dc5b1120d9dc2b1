/*
 * Shows the usage reports fetched from the QR server and marks them as dismissed or new again in
 * the local store. The page fetches the list on each view and leaves it in app.qrCache, where
 * cachedSubmission looks first when a single report is wanted by id. What has become of a report
 * is not in the fetched list but worked out against the local data, so dismissing and undoing
 * change only the store.
 */
#include "pages/qr_reports.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/clock.h"
#include "reports/prefill.h"
#include "reports/qr_reports.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/store.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;

// Looks in the cached list first and fetches only on a miss. An id that is in neither costs a
// fetch on each call and ends in the error at the bottom.
Result<reports::Submission> cachedSubmission(App& app, const std::string& id) {
  // Returns a copy, so the result stays valid when the cache is replaced. A list that isn't an
  // array counts as holding nothing.
  auto find = [&](const json& list) -> std::optional<reports::Submission> {
    if (list.is_array())
      for (auto& o : list) {
        reports::Submission s = reports::submissionOf(o);
        if (s.ID == id) return s;
      }
    return std::nullopt;
  };
  if (auto cache = app.qrCache.load())
    if (auto s = find(*cache)) return *s;
  auto d = app.store->Get();
  auto list = reports::qrSubmissions(app.dir, d.get());
  if (!list) return std::unexpected(list.error());
  // The list is shared as const and replaced whole, never changed in place, so a request still
  // reading the old one keeps it. It is stored before the search, so it serves later calls even if
  // this id is missing.
  auto fresh = std::make_shared<const json>(std::move(*list));
  app.qrCache.store(fresh);
  if (auto s = find(*fresh)) return *s;
  return fail("Diese Meldung wurde auf dem QR-Server nicht gefunden.");
}

namespace {
void qrReports(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::string show = queryValue(r, "show");
  bool all = show == "all";
  json v{{"Configured", !qrModus(d.get(), loadLocal(app.dir)).empty()}, {"Show", show}, {"All", all}};
  // Without a configured mode nothing is fetched, and the page gets only the first three values.
  if (v["Configured"].get<bool>()) {
    auto list = reports::qrSubmissions(app.dir, d.get());
    if (!list) {
      // A failed fetch is shown on the page itself and leaves the cached list as it was.
      v["FetchError"] = list.error().msg;
    } else {
      auto fresh = std::make_shared<const json>(std::move(*list));
      app.qrCache.store(fresh);
      // Keeps the raw time of submission beside the finished row, because the row holds it only in
      // the form made for display.
      struct Row {
        std::string at;
        json v;
      };
      std::vector<Row> rows;
      int64_t count = 0;
      auto df = fmtx::dateFormat(d->Setting("date_format"));
      if (fresh->is_array())
        for (auto& o : *fresh) {
          // Counted before the filter, so reports already dealt with are included even when they
          // aren't shown.
          ++count;
          reports::Submission s = reports::submissionOf(o);
          auto [state, rental] = reports::reportState(*d, s);
          // An empty state means new; the normal view skips all others.
          if (!all && !state.empty()) continue;
          const Machine* m = reports::machineForSubmission(*d, s);
          // The machine found in the local data comes first, then the name sent with the report,
          // then "?".
          std::string machine = m ? m->name : !s.MachineName.empty() ? s.MachineName : "?";
          // A state outside this list sets only Other, so the row still shows that the report is
          // no longer new.
          bool known = state.empty() || state == "taken" || state == "dismissed" || state == "server";
          rows.push_back({s.SubmittedAt,
                          {{"ID", s.ID},
                           {"IDq", fmtx::urlq(s.ID)},
                           {"Eingang", reports::Eingang(s)},
                           {"Machine", machine},
                           {"Date", fmtx::date(s.UsageDate, df)},
                           {"Qty", fmtx::num(s.Quantity)},
                           {"Unit", s.Unit},
                           {"Operator", s.OperatorName},
                           {"Company", s.Company},
                           {"Note", s.Note},
                           {"New", state.empty()},
                           {"Taken", state == "taken"},
                           {"Dismissed", state == "dismissed"},
                           {"Server", state == "server"},
                           {"Other", !known},
                           {"RentalID", rental},
                           {"HasRental", rental != 0}}});
        }
      // Largest SubmittedAt first, compared as text; equal times keep the order of the fetched
      // list.
      std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.at > b.at; });
      json list2 = json::array();
      for (auto& row : rows) list2.push_back(std::move(row.v));
      v["Rows"] = list2;
      v["HasRows"] = !list2.empty();
      v["Fetched"] = clk::formatLocal(clk::now(), "%H:%M");
      v["Count"] = count;
      // With 5 reports, all dealt with, this gives "Keine neuen Meldungen (5 erledigte unter «Alle
      // anzeigen»)." The number fits only when no row is shown, since only then is everything
      // counted already dealt with.
      std::string empty = "Keine ";
      if (!all) empty += "neuen ";
      empty += "Meldungen";
      if (!all && count != 0) empty += " (" + std::to_string(count) + " erledigte unter «Alle anzeigen»)";
      v["EmptyText"] = empty + ".";
    }
  }
  render(app, w, r, "qrmeldungen", "QR-Meldungen", v, "qr");
}

void qrDismiss(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string id = f.get("id");
  // The mark is set in the local data alone; the server is not told, as the message says.
  auto st = app.store->Update([&](Data& d) { return dismissReport(d, id); });
  if (!st) {
    fail(w, r, "/qr-meldungen", st.error());
    return;
  }
  back(w, r, "/qr-meldungen", "Meldung verworfen (nur in Tarvolin 3 vermerkt).");
}

void qrUndo(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string id = f.get("id");
  auto st = app.store->Update([&](Data& d) { return resetReport(d, id); });
  if (!st) {
    fail(w, r, "/qr-meldungen?show=all", st.error());
    return;
  }
  // Returns to the full view, where reports already dealt with are listed, unlike in the normal
  // view.
  back(w, r, "/qr-meldungen?show=all", "Meldung wieder als neu markiert.");
}
}  // namespace

// Viewing is a GET although it refreshes the cache; the two routes that change the store are POST
// with Guard::Post.
void qrReportArea(Router& rt) {
  rt.menu(80, "QR-Meldungen", "/qr-meldungen", "qr",
          "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 18h2v2h-2zM14 18h2");
  rt.add("GET", "/qr-meldungen", Guard::NeedData, qrReports);
  rt.add("POST", "/qr-meldungen/verwerfen", Guard::Post, qrDismiss);
  rt.add("POST", "/qr-meldungen/zuruecksetzen", Guard::Post, qrUndo);
}
}  // namespace pages
