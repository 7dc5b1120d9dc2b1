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
// how the listening connection names itself to the database (its sessions list shows it)
constexpr const char* kListenerName = "tarvolin-aenderungen";
// an entry is asked for anew after this, whatever was heard
constexpr int64_t kKeepMs = 10'000;
// The listening connection is asked a question this often. A notice sent before the question
// arrives before its answer, so while answers come, nothing changed unheard; an answer older
// than kTrustMs puts everything kept in doubt, and a question unanswered for kDeadMs ends the
// connection (a new one is made).
constexpr int64_t kAskMs = 1000;
constexpr int64_t kTrustMs = 3000;
constexpr int64_t kDeadMs = 5000;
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
  // when the question last answered on the listening connection was asked (steady ms)
  int64_t confirmed = 0;
  // An entry past its time is never given out: it is read anew from the database.
  struct Secret {
    int64_t business, until;
  };
  struct List {
    std::string text;
    int64_t until;
  };
  // under mu: whether what is kept can be trusted now
  bool trusted() const { return listening && nowMs() - confirmed <= kTrustMs; }
  template <class Entry>
  bool usable(const Entry& e) const {
    return trusted() && e.until >= nowMs();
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
    confirmed = on ? nowMs() : 0;
  }
  void confirm(int64_t askedAt) {
    std::lock_guard lk(mu);
    confirmed = askedAt;
  }
  // the answers are late: nothing kept is trusted (the connection may have gone silent)
  void doubt() {
    std::lock_guard lk(mu);
    if (listening) forgetAll();
  }

  void listen() {
    bool said = false;
    while (!stopping.load()) {
      // TCP keepalives find a connection whose other end is gone; the questions below find one
      // that is there but silent
      const char* keys[] = {"dbname",          "keepalives",       "keepalives_idle",  "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "connect_timeout",  "application_name",
                            nullptr};
      const char* values[] = {conninfo.c_str(), "1", "5", "2", "3", "10000", "5", kListenerName, nullptr};
      PGconn* c = PQconnectdbParams(keys, values, 1);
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
      int64_t askedAt = 0;
      bool asking = false, doubted = false;
      while (!stopping.load()) {
        int64_t now = nowMs();
        if (!asking && now - askedAt >= kAskMs) {
          if (!PQsendQuery(c, "SELECT 1")) break;
          askedAt = now;
          asking = true;
        }
        if (asking && now - askedAt > kDeadMs) {
          logx::info("Datenbank: die Verbindung für Änderungen antwortet nicht mehr; sie wird neu aufgebaut");
          break;
        }
        if (asking && now - askedAt > kTrustMs && !doubted) {
          doubted = true;
          doubt();
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(p, 2, 250);
        if (stopping.load()) break;
        if (!PQconsumeInput(c) || PQstatus(c) != CONNECTION_OK) break;
        while (PGnotify* n = PQnotifies(c)) {
          heard(n->extra ? n->extra : "");
          PQfreemem(n);
        }
        // the answer to the question (the notices sent before it came first)
        while (asking && !PQisBusy(c)) {
          PGresult* r = PQgetResult(c);
          if (!r) {
            asking = false;
            doubted = false;
            confirm(askedAt);
            break;
          }
          PQclear(r);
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
  if (it == impl_->secrets.end() || !impl_->usable(it->second)) return std::nullopt;
  return it->second.business;
}

void ChangeCache::keepBusiness(uint64_t epoch, const std::string& secretHash, int64_t business) {
  std::lock_guard lk(impl_->mu);
  if (!impl_->trusted() || epoch != impl_->epoch) return;
  if (impl_->secrets.size() >= kSecrets) impl_->secrets.clear();
  impl_->secrets[secretHash] = {business, nowMs() + kKeepMs};
}

std::optional<std::string> ChangeCache::waitingReports(int64_t business) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->lists.find(business);
  if (it == impl_->lists.end() || !impl_->usable(it->second)) return std::nullopt;
  return it->second.text;
}

void ChangeCache::keepWaitingReports(uint64_t epoch, int64_t business, const std::string& list) {
  if (list.size() > kLargestList) return;
  std::lock_guard lk(impl_->mu);
  auto& m = *impl_;
  if (!m.trusted() || epoch != m.epoch) return;
  if (auto it = m.lists.find(business); it != m.lists.end()) {
    m.listBytes -= it->second.text.size();
    m.lists.erase(it);
  }
  if (m.listBytes + list.size() > kAllLists) {
    m.lists.clear();
    m.listBytes = 0;
  }
  m.lists[business] = {list, nowMs() + kKeepMs};
  m.listBytes += list.size();
}

void ChangeCache::reportsChanged(int64_t business) {
  std::lock_guard lk(impl_->mu);
  impl_->forgetList(business);
}

void ChangeCache::forgetSecret(const std::string& secretHash) {
  std::lock_guard lk(impl_->mu);
  ++impl_->epoch;
  impl_->secrets.erase(secretHash);
}

void ChangeCache::secretsChanged(int64_t business) {
  std::lock_guard lk(impl_->mu);
  impl_->forgetSecrets(business);
}
}  // namespace service
