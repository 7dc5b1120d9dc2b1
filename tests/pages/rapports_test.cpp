// Work report pages: rows, list, status, take-over, fetching from a fake server, the PDF.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/rapport_files.h"
#include "reports/rapports.h"
#include "store/local_config.h"
#include "support/fake_server.h"
#include "pages/rapports.h"
#include "pages/web_support.h"
#include "store/report_state.h"
#include "support/builders.h"

using nlohmann::json;

namespace {
// Builds the report through the same conversion the application provides, with a fixed author, a
// fixed time of receipt and no files. Only id and payload differ between the tests' reports.
Rapport report(std::string id, json payload) { return reports::rapportFromPayload(id, "Fritz", "2026-05-02T08:00:00", payload, json::array()); }

// Three reports, each for one case: a has a known customer and hours, b only a customer's name and
// a machine counted in hectares, c no customer at all and the status dismissed. Tests address them
// by position, so a is 0, b is 1, c is 2 and anything added later starts at 3.
struct Rapports : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      d.customers.push_back(testing_support::customer(1, "", "Muster"));
      d.next_id = 10;
      d.rapports.push_back(report("a", {{"date", "2026-05-01"}, {"customer_id", 1}, {"machines", {{{"name", "Egge"}, {"hours", 2}}}}}));
      d.rapports.push_back(report("b", {{"date", "2026-05-01"}, {"customer_label", "Hof Z"},
                                        {"machines", {{{"name", "Kreiselegge"}, {"unit", "ha"}, {"qty", 4.2}}}}}));
      // One day later than the time of a, while both have the same work date, so only the time of
      // receipt can decide their order in the list.
      d.rapports.back().received = "2026-05-03T09:00:00";
      d.rapports.push_back(report("c", {{"date", "2026-04-01"}}));
      d.rapports.back().status = "dismissed";
      return {};
    }));
  }
};

TEST_F(Rapports, ListTakeOverAndStatus) {
  auto list = fx.get("/rapporte");
  ASSERT_EQ(list.status, 200);
  auto b = list.body.find("Hof Z"), a = list.body.find("Muster");
  ASSERT_NE(a, std::string::npos);
  // If "Hof Z" were missing, b would be npos, the largest value, and the comparison would fail as
  // well.
  EXPECT_LT(b, a) << "same date: later received first";
  // a machine billed by the hectare shows what it did, not "0 Std."
  EXPECT_NE(list.body.find("<td class=\"num\">4.2 ha</td>"), std::string::npos);
  EXPECT_NE(list.body.find("<td class=\"num\">2 Std.</td>"), std::string::npos);
  // Report c has no customer and would show as unknown; its absence here and presence with
  // show=all prove the filter.
  EXPECT_EQ(list.body.find("Kunde unbekannt"), std::string::npos) << "the dismissed one is not open";
  EXPECT_NE(fx.get("/rapporte?show=all").body.find("Kunde unbekannt"), std::string::npos);

  auto editor = fx.get("/vermietungen/bearbeiten?rapport=a");
  ASSERT_EQ(editor.status, 200);
  EXPECT_NE(editor.body.find("Aus Arbeitsrapport von Fritz übernommen"), std::string::npos);
  EXPECT_NE(editor.body.find("name=\"rapport_id\" value=\"a\""), std::string::npos);
  EXPECT_NE(editor.body.find("<option value=\"1\" selected>Muster</option>"), std::string::npos);
  EXPECT_NE(editor.body.find("href=\"/rapporte/ansehen?id=a\""), std::string::npos);
  EXPECT_EQ(fx.get("/vermietungen/bearbeiten?rapport=zz").header("Location"), "/rapporte?fehler=Rapport+nicht+gefunden.");
  auto noCustomer = fx.get("/vermietungen/bearbeiten?rapport=b");
  EXPECT_NE(noCustomer.body.find("Kunde «Hof Z» bitte unten auswählen oder"), std::string::npos);

  // id=0 asks for a new rental, which takes the fixture's next_id, 10.
  auto saved = fx.post("/vermietungen/bearbeiten", "id=0&customer_id=1&rapport_id=a&p_kind=service&p_text=Egge&p_qty=2");
  EXPECT_EQ(saved.header("Location"), "/vermietungen/bearbeiten?id=10&ok=Rapport+%C3%BCbernommen+und+Vermietung+gespeichert.");
  auto page = fx.get("/rapporte/ansehen?id=a");
  EXPECT_NE(page.body.find("Übernommen in die <a href=\"/vermietungen/bearbeiten?id=10\">"), std::string::npos);
  // A report already taken over can still be opened in the editor, but with a warning.
  EXPECT_NE(fx.get("/vermietungen/bearbeiten?rapport=a").body.find("⚠️ Dieser Rapport wurde bereits übernommen!"),
            std::string::npos);

  EXPECT_EQ(fx.post("/rapporte/ablegen", "id=b").header("Location"), "/rapporte?ok=Rapport+abgelegt+%28wird+nicht+verrechnet%29.");
  EXPECT_EQ(fx.app->store->Get()->rapports[1].status, "dismissed");
  EXPECT_EQ(fx.post("/rapporte/ablegen", "id=a&undo=1").header("Location"),
            "/rapporte/ansehen?id=a&ok=Rapport+wieder+als+offen+markiert.");
  // Undo only sets the status back to new. The rental keeps its link to the report, as the next
  // check shows.
  EXPECT_EQ(fx.app->store->Get()->rapports[0].status, "new");
  EXPECT_EQ(fx.app->store->Get()->rentals[0].rapport_ids, (std::vector<std::string>{"a"})) << "the link stays";
  EXPECT_EQ(fx.post("/rapporte/ablegen", "id=zz").header("Location"), "/rapporte?fehler=Rapport+nicht+gefunden.");
  EXPECT_EQ(fx.get("/rapporte/ansehen?id=zz").status, 404);
}

// One fetch with four entries in the answer: n1 is complete, n2 has a file that cannot be loaded,
// one has an empty id and one has an id that is also a path. Two are stored, one is reported as
// left on the server, and the entry without an id appears in neither number.
TEST_F(Rapports, FetchFromTheServer) {
  FakeServer fake;
  // The eight bytes of the PNG signature and eight zero bytes as filling. It is no drawable
  // picture, but enough to compare the stored bytes with those sent.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');
  fake.reply = [&](const httplib::Request& q, httplib::Response& res) {
    if (q.path == "/api/admin/rapports") {
      json list = json::array();
      list.push_back({{"id", "n1"}, {"user_name", "Anna"}, {"received", "2026-05-05T10:00:00"},
                      {"payload", {{"date", "2026-05-05"}, {"description", "Mähen"}, {"job_id", 77}}},
                      {"files", {{{"id", "f1"}, {"kind", "photo"}, {"mime", "image/png"}}, {{"id", "s1"}, {"kind", "signature"}, {"mime", "image/png"}}}}});
      // Its only file answers 404 below, so the report counts as not yet loaded and is not stored
      // without its file.
      list.push_back({{"id", "n2"}, {"payload", json::object()}, {"files", {{{"id", "bad"}}}}});
      list.push_back({{"id", ""}});
      // a hostile id: its photo must land in a folder of its own below Rapporte
      list.push_back({{"id", ".."}, {"files", {{{"id", "f9"}, {"kind", "photo"}, {"mime", "image/png"}}}}});
      res.set_content(list.dump(), "application/json");
    } else if (q.path == "/api/admin/auftraege/gestartet") {
      // Job 78 was started on the phone; the second entry has a text in place of a number and must
      // not disturb the first.
      res.set_content(R"([{"job_id": 78, "user": "Anna"}, {"job_id": "x"}])", "application/json");
    } else if (q.path == "/api/admin/files/bad") {
      res.status = 404;
    } else if (q.path.rfind("/api/admin/files/", 0) == 0) {
      // Has to come after the branch for "bad", whose path starts with the same prefix and would
      // otherwise get a picture.
      res.set_content(png, "image/png");
    } else {
      // The remaining requests, such as the POSTs that confirm a report or the starts, only need a
      // readable answer.
      res.set_content("{}", "application/json");
    }
  };
  ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
    d.settings["rapport_url"] = "\"" + fake.url() + "\"";
    d.settings["rapport_key"] = "\"k\"";
    Job planned;
    planned.id = 77;
    planned.date = "2026-05-05";
    d.jobs.push_back(planned);
    // The same variable is pushed again with another id: 77 is the job n1 was written for, 78 the
    // one only started.
    planned.id = 78;
    d.jobs.push_back(planned);
    return {};
  }));
  // Fetching is refused until the local configuration names this program as the main one. The
  // setting is then changed in the file, and the next request already follows it.
  EXPECT_EQ(fx.post("/rapporte/abholen", "x=1").header("Location"),
            "/rapporte?fehler=Das+ist+erst+m%C3%B6glich%2C+wenn+Tarvolin+3+dein+Hauptprogramm+ist+%28Einstellungen+%E2%86%92+Hauptprogramm%29.+Bis+dahin+erledigt+das+Tarvolin+2.");
  LocalConfig c = loadLocal(fx.dir.path());
  c.MainProgram = true;
  ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  auto w = fx.post("/rapporte/abholen", "x=1");
  EXPECT_EQ(w.header("Location"),
            "/rapporte?ok=2+neue+Rapporte+abgeholt.+1+konnten+noch+nicht+geladen+werden+und+bleiben+auf+dem+Server.");
  auto d = fx.app->store->Get();
  ASSERT_EQ(d->rapports.size(), 5u);
  // Position 3, after the fixture's a, b and c.
  const Rapport& n1 = d->rapports[3];
  EXPECT_EQ(n1.id, "n1");
  EXPECT_EQ(n1.user_name, "Anna");
  EXPECT_EQ(n1.status, "new");
  EXPECT_EQ(n1.job_id, 77);
  EXPECT_EQ(jobState(*d, d->jobs[0]), kJobReported) << "the job it was written for is reported";
  EXPECT_EQ(d->jobs[0].report_id, "n1");
  EXPECT_EQ(jobState(*d, d->jobs[1]), kJobUnderway) << "started on the phone";
  bool seen = false;
  // Each entry starts with method and path; only the beginning is compared, so whatever follows
  // the path does not matter.
  for (auto& s : fake.seen) seen = seen || s.rfind("POST /api/admin/auftraege/gestartet/gesehen", 0) == 0;
  EXPECT_TRUE(seen) << "the service forgets the starts taken";
  ASSERT_EQ(n1.files.size(), 2u);
  // The server sent no name. The stored one is put together from kind, id and the type's
  // extension: photo, f1 and image/png give photo-f1.png.
  EXPECT_EQ(json::parse(n1.files[0].raw).dump(), R"({"id":"f1","kind":"photo","mime":"image/png","name":"photo-f1.png"})");
  EXPECT_EQ(testing_support::readAll(fx.dir / "Rapporte" / "n1" / "photo-f1.png"), png);
  bool done = false;
  // The server has to be told that n1 was fetched.
  for (auto& s : fake.seen) done = done || s.rfind("POST /api/admin/rapports/n1/done", 0) == 0;
  EXPECT_TRUE(done);
  auto img = fx.get("/rapporte/datei?id=n1&f=f1");
  EXPECT_EQ(img.header("Content-Type"), "image/png");
  EXPECT_EQ(img.header("Cache-Control"), "no-store");
  EXPECT_EQ(fx.get("/rapporte/datei?id=n1&f=zz").status, 404);
  // Looks only at the top level of the data folder. Joined unchanged, the id ".." would lead from
  // Rapporte back to exactly this place.
  for (auto& e : std::filesystem::directory_iterator(fx.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("photo")) << e.path() << " written beside daten.json";
  // The unusual id still works as an id: its photo is found again under it.
  EXPECT_EQ(fx.get("/rapporte/datei?id=..&f=f9").header("Content-Type"), "image/png");

  // a second fetch stores n1 only once
  fx.post("/rapporte/abholen", "x=1");
  // The fake server keeps offering n1, so the program itself must recognise a report it already
  // has.
  EXPECT_EQ(fx.app->store->Get()->rapports.size(), 5u);
}
TEST_F(Rapports, HostileAnswersAreErrorsAndNumbersAreStoredInTheFilesForm) {
  FakeServer fake;
  // Captured by reference in the reply, so each assignment below changes what the server answers
  // next.
  std::string list;
  fake.reply = [&](const httplib::Request& q, httplib::Response& res) {
    res.set_content(q.path == "/api/admin/rapports" ? list : std::string("{}"), "application/json");
  };
  ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
    d.settings["rapport_url"] = "\"" + fake.url() + "\"";
    d.settings["rapport_key"] = "\"k\"";
    return {};
  }));
  LocalConfig c = loadLocal(fx.dir.path());
  c.MainProgram = true;
  ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  // An array nested 100000 levels deep, to show that reading it ends in an error message and not
  // in a crash.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // An object where a list is expected, the deep nesting and a bare string: all three must end in
  // the same message.
  for (const std::string& answer : {std::string(R"({"rapports":[]})"), deep, std::string("\"text\"")}) {
    list = answer;
    EXPECT_EQ(fx.post("/rapporte/abholen", "x=1").header("Location"),
              "/rapporte?fehler=Antwort+des+Servers+ist+nicht+lesbar.")
        << answer.substr(0, 20);
  }
  // Numbers at the edge: 1e300 and -1e40 do not fit into 64 bits, and 3.0, 2.50 and 15.0 have
  // zeros the stored form leaves out.
  list = R"([{"id":"z1","payload":{"machines":[{"machine_id":1e300,"hours":3.0,"qty":0.0,"name":"M","timed":true}],
             "labor":[{"person":"A","hours":2.50,"pause_min":15.0}],"customer_id":-1e40}}])";
  auto w = fx.post("/rapporte/abholen", "x=1");
  EXPECT_EQ(w.header("Location"), "/rapporte?ok=1+neue+Rapporte+abgeholt.");
  const Rapport& z = fx.app->store->Get()->rapports.back();
  // A customer id out of range becomes 0, which means no customer.
  EXPECT_EQ(z.customer_id, 0);
  ASSERT_EQ(z.machines.size(), 1u);
  // 3.0 is stored as 3 and 0.0 as 0, the fields the server left out are filled with defaults, and
  // the keys stand in alphabetical order. The huge machine id stays in the raw text as sent.
  EXPECT_EQ(z.machines[0].raw,
            R"({"counter_end":"","counter_start":"","diesel":0,"hours":3,"machine_id":1e+300,"name":"M","qty":0,"timed":true,"unit":""})");
  EXPECT_EQ(z.labor[0].raw, R"({"hours":2.5,"pause_min":15,"person":"A","timed":false})");
  std::string file = testing_support::readAll(fx.dir / "daten.json");
  // Checks the whole file on disk, not just this report: no number may end in ".0" before a comma
  // or a line end.
  EXPECT_EQ(file.find(".0,"), std::string::npos);
  EXPECT_EQ(file.find(".0\n"), std::string::npos);
  auto page = fx.get("/vermietungen/bearbeiten?rapport=z1");
  EXPECT_EQ(page.status, 200) << "a machine id beyond 64 bits is no machine";
}
}  // namespace

#include <cstdio>

#include "documents/logos.h"

namespace {
// Returns the text of a PDF, using the command line tools qpdf and pdftotext, which must be
// installed. The text is only extracted if the qpdf check passes, so a damaged PDF gives an empty
// string and the searches for expected words fail. Each call overwrites r.pdf in the given folder.
std::string pdfText(const std::string& pdf, const testing_support::TempDir& dir) {
  auto file = dir / "r.pdf";
  testing_support::writeAll(file, pdf);
  std::string out;
  // The check's own output is thrown away so that it cannot mix with the text; the final dash
  // makes pdftotext write to the pipe.
  FILE* p = popen(("qpdf --check '" + file.string() + "' >/dev/null 2>&1 && pdftotext -layout '" + file.string() + "' -").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(Rapports, ReportPDF) {
  // A real picture this time, since the PDF has to draw it; it serves as photo and as signature.
  std::string png(documents::tarvolinLogo());
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    json payload = {{"date", "2026-05-01"}, {"customer_id", 1}, {"place", "Parzelle 7"}, {"description", "Mähen & Schwaden"},
                    {"machines", {{{"name", "Mäher"}, {"hours", 2.5}, {"qty", 3}, {"unit", "ha"}, {"diesel", 12}}}},
                    {"signature", {{"name", "Hans Muster"}, {"at", "2026-05-01T16:00:00Z"}}}};
    json files = {{{"id", "p1"}, {"kind", "photo"}, {"name", "photo-p1.png"}},
                  {{"id", "s1"}, {"kind", "signature"}, {"name", "signature-s1.png"}}};
    // The report does not come through a fetch, so its files have to be put into the folder by
    // hand below, under the names given here.
    d.rapports.push_back(reports::rapportFromPayload("pdf1", "Fritz", "", payload, files));
    return {};
  }));
  auto dir = fx.dir / "Rapporte" / "pdf1";
  std::filesystem::create_directories(dir);
  testing_support::writeAll(dir / "photo-p1.png", png);
  testing_support::writeAll(dir / "signature-s1.png", png);

  auto w = fx.get("/rapporte/pdf?id=pdf1");
  ASSERT_EQ(w.status, 200) << w.body;
  // The name is made of the work date and the customer found through customer_id 1.
  EXPECT_EQ(w.header("Content-Disposition"), "inline; filename*=UTF-8''Rapport_2026-05-01_Muster.pdf");
  testing_support::TempDir tmp;
  // Set TV_KEEP_PDF to a path to keep a copy of the PDF for looking at.
  if (const char* keep = std::getenv("TV_KEEP_PDF")) testing_support::writeAll(keep, w.body);
  std::string text = pdfText(w.body, tmp);
  // Each figure comes from its own field of the machine: 2.5 hours, 3 with the unit ha and 12
  // litres of diesel. The ampersand must appear as typed.
  for (const char* s : {"Arbeitsrapport 01.05.2026", "Kunde", "Muster", "Parzelle 7", "Erfasst von", "Fritz",
                        "Mähen & Schwaden", "Maschinen / Geräte", "2.5 Std.", "3 ha", "12 l", "Unterschrift: Hans Muster"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  EXPECT_EQ(text.find("Arbeitszeit"), std::string::npos) << "no labour rows, no table";
  EXPECT_EQ(text.find("Ohne Unterschrift"), std::string::npos);

  // Only the picture file goes; the report still lists the signature and holds the signer's name,
  // which is all the second PDF can show.
  std::filesystem::remove(dir / "signature-s1.png");
  fx.app->store->Update([](Data&) -> Status { return {}; });
  // the drawing gone, the name stays: confirmed by name
  EXPECT_NE(pdfText(fx.get("/rapporte/pdf?id=pdf1").body, tmp).find("Bestätigt von Hans Muster (ohne gezeichnete Unterschrift)."),
            std::string::npos);
  EXPECT_EQ(fx.get("/rapporte/pdf?id=nix").status, 404);
}
}  // namespace
