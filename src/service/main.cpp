// tarvolin-cloud: the service behind the employees' phones and the machines' QR stickers.
// Settings come from the environment:
//   TARVOLIN_CLOUD_DB       PostgreSQL connection (libpq form), default "dbname=tarvolin_cloud"
//   TARVOLIN_CLOUD_ADRESSE  address to serve on, default 127.0.0.1:8780 (TLS is the proxy's job)
//   TARVOLIN_CLOUD_PROXY    address of the reverse proxy whose X-Forwarded-For is trusted
#include <malloc.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "service/api.h"
#include "service/storage.h"

namespace {
std::string setting(const char* name, const char* fallback) {
  std::string v = paths::env(name);
  return v.empty() ? fallback : v;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::puts("tarvolin-cloud 1");
    return 0;
  }
  sig::blockStopSignals();
  // Every connection is a file: as many as the system lets this process have.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Photos arrive as bodies of up to 15 MiB: blocks that big come straight from the system and
  // go back to it when freed (left to itself, the allocator would raise this bound to the size
  // of the first one freed and keep them all after a burst of uploads).
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  std::string address = setting("TARVOLIN_CLOUD_ADRESSE", "127.0.0.1:8780");
  auto colon = address.rfind(':');
  int port = 0;
  if (colon == std::string::npos ||
      std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ec != std::errc() ||
      port <= 0 || port > 65535) {
    logx::info("TARVOLIN_CLOUD_ADRESSE: Adresse:Port erwartet, nicht «{}»", address);
    return 2;
  }
  std::string host = address.substr(0, colon);

  // the database may still be starting: try for half a minute
  std::unique_ptr<service::Storage> storage;
  for (int attempt = 0; !storage; ++attempt) {
    auto opened = service::Storage::open(setting("TARVOLIN_CLOUD_DB", "dbname=tarvolin_cloud"));
    if (opened) {
      storage = std::move(*opened);
      break;
    }
    if (attempt == 30) {
      logx::info("Datenbank: {}", opened.error().msg);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  service::ApiOptions options;
  options.trustedProxy = setting("TARVOLIN_CLOUD_PROXY", "");
  auto serverOptions = service::serverOptions();
  // the proxy's connections carry many clients: only the instance's cap holds for them
  serverOptions.unlimitedAddress = options.trustedProxy;
  service::HttpServer svr(serverOptions);
  auto routes = service::installRoutes(svr, *storage, options);
  if (svr.bind(host, port) < 0) {
    logx::info("Port {} auf {} ist nicht frei", port, host);
    return 1;
  }
  std::thread stopper([&] {
    sig::waitForStopSignal();
    svr.stop();
  });
  logx::info("Tarvolin Cloud bereit auf http://{}:{}", host, port);
  svr.run();
  // after a signal the thread has ended; after a failure of the listener it still waits
  stopper.detach();
  logx::info("Tarvolin Cloud beendet");
  return 0;
}
