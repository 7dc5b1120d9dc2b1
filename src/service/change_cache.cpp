#include "service/change_cache.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/log.h"

namespace service {
namespace {
// the channel the triggers of the schema send on
constexpr const char* kChangeChannel = "tarvolin_changes";
// an entry is asked for anew after this, whatever was heard
constexpr int64_t kKeepMs = 10'000;
// lists beyond this are not kept, and all are dropped when they together grow beyond the total
constexpr size_t kLargestList = 1u << 20;
constexpr size_t kAllLists = 64u << 20;
constexpr size_t kSecrets = 100'000;

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

struct ChangeCache::Impl {
  std::string conninfo;
  mutable std::mutex mu;
  uint64_t epoch = 1;
  bool listening = false;
  // An entry past its time is still given to everyone but one asker, who reads it anew (so that
  // many requests at once do not all go to the database); when that read does not come back
  // within a second, the next asker tries.
  struct Secret {
    int64_t business, until, refreshing = 0;
  };
  struct List {
    std::string text;
    int64_t until, refreshing = 0;
  };
  template <class Entry>
  static bool usable(Entry& e) {
    int64_t now = nowMs();
    if (e.until >= now || e.refreshing >= now) return true;
    e.refreshing = now + 1000;
    return false;
  }
  std::unordered_map<std::string, Secret> secrets;
  std::unordered_map<int64_t, List> lists;
  size_t listBytes = 0;

  std::atomic<bool> stopping{false};
  int wake = -1;
  std::thread thread;

  // under mu
  void forgetAll() {
    ++epoch;
    secrets.clear();
    lists.clear();
    listBytes = 0;
  }
  void forgetList(int64_t business) {
    ++epoch;
    if (auto it = lists.find(business); it != lists.end()) {
      listBytes -= it->second.text.size();
      lists.erase(it);
    }
  }
  void forgetSecrets(int64_t business) {
    ++epoch;
    std::erase_if(secrets, [&](auto& kv) { return kv.second.business == business; });
  }

  void heard(std::string_view notice) {
    int64_t business = 0;
    if (notice.size() < 2 ||
        std::from_chars(notice.data() + 1, notice.data() + notice.size(), business).ec != std::errc()) {
      std::lock_guard lk(mu);
      forgetAll();
      return;
    }
    std::lock_guard lk(mu);
    if (notice[0] == 'r') forgetList(business);
    else if (notice[0] == 's') forgetSecrets(business);
    else forgetAll();
  }

  void setListening(bool on) {
    std::lock_guard lk(mu);
    forgetAll();
    listening = on;
  }

  void listen() {
    bool said = false;
    while (!stopping.load()) {
      PGconn* c = PQconnectdb(conninfo.c_str());
      bool ok = PQstatus(c) == CONNECTION_OK;
      if (ok) {
        PGresult* r = PQexec(c, ("LISTEN " + std::string(kChangeChannel)).c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
      }
      if (!ok) {
        if (!said) logx::info("Datenbank: Änderungen nicht hörbar ({}); nichts wird zwischengespeichert", PQerrorMessage(c));
        said = true;
        PQfinish(c);
        pollfd w{wake, POLLIN, 0};
        ::poll(&w, 1, 1000);
        continue;
      }
      said = false;
      setListening(true);
      int fd = PQsocket(c);
      while (!stopping.load()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(p, 2, 1000);
        if (stopping.load()) break;
        if (!PQconsumeInput(c) || PQstatus(c) != CONNECTION_OK) break;
        while (PGnotify* n = PQnotifies(c)) {
          heard(n->extra ? n->extra : "");
          PQfreemem(n);
        }
      }
      setListening(false);
      PQfinish(c);
    }
  }
};

ChangeCache::ChangeCache(const std::string& conninfo) : impl_(std::make_unique<Impl>()) {
  impl_->conninfo = conninfo;
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->thread = std::thread([this] { impl_->listen(); });
}

ChangeCache::~ChangeCache() {
  impl_->stopping = true;
  uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
  ::close(impl_->wake);
}

uint64_t ChangeCache::epoch() const {
  std::lock_guard lk(impl_->mu);
  return impl_->epoch;
}

std::optional<int64_t> ChangeCache::business(const std::string& secretHash) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->secrets.find(secretHash);
  if (it == impl_->secrets.end() || !Impl::usable(it->second)) return std::nullopt;
  return it->second.business;
}

void ChangeCache::keepBusiness(uint64_t epoch, const std::string& secretHash, int64_t business) {
  std::lock_guard lk(impl_->mu);
  if (!impl_->listening || epoch != impl_->epoch) return;
  if (impl_->secrets.size() >= kSecrets) impl_->secrets.clear();
  impl_->secrets[secretHash] = {business, nowMs() + kKeepMs, 0};
}

std::optional<std::string> ChangeCache::waitingReports(int64_t business) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->lists.find(business);
  if (it == impl_->lists.end() || !Impl::usable(it->second)) return std::nullopt;
  return it->second.text;
}

void ChangeCache::keepWaitingReports(uint64_t epoch, int64_t business, const std::string& list) {
  if (list.size() > kLargestList) return;
  std::lock_guard lk(impl_->mu);
  auto& m = *impl_;
  if (!m.listening || epoch != m.epoch) return;
  if (auto it = m.lists.find(business); it != m.lists.end()) {
    m.listBytes -= it->second.text.size();
    m.lists.erase(it);
  }
  if (m.listBytes + list.size() > kAllLists) {
    m.lists.clear();
    m.listBytes = 0;
  }
  m.lists[business] = {list, nowMs() + kKeepMs, 0};
  m.listBytes += list.size();
}

void ChangeCache::reportsChanged(int64_t business) {
  std::lock_guard lk(impl_->mu);
  impl_->forgetList(business);
}

void ChangeCache::secretsChanged(int64_t business) {
  std::lock_guard lk(impl_->mu);
  impl_->forgetSecrets(business);
}
}  // namespace service
