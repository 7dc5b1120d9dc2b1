#include "pages/machine_qr.h"

#include "cloud/sync.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "documents/doc_model.h"
#include "documents/docx.h"
#include "documents/qr_svg.h"
#include "platform/secret.h"
#include "billing/records.h"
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

std::string machineQRURL(App& app, const Data& d, const Machine* m) {
  if (!m || m->qr_token.empty()) return {};
  std::string base = d.Setting("qr_server_url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty()) {
    std::string pattern = d.Setting("qr_link_pattern");
    if (pattern.empty()) pattern = "{server}/m/{token}";
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
      if (pattern.compare(i, 8, "{server}") == 0) {
        out += base;
        i += 8;
      } else if (pattern.compare(i, 7, "{token}") == 0) {
        out += m->qr_token;
        i += 7;
      } else {
        out += pattern[i++];
      }
    }
    return out;
  }
  if (qrModus(&d, loadLocal(app.dir)) == "cloud") return cloudURL() + "/m/" + m->qr_token;
  return {};
}

namespace {
void qrPage(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Machine* m = d->Machine(parseID(queryValue(r, "id")));
  if (!m) {
    w.text(404, "404 page not found");
    return;
  }
  std::string server = d->Setting("qr_server_url");
  if (server.empty() && qrModus(d.get(), loadLocal(app.dir)) == "cloud") server = "cloud";
  json v{{"M", {{"ID", m->id}, {"Name", m->name}, {"Token", m->qr_token}}},
         {"URL", machineQRURL(app, *d, m)},
         {"Server", server},
         {"OwnServer", !server.empty() && server != "cloud"},
         {"Cloud", server == "cloud"},
         {"Problem", server == "cloud" ? cloud::qrProblem() : ""}};
  render(app, w, r, "maschine_qr", "QR-Code " + m->name, v, "maschinen");
}

void qrCreate(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  std::string target = "/maschinen/qr?id=" + std::to_string(id);
  auto st = app.store->Update([&](Data& d) { return billing::createMachineToken(d, id); });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  if (app.scheduleSync) app.scheduleSync();
  back(w, r, target, "QR-Kennung erstellt. Der QR-Code ist in wenigen Sekunden aktiv.");
}

void qrSvgHandler(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Machine* m = d->Machine(parseID(queryValue(r, "id")));
  std::string url = machineQRURL(app, *d, m);
  if (url.empty()) {
    w.text(404, "404 page not found");
    return;
  }
  auto svg = documents::qrSVG(url);
  if (!svg) {
    w.text(httpStatus(svg.error(), 500), svg.error().msg);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "image/svg+xml");
  if (queryValue(r, "dl") == "1") {
    std::string name = documents::pdfFileName(m->name, "", "");
    while (!name.empty() && name.front() == '_') name.erase(0, 1);
    while (!name.empty() && name.back() == '_') name.pop_back();
    w.setHeader("Content-Disposition", documents::attachmentDisposition("QR_" + name + ".svg"));
  }
  w.body = std::move(*svg);
}

void labels(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::vector<std::pair<std::string, const Machine*>> list;
  for (auto& m : d->machines)
    if (m.active && !machineQRURL(app, *d, &m).empty()) list.emplace_back(fmtx::lowerText(m.name), &m);
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first < b.first; });
  json rows = json::array();
  for (auto& [key, m] : list) rows.push_back({{"ID", m->id}, {"Name", m->name}});
  render(app, w, r, "qr_aufkleber", "QR-Aufkleber", json{{"List", rows}}, "maschinen");
}
}  // namespace

void machineQRArea(Router& rt) {
  rt.add("GET", "/maschinen/qr", Guard::NeedData, qrPage);
  rt.add("POST", "/maschinen/qr", Guard::Post, qrCreate);
  rt.add("GET", "/maschinen/qr.svg", Guard::NeedData, qrSvgHandler);
  rt.add("GET", "/maschinen/qr-aufkleber", Guard::NeedData, labels);
}
}  // namespace pages
