// The pool of database connections and the transactions every call of Storage runs in, and the
// few helpers its source files share (storage*.cpp, backups.cpp).
#pragma once
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/secret.h"
#include "service/change_cache.h"

namespace service {
// The text of every failure of the database itself (defined with Storage).
extern const char* const kDatabaseDown;

// database connections of one instance (each instance has many more request threads)
inline constexpr ptrdiff_t kKeptConnections = 16;

// seconds since 1970 as the program reads receipt times, 2026-06-01T07:30:00Z
inline std::string utcSeconds(int64_t t) {
  using namespace std::chrono;
  auto day = floor<days>(sys_seconds(seconds(t)));
  year_month_day ymd(day);
  hh_mm_ss hms(sys_seconds(seconds(t)) - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return buf;
}

// RFC 3339 in UTC, as the program shows receipt times: the SQL that reads a timestamp column so
inline std::string utcText(const std::string& column) {
  return "to_char(" + column + R"( AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))";
}

// The key under which the wrong PINs of a login are counted, per address (the address follows).
inline std::string pinFailuresKey(int64_t business, const std::string& userId) {
  return "pin-login:" + std::to_string(business) + ":" + userId + ":";
}

// What an attempt from an address is for (its failures go when that login gets in or gets a new PIN).
inline std::string loginSubject(int64_t business, const std::string& userId) {
  return std::to_string(business) + ":" + userId;
}

// A new random identifier of a report, file or QR use, e.g. "r-" and 24 hex digits.
inline Result<std::string> newId(const char* prefix) {
  auto hex = secret::randomHex(12);
  if (!hex) return std::unexpected(hex.error());
  return prefix + *hex;
}

// The statements every program and phone request runs, parsed and planned once per connection.
struct Hot {
  const char* name;
  std::string sql;
};
inline const Hot kHot[] = {
    // the business of a secret, and whether older secrets of it are still to be retired
    {"secret",
     "SELECT s.business_id, s.created_at, EXISTS (SELECT 1 FROM business_secrets o WHERE "
     "o.business_id = s.business_id AND o.created_at < s.created_at) FROM business_secrets s WHERE s.hash = $1"},
    {"waiting",
     "SELECT r.id, r.user_name, extract(epoch FROM r.received)::bigint, r.payload::text, f.id, f.kind, f.mime "
     "FROM reports r LEFT JOIN files f ON f.report_id = r.id WHERE r.business_id = $1 AND r.status = 'new' "
     "ORDER BY r.received, r.id, f.position"},
    {"session",
     "SELECT b.id, u.id, u.login, u.name, b.name FROM sessions s "
     "JOIN users u ON u.business_id = s.business_id AND u.id = s.user_id JOIN businesses b ON b.id = s.business_id "
     "WHERE s.hash = $1 AND s.expires > now() AND u.active"},
};

struct DbPool {
  std::string conninfo;
  std::unique_ptr<ChangeCache> cache;
  std::mutex mu;
  std::vector<std::unique_ptr<pqxx::connection>> idle;
  // at most this many connections at a time: many request threads share a few connections, and
  // a request waits for one rather than open another
  std::condition_variable slotFree;
  ptrdiff_t slotsUsed = 0;

  bool takeSlot() {
    std::unique_lock lk(mu);
    if (!slotFree.wait_for(lk, std::chrono::seconds(10), [&] { return slotsUsed < kKeptConnections; })) return false;
    ++slotsUsed;
    return true;
  }
  void giveSlot() {
    {
      std::lock_guard lk(mu);
      --slotsUsed;
    }
    slotFree.notify_one();
  }

  std::unique_ptr<pqxx::connection> take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        if (c->is_open()) return c;
      }
    }
    auto c = std::make_unique<pqxx::connection>(conninfo);
    for (auto& h : kHot) c->prepare(h.name, h.sql);
    return c;
  }
  void give(std::unique_ptr<pqxx::connection> c) {
    std::lock_guard lk(mu);
    if (std::ssize(idle) < kKeptConnections) idle.push_back(std::move(c));
  }

  // Runs f in one transaction, committed only when f succeeds. A lost connection is tried once
  // more on a fresh one; any other failure of the database gives kDatabaseDown (and the log line).
  // A connection that carried a photo keeps buffers of the photo's size for as long as it
  // lives; such a connection is closed afterwards (Keep::No) instead of kept for the next call.
  enum class Keep { Yes, No };
  template <class F>
  auto run(F&& f, Keep keep = Keep::Yes) -> decltype(f(std::declval<pqxx::work&>())) {
    return attempt<pqxx::work>(std::forward<F>(f), keep);
  }
  // One statement on its own, without BEGIN and COMMIT around it (a round trip instead of three):
  // for reads and for writes that are one statement.
  template <class F>
  auto once(F&& f) -> decltype(f(std::declval<pqxx::nontransaction&>())) {
    return attempt<pqxx::nontransaction>(std::forward<F>(f), Keep::Yes);
  }

  template <class Tx, class F>
  auto attempt(F&& f, Keep keep) -> decltype(f(std::declval<Tx&>())) {
    if (!takeSlot()) return fail(ErrorCode::Unavailable, kDatabaseDown);
    struct Slot {
      DbPool& i;
      ~Slot() { i.giveSlot(); }
    } slot{*this};
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<pqxx::connection> c;
      try {
        c = take();
        Tx w(*c);
        auto result = f(w);
        if (result) w.commit();
        else w.abort();
        if (keep == Keep::Yes) give(std::move(c));
        return result;
      } catch (const pqxx::broken_connection& e) {
        if (attempt == 0) continue;
        logx::info("Datenbank: {}", e.what());
      } catch (const std::exception& e) {
        logx::info("Datenbank: {}", e.what());
        // the connection may be fine; it is dropped anyway, as its state is not known
      }
      return fail(ErrorCode::Unavailable, kDatabaseDown);
    }
  }
};

}  // namespace service
