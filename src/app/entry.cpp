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

  memx::tuneHeap();
  std::shared_ptr<Store> store;
  std::optional<Error> storeErr;
  if (auto s = Store::OpenStore(dir)) {
    store = std::shared_ptr<Store>(std::move(*s));
  } else {
    logx::info("Fehler beim Öffnen der Daten: {}", s.error().msg);
    storeErr = s.error();
  }
  // what reading the file needed beside the data goes back
  memx::giveBack();

  auto made = newApp(store, storeErr, dir);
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

  app.stopServer = [&server] { server.stop(kStopWait); };
  // The stop task runs on its own thread; the entry waits for it before the server and the App
  // go away, so it never works on freed objects.
  struct StopTask {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, finished = false;
  };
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

  // Registration with the cloud and its regular pass run beside the server for the whole run;
  // every change schedules the list synchronisation.
  auto syncer = std::make_shared<cloud::Syncer>(dir, store);
  std::weak_ptr<Store> weakStore = store;
  // the encrypted copy of the books: after the first change of a day, and at the end
  cloud::CopyLoop copyLoop(
      dir,
      pages::copyPacker(weakStore),
      [weakStore]() -> std::string {
        auto s = weakStore.lock();
        auto bytes = s && s->Get() ? s->ReadDataFile() : Result<std::string>(std::unexpected(Error("")));
        return bytes ? secret::sha256Hex(*bytes) : "";
      });
  copyLoop.start();
  app.copyNow = [&copyLoop] { return copyLoop.sendNow(); };
  app.copyChanged = [&copyLoop] { copyLoop.changed(); };
  app.scheduleSync = [syncer, &copyLoop] {
    syncer->scheduleSync();
    copyLoop.changed();
  };
  app.syncServer = [syncer](bool force) { return syncer->syncServer(force); };
  cloud::Loop cloudLoop(dir, store, syncer, [dir, weakStore] {
    // with the cloud, new work reports arrive by themselves on every pass
    auto s = weakStore.lock();
    if (!s || rapportModus(s->Get().get(), loadLocal(dir)) != "cloud") return;
    auto got = reports::fetchRapportsDetail(dir, *s);
    if (got && got->first > 0) logx::info("{} neue Rapporte aus der Cloud abgeholt", got->first);
  });
  cloudLoop.start();
  app.cloudNow = [&cloudLoop] { cloudLoop.now(); };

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
  copyLoop.finish(std::chrono::seconds(60));
  logx::line("Tarvolin beendet");
  return 0;
}
}  // namespace app
