#include "http/render.h"

#include <atomic>

#include <map>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/model.h"
#include "store/store.h"
#include "update/check.h"
#include "http/app.h"
#include "http/embedded.h"
#include "http/guards.h"
#include "http/template.h"
#include "http/form.h"

#ifdef TARVOLIN_RENDER_CHECK
#include <kainjow/mustache.hpp>
namespace mst = kainjow::mustache;
#endif

struct Pages {
  std::string layoutText;
  std::map<std::string, std::string> partialText;  // "_posrow.html" as "posrow" -> its text
  std::map<std::string, std::string> pageText;  // page name -> template text (validated)
  // the same, parsed once
  tpl::Template layout;
  std::map<std::string, tpl::Template, std::less<>> partials;  // "posrow", "chart"
  std::map<std::string, tpl::Template, std::less<>> page;
  // the size of each page's last answer, to make room for the next at once
  mutable std::map<std::string, std::atomic<size_t>, std::less<>> lastSize;
};

namespace {
Result<tpl::Template> parsed(const std::string& name, const std::string& text) {
  auto t = tpl::Template::parse(text);
  if (!t) return fail("Vorlage " + name + ": " + t.error().msg);
  return t;
}

#ifdef TARVOLIN_RENDER_CHECK
// Texts: an empty text counts as false in sections ({{#x}} hides, {{^x}} shows) and renders as
// nothing, as in the frame's message boxes.
mst::data text(const std::string& s) {
  if (s.empty()) return mst::data(mst::data::type::bool_false);
  return mst::data(s);
}

mst::data flag(bool b) { return mst::data(b ? mst::data::type::bool_true : mst::data::type::bool_false); }

mst::data toData(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      mst::data d{mst::data::type::object};
      for (auto& [k, v] : j.items()) d.set(k, toData(v));
      return d;
    }
    case nlohmann::json::value_t::array: {
      mst::data d{mst::data::type::list};
      for (auto& v : j) d.push_back(toData(v));
      return d;
    }
    case nlohmann::json::value_t::string: return text(j.get<std::string>());
    case nlohmann::json::value_t::boolean: return flag(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return mst::data(std::to_string(j.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned: return mst::data(std::to_string(j.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: return mst::data(fmtx::num(j.get<double>()));
    default: return mst::data(mst::data::type::bool_false);
  }
}
#endif

struct NavEntry {
  const char* label;
  const char* link;
  const char* key;
  const char* icon;  // SVG path data
  bool needsData;
};

// Simple line icons (24×24, stroked).
const NavEntry kNav[] = {
    {"Übersicht", "/", "uebersicht", "M3 11l9-7 9 7M5 10v10h5v-6h4v6h5V10", true},
    {"Kunden", "/kunden", "kunden", "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM2 21v-1a6 6 0 0 1 12 0v1M16 3.5a4 4 0 0 1 0 7.5M22 21v-1a6 6 0 0 0-4-5.6", true},
    {"Maschinen", "/maschinen", "maschinen", "M3 17h2a3 3 0 1 0 6 0h4M3 17V9h7l2 4h5l3 2v2h-1M7 20a3 3 0 1 1 0-6M17 20a2 2 0 1 0 0-4 2 2 0 0 0 0 4z", true},
    {"Vermietung/Lohnarbeit", "/vermietungen", "vermietungen", "M4 5h16v15H4zM4 10h16M9 3v4M15 3v4", true},
    {"Rechnungen", "/rechnungen", "rechnungen", "M6 2h9l5 5v15H6zM14 2v6h6M9 13h8M9 17h6", true},
    {"Offerten", "/offerten", "offerten", "M4 4h16v12H8l-4 4zM8 9h8M8 12h5", true},
    {"Arbeitsrapporte", "/rapporte", "rapporte", "M9 4h6v3H9zM6 5h2M16 5h2v16H6V5M9 12l2 2 4-4", true},
    {"QR-Meldungen", "/qr-meldungen", "qr", "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 18h2v2h-2zM14 18h2", true},
    {"Jahresübersicht", "/jahr", "jahr", "M4 20V10M10 20V4M16 20v-7M22 20H2", true},
    {"MWST-Abrechnung", "/mwst", "mwst", "M5 19L19 5M7 9a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM17 19a2 2 0 1 0 0-4 2 2 0 0 0 0 4z", true},
    {"FAT / Agroscope", "/fat", "fat", "M4 4h12l4 4v12H4zM8 10h8M8 14h8M8 18h5", true},
    {"Mitarbeiter", "/mitarbeiter", "mitarbeiter", "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21v-1a8 8 0 0 1 16 0v1", true},
    {"Einstellungen", "/einstellungen", "einstellungen", "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12l2-1-1-3-2 .3-1.5-1.5.3-2-3-1-1 2h-2l-1-2-3 1 .3 2L5.3 7.3l-2-.3-1 3 2 1v2l-2 1 1 3 2-.3 1.5 1.5-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.5-1.5 2 .3 1-3-2-1z", true},
    {"Daten & Sicherung", "/daten", "daten", "M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3zM4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3", false},
    {"Updates", "/updates", "updates", "M12 3v12M7 10l5 5 5-5M4 21h16", false},
    {"Über Tarvolin", "/info", "info", "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 11v6M12 7.5v.5", false},
};
}  // namespace

Result<std::shared_ptr<const Pages>> buildPages() {
  auto p = std::make_shared<Pages>();
  auto layout = embeddedFile("templates/layout.html");
  if (!layout) return fail("Vorlage layout.html fehlt");
  p->layoutText = std::string(*layout);
  auto layoutT = parsed("layout.html", p->layoutText);
  if (!layoutT) return std::unexpected(layoutT.error());
  p->layout = std::move(*layoutT);
  // "_name.html" is the partial {{>name}}; every other template is a page
  for (auto& [path, text] : embeddedFiles()) {
    if (!path.starts_with("templates/") || !path.ends_with(".html")) continue;
    std::string name(path.substr(10, path.size() - 15));
    if (name == "layout") continue;
    std::string t(text);
    auto parsedT = parsed(name + ".html", t);
    if (!parsedT) return std::unexpected(parsedT.error());
    if (name.starts_with("_")) {
      p->partials.emplace(name.substr(1), std::move(*parsedT));
      p->partialText.emplace(name.substr(1), std::move(t));
      continue;
    }
    p->page.emplace(name, std::move(*parsedT));
    p->lastSize.try_emplace(name, 0);
    p->pageText.emplace(name, std::move(t));
  }
  if (!p->partials.contains("posrow")) return fail("Vorlage _posrow.html fehlt");
  return std::shared_ptr<const Pages>(std::move(p));
}

size_t pageCount(const Pages& p) { return p.pageText.size(); }
bool hasPage(const Pages& p, const std::string& name) { return p.pageText.count(name) > 0; }

Result<std::unique_ptr<App>> newApp(std::shared_ptr<Store> store, std::optional<Error> storeErr,
                                    const std::filesystem::path& dir) {
  auto pages = buildPages();
  if (!pages) return std::unexpected(pages.error());
  auto app = std::make_unique<App>();
  app->store = std::move(store);
  app->storeErr = std::move(storeErr);
  app->dir = dir;
  app->pages = std::move(*pages);
  return app;
}

#ifdef TARVOLIN_RENDER_CHECK
namespace {
// The page as kainjow mustache renders it from the same values (test builds compare both).
std::string kainjowPage(const Pages& pages, const std::string& name, const nlohmann::json& root,
                        const nlohmann::json& values) {
  mst::data data = toData(root);
  data.set("V", toData(values));
  for (auto& [partialName, text] : pages.partialText) data.set(partialName, mst::partial([text] { return text; }));
  mst::mustache page(pages.pageText.at(name));
  data.set("Content", page.render(data));
  mst::mustache frame(pages.layoutText);
  return frame.render(data);
}
}  // namespace
#endif

namespace {
void renderPage(App& app, Response& w, const Request& r, const std::string* refused, const std::string& name,
                const std::string& title, const nlohmann::json& values, const std::string& active,
                const tpl::RowLists* lists) {
  using nlohmann::json;
  std::shared_ptr<const Data> d = app.store ? app.store->Get() : nullptr;
  // another site cannot put its text into our message box
  bool foreign = fromOtherSite(r);
  std::string error = refused ? *refused : foreign ? "" : queryValue(r, "fehler");
  if (error.empty() && app.storeErr) error = app.storeErr->msg;
  int newRapports = 0;
  if (d)
    for (auto& rp : d->rapports) newRapports += rp.status.empty() || rp.status == "new" || rp.status == "received";
  std::string updateTo;
  // the updates page shows the offer itself; the frame does not point to the page it is on
  if (auto avail = upd::availableUpdate(); avail && active != "updates") updateTo = avail->version;
  // The test bar shows only while the predecessor still runs the own report servers.
  LocalConfig local = loadLocal(app.dir);
  bool haupt = local.Hauptprogramm || rapportModus(d.get(), local) != "eigen";

  // texts: an empty one counts as false in sections and shows as nothing
  json root{{"Title", title},
            {"Active", active},
            {"Version", kAppVersion},
            {"HasData", d != nullptr},
            {"Flash", foreign || refused ? "" : queryValue(r, "ok")},
            {"Error", error},
            {"NewRapports", std::to_string(newRapports)},
            {"UpdateTo", updateTo},
            {"Haupt", haupt}};
  json nav = json::array();
  for (auto& e : kNav) {
    if (e.needsData && !d) continue;
    if (std::string_view(e.key) == "fat" && (!d || d->fat_catalog.empty())) continue;
    std::string badge;
    if (std::string_view(e.key) == "rapporte" && newRapports > 0) badge = std::to_string(newRapports);
    if (std::string_view(e.key) == "updates" && !updateTo.empty()) badge = "1";
    nav.push_back({{"Label", e.label}, {"Link", e.link}, {"Icon", e.icon}, {"Active", active == e.key}, {"Badge", badge}});
  }
  root["Nav"] = std::move(nav);

  w.status = refused ? 422 : 200;
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");

  std::shared_ptr<const Pages> pages = app.pages;
  auto page = pages ? pages->page.find(name) : decltype(pages->page.end()){};
  if (!pages || page == pages->page.end()) {
    logx::info("Vorlage {}: nicht vorhanden", name);
    return;
  }
  static const json noValues = json::object();
  const json& v = values.is_null() ? noValues : values;
  // the page goes straight into the frame's answer
  auto size = pages->lastSize.find(name);
  w.body.clear();
  if (size != pages->lastSize.end()) w.body.reserve(size->second.load() + size->second.load() / 8 + 4096);
  pages->layout.render(w.body, root, &v, pages->partials, &page->second, lists);
  if (size != pages->lastSize.end()) size->second.store(w.body.size());
#ifdef TARVOLIN_RENDER_CHECK
  // the lists made row by row go to the reference renderer as plain lists
  json all = v;
  if (lists)
    for (auto& [key, list] : *lists) {
      json items = json::array();
      for (size_t i = 0; i < list.count; ++i) {
        json item = json::object();
        list.make(i, item);
        items.push_back(std::move(item));
      }
      std::string_view path = key;
      json* at = path.starts_with("V.") ? (path.remove_prefix(2), &all) : &root;
      for (size_t dot; (dot = path.find('.')) != std::string_view::npos; path.remove_prefix(dot + 1))
        at = &(*at)[std::string(path.substr(0, dot))];
      (*at)[std::string(path)] = std::move(items);
    }
  if (std::string expected = kainjowPage(*pages, name, root, all); expected != w.body) {
    size_t at = 0;
    while (at < expected.size() && at < w.body.size() && expected[at] == w.body[at]) ++at;
    logx::info("Vorlage {}: weicht ab bei Byte {}: «{}» statt «{}»", name, at, w.body.substr(at, 80),
               expected.substr(at, 80));
    std::abort();
  }
#endif
}
}  // namespace

void render(App& app, Response& w, const Request& r, const std::string& name, const std::string& title,
            const nlohmann::json& values, const std::string& active, const tpl::RowLists* lists) {
  renderPage(app, w, r, nullptr, name, title, values, active, lists);
}

void renderRefused(App& app, Response& w, const Request& r, const std::string& error, const std::string& name,
                   const std::string& title, const nlohmann::json& values, const std::string& active,
                   const tpl::RowLists* lists) {
  renderPage(app, w, r, &error, name, title, values, active, lists);
}
