#include "app/entry.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/install.h"
#include "app/selftest.h"
#include "app/single_instance.h"
#include "cloud/cloud.h"
#include "cloud/copies.h"
#include "cloud/loop.h"
#include "cloud/sync.h"
#include "reports/rapports.h"
#include "store/modes.h"
#include "update/check.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/signals.h"
#include "store/model.h"
#include "store/store.h"
#include "http/app.h"
#include "http/render.h"
#include "pages/cloud_copy.h"
#include "pages/routes.h"
#include "http/server.h"

namespace app {

namespace fs = std::filesystem;

namespace {
constexpr auto kStopDelay = std::chrono::milliseconds(300);
constexpr auto kStopWait = std::chrono::seconds(3);

std::string envOr(const char* name) { return paths::env(name); }
}  // namespace

fs::path dataDir() {
  if (std::string over = envOr("TARVOLIN3_DATEN"); !over.empty()) return fsx::u8path(over);
  if (auto cfg = paths::userConfigDir()) return *cfg / "Tarvolin 3";
  if (auto home = paths::userHomeDir()) return *home / "Tarvolin 3";
  return fs::path("Tarvolin 3");
}

namespace {
// The data folder's books, or why they could not be opened (the first page says so).
struct Opened {
  std::shared_ptr<Store> store;
  std::optional<Error> error;
};
Opened openBooks(const fs::path& dir) {
  memx::tuneHeap();
  Opened out;
  if (auto s = Store::OpenStore(dir)) {
    out.store = std::shared_ptr<Store>(std::move(*s));
  } else {
    logx::info("Fehler beim Öffnen der Daten: {}", s.error().msg);
    out.error = s.error();
  }
  // what reading the file needed beside the data goes back
  memx::giveBack();
  return out;
}

// The stop task runs on its own thread; the entry waits for it before the server and the App go
// away, so it never works on freed objects.
struct StopTask {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, finished = false;
};
std::shared_ptr<StopTask> wireStop(App& app, HttpServer& server) {
  app.stopServer = [&server] { server.stop(kStopWait); };
  auto stopTask = std::make_shared<StopTask>();
  app.shutdown = [&app, stopTask] {
    {
      std::lock_guard lk(stopTask->mu);
      if (stopTask->started) return;
      stopTask->started = true;
    }
    std::thread([&app, stopTask] {
      std::this_thread::sleep_for(kStopDelay);
      app.stopServer();
      std::lock_guard lk(stopTask->mu);
      stopTask->finished = true;
      stopTask->cv.notify_all();
    }).detach();
  };
  std::thread([&app] {
    sig::waitForStopSignal();
    app.shutdown();
  }).detach();
  return stopTask;
}

// What runs beside the server for the whole run: the registration with the cloud and its
// regular pass (every change schedules the list synchronisation), and the encrypted copy of the
// books (after the first change of a day, and at the end).
struct Background {
  std::shared_ptr<cloud::Syncer> syncer;
  std::unique_ptr<cloud::CopyLoop> copy;
  std::unique_ptr<cloud::Loop> cloud;
};
std::unique_ptr<Background> startBackground(App& app, const fs::path& dir, const std::shared_ptr<Store>& store) {
  auto bg = std::make_unique<Background>();
  bg->syncer = std::make_shared<cloud::Syncer>(dir, store);
  std::weak_ptr<Store> weakStore = store;
  bg->copy = std::make_unique<cloud::CopyLoop>(
      dir,
      pages::copyPacker(weakStore),
      [weakStore]() -> std::string {
        auto s = weakStore.lock();
        auto bytes = s && s->Get() ? s->ReadDataFile() : Result<std::string>(std::unexpected(Error("")));
        return bytes ? secret::sha256Hex(*bytes) : "";
      });
  bg->copy->start();
  cloud::CopyLoop* copy = bg->copy.get();
  app.copyNow = [copy] { return copy->sendNow(); };
  app.copyChanged = [copy] { copy->changed(); };
  app.scheduleSync = [syncer = bg->syncer, copy] {
    syncer->scheduleSync();
    copy->changed();
  };
  app.syncServer = [syncer = bg->syncer](bool force) { return syncer->syncServer(force); };
  bg->cloud = std::make_unique<cloud::Loop>(dir, store, bg->syncer, [dir, weakStore] {
    // with the cloud, new work reports arrive by themselves on every pass
    auto s = weakStore.lock();
    if (!s || rapportModus(s->Get().get(), loadLocal(dir)) != "cloud") return;
    auto got = reports::fetchRapportsDetail(dir, *s);
    if (got && got->first > 0) logx::info("{} neue Rapporte aus der Cloud abgeholt", got->first);
  });
  bg->cloud->start();
  cloud::Loop* loop = bg->cloud.get();
  app.cloudNow = [loop] { loop->now(); };
  return bg;
}
}  // namespace

int runMain(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  bool noBrowser = first == "--ohne-browser";
  fs::path dir = dataDir();

  if (first == "--version") {
    std::cout << kAppVersion << "\n";
    return 0;
  }
  if (first == "--selbsttest") return runSelftest(dir, std::cout);
  if (envOr("TARVOLIN3_DATEN").empty() && windowsInstall()) return 0;

  if (auto st = fsx::makeDirs(dir, 0700); !st) {
    logx::line(st.error().msg);
    return 1;
  }
  logx::openFile(dir / "protokoll.txt");
  logx::info("Tarvolin {} startet, Datenordner {}", kAppVersion, fsx::u8text(dir));

  if (alreadyRunning(kProgramPort)) {
    if (!noBrowser) openBrowser("http://127.0.0.1:" + std::to_string(kProgramPort) + "/");
    return 0;
  }

  Opened books = openBooks(dir);
  auto made = newApp(books.store, books.error, dir);
  if (!made) {
    logx::line(made.error().msg);
    return 1;
  }
  App& app = **made;
  HttpServer server(pages::routes(app), pages::requestPrecheck);
  auto port = server.bind("127.0.0.1", kProgramPort);
  if (!port) port = server.bind("127.0.0.1", 0);
  if (!port) {
    logx::line(port.error().msg);
    return 1;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
  auto stopTask = wireStop(app, server);
  auto background = startBackground(app, dir, books.store);
  update::autoCheck(dir);

  logx::info("Oberfläche: {}", url);
  if (!noBrowser) openBrowser(url);

  if (auto st = server.serve(kStopWait); !st) {
    logx::info("Fehler: {}", st.error().msg);
    std::_Exit(1);  // background tasks still use the App: end here, without destroying it
  }
  if (server.leftBehind()) {
    // requests still running use the App and the store: end before anything is destroyed
    logx::line("Tarvolin beendet (offene Anfragen abgebrochen)");
    std::_Exit(0);
  }
  if (app.restarting) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  {
    std::unique_lock lk(stopTask->mu);
    if (stopTask->started) stopTask->cv.wait_for(lk, kStopWait + std::chrono::seconds(2), [&] { return stopTask->finished; });
  }
  // changes since the day's copy go up before the program ends
  background->copy->finish(std::chrono::seconds(60));
  logx::line("Tarvolin beendet");
  return 0;
}
}  // namespace app
