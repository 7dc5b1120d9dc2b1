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
#include "http/router.h"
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
  std::string updateTo;
  // the updates page shows the offer itself; the frame does not point to the page it is on
  if (auto avail = update::availableUpdate(); avail && active != "updates") updateTo = avail->version;
  // The test bar shows only while the predecessor still runs the own report servers.
  LocalConfig local = loadLocal(app.dir);
  bool haupt = local.MainProgram || rapportModus(d.get(), local) != "eigen";

  // texts: an empty one counts as false in sections and shows as nothing
  json root{{"Title", title},
            {"Active", active},
            {"Version", kAppVersion},
            {"HasData", d != nullptr},
            {"Flash", foreign || refused ? "" : queryValue(r, "ok")},
            {"Error", error},
            {"UpdateTo", updateTo},
            {"Haupt", haupt}};
  json nav = json::array();
  if (app.router)
    for (auto& e : app.router->menu()) {
      if (e.needsData && !d) continue;
      if (e.shown && (!d || !e.shown(*d))) continue;
      std::string badge = e.badge ? e.badge(d.get(), active) : std::string();
      nav.push_back({{"Label", e.label}, {"Link", e.link}, {"Icon", e.icon}, {"Active", active == e.key}, {"Badge", badge}});
    }
  root["Nav"] = std::move(nav);
  // the fields a refused form marks (names, blank-separated; "p_qty#2" is the third of its name)
  if (refused && values.is_object())
    if (auto it = values.find("Invalid"); it != values.end() && it->is_string()) root["Invalid"] = *it;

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
