/*
 * Seals packed copies of the books with a key held on this computer, uploads them, and lists,
 * fetches and opens them again. The key moves from CopyKeyOffered to CopyKey once the owner has
 * typed the last group of its recovery code. Requests carry either this computer's secret or a
 * login derived from the recovery code, and that choice also selects the service's paths.
 * sendCopy() records success or failure in the local file, from which copyState() builds the line
 * shown and CopyLoop decides whether a copy is due.
 */
#include "cloud/copies.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/cloud.h"
#include "platform/log.h"
#include "platform/seal.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/json_in.h"
#include "store/modes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace cloud {
namespace {
constexpr auto kCopyTime = std::chrono::seconds(600);
// 1 GiB for the copy plus 1 MiB of room, as the limit for a download.
constexpr size_t kMaxCopy = (1ull << 30) + (1u << 20);
std::mutex sendMu;  // one copy at a time

// Gives the raw key bytes, or "" when the text has the wrong length or is not hex. Callers treat
// "" as "no key", so a damaged entry acts like copies being switched off.
std::string keyOf(const std::string& hex) {
  auto key = hex.size() == 2 * seal::kKeyBytes ? secret::fromHex(hex) : std::nullopt;
  return key.value_or("");
}

// What the service keeps of the login a recovery code yields: the hash of its hex form.
std::string loginText(const std::string& key) { return secret::toHex(seal::loginKey(key)); }

// "" when not linked, which callers must check before sending.
std::string bearerOf(const fs::path& dir) {
  LocalConfig local = loadLocal(dir);
  return local.CloudSecret.empty() ? "" : "Bearer " + local.CloudSecret;
}

// The start of `authorization` picks the path: "Bearer" is this computer's secret, anything else
// the recovery login built by recoveryAuth().
Result<std::vector<CopyInfo>> readList(const std::string& authorization) {
  std::string body;
  if (auto st = cloudBytes("GET", cloudURL() + (authorization.starts_with("Bearer") ? "/api/admin/sicherungen" : "/api/sicherung/versionen"),
                           authorization, {}, "", &body, std::chrono::seconds(30), 4u << 20);
      !st)
    return std::unexpected(st.error());
  if (!jsonin::nestedAtMost(body)) return fail("Antwort der Cloud ist nicht lesbar.");
  auto j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("sicherungen") || !j["sicherungen"].is_array())
    return fail("Antwort der Cloud ist nicht lesbar.");
  std::vector<CopyInfo> out;
  for (auto& c : j["sicherungen"]) {
    // An entry without a whole-number id cannot be fetched, so it is left out instead of failing
    // the whole list.
    if (!c.is_object() || !c.value("id", json()).is_number_integer()) continue;
    out.push_back({c["id"].get<int64_t>(), c.value("zeit", ""), c.value("groesse", int64_t{0}), c.value("sha256", "")});
  }
  return out;
}

// Reads the list first, because size and SHA-256 of the wanted copy come from there and are
// compared with what was downloaded.
Result<std::string> readCopy(const std::string& authorization, const std::string& key, int64_t id) {
  auto list = readList(authorization);
  if (!list) return std::unexpected(list.error());
  const CopyInfo* info = nullptr;
  for (auto& c : *list)
    if (c.id == id) info = &c;
  if (!info) return fail("Diese Sicherung gibt es in der Cloud nicht (mehr).");
  std::string sealed;
  std::string path = (authorization.starts_with("Bearer") ? "/api/admin/sicherungen/" : "/api/sicherung/versionen/") + std::to_string(id);
  if (auto st = cloudBytes("GET", cloudURL() + path, authorization, {}, "", &sealed, kCopyTime, kMaxCopy); !st)
    return std::unexpected(st.error());
  // Compares the sealed bytes before opening them, so a cut-off or altered download gets its own
  // message instead of a decryption error.
  if (static_cast<int64_t>(sealed.size()) != info->size || secret::sha256Hex(sealed) != info->sha256)
    return fail("Die Sicherung ist beschädigt oder verändert (ihre Prüfsumme stimmt nicht) – sie wird nicht übernommen.");
  return seal::openBytes(sealed, seal::sealingKey(key));
}

// A code as typed, without blanks and dashes, in capitals.
std::string compact(const std::string& typed) {
  // "ab-12 c" becomes "AB12C". Only a to z are raised; other characters pass unchanged.
  std::string out;
  for (char ch : typed)
    if (ch != ' ' && ch != '-' && ch != '\t') out += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return out;
}

// The code is compacted here, so callers may pass it as typed. The login is derived from the key;
// the key itself is not sent.
std::string recoveryAuth(const std::string& code, const std::string& key) {
  return "Sicherung " + compact(code) + ":" + loginText(key);
}

// Days from the local date `from` ("YYYY-MM-DD") to that of `now`.
int daysSince(const std::string& from, clk::TimePoint now) {
  return fmtx::daysBetween(from, clk::localDate(now)).value_or(0);
}

// A text shorter than 16 characters is returned as it is, since the cuts below need the full form.
// With 14:02 as the time, the same day gives "heute 14:02" and the day before "gestern 14:02";
// other days show the date.
std::string whenText(const std::string& at, clk::TimePoint now) {
  // "YYYY-MM-DD HH:MM"
  if (at.size() < 16) return at;
  int days = daysSince(at.substr(0, 10), now);
  std::string time = at.substr(11, 5);
  if (days == 0) return "heute " + time;
  if (days == 1) return "gestern " + time;
  return "am " + fmtx::date(at.substr(0, 10), fmtx::DateFormat::DotLong) + " " + time;
}
}  // namespace

Result<std::string> offerCopyKey(const fs::path& dir) {
  std::string code;
  auto st = updateLocal(dir, [&](LocalConfig& local) -> Status {
    if (local.CloudSecret.empty())
      return fail("Die Cloud-Sicherung braucht die Verbindung zur Tarvolin Cloud – sie kommt, sobald der Computer am Internet ist.");
    // An offer that is still readable is used again, so a code already written down stays valid
    // when the dialog is opened twice. CopyKey is untouched until confirmation.
    if (keyOf(local.CopyKeyOffered).empty()) local.CopyKeyOffered = secret::toHex(seal::newKey());
    code = seal::recoveryCode(keyOf(local.CopyKeyOffered));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return code;
}

Status confirmCopyKey(const fs::path& dir, const std::string& typedGroup) {
  return updateLocal(dir, [&](LocalConfig& local) -> Status {
    std::string key = keyOf(local.CopyKeyOffered);
    if (key.empty()) return fail("Bitte die Cloud-Sicherung zuerst einschalten: der Wiederherstellungscode fehlt.");
    // Proves that the owner has the code in hand before copies depend on it. The typed group may
    // contain blanks, dashes or small letters.
    if (compact(typedGroup) != seal::lastGroup(seal::recoveryCode(key)))
      return fail("Die letzte Gruppe stimmt nicht mit dem Wiederherstellungscode überein. Bitte den Code nochmals "
                  "abschreiben oder das Notfallblatt drucken und die letzte Gruppe von dort eintippen.");
    local.CopyKey = local.CopyKeyOffered;
    local.CopyKeyOffered.clear();
    // What was sent before was sealed with another key. With the state emptied, the loop's
    // comparison at the next start finds a difference and marks a copy as outstanding.
    local.CopySentState.clear();
    local.CopyError.clear();
    local.CopyFailingSince.clear();
    return {};
  });
}

// The offered key comes first, so during a change of key the owner sees the code that
// confirmCopyKey() will ask for.
std::string shownRecoveryCode(const LocalConfig& local) {
  std::string key = keyOf(local.CopyKeyOffered);
  if (key.empty()) key = keyOf(local.CopyKey);
  return key.empty() ? "" : seal::recoveryCode(key);
}

// Removes the key from this computer only; nothing is sent to the service. Without the written
// recovery code, copies sealed with that key can no longer be opened.
Status switchCopiesOff(const fs::path& dir) {
  return updateLocal(dir, [](LocalConfig& local) -> Status {
    local.CopyKey.clear();
    local.CopyKeyOffered.clear();
    local.CopySentState.clear();
    local.CopyError.clear();
    local.CopyFailingSince.clear();
    return {};
  });
}

// Blocks while another copy is being sent; the settings are loaded after the wait, so they include
// what that copy recorded.
Status sendCopy(const fs::path& dir, const Packer& pack) {
  std::lock_guard lk(sendMu);
  LocalConfig local = loadLocal(dir);
  std::string key = keyOf(local.CopyKey);
  // Returns before the inner function, so a switched-off copy is not recorded as a failure.
  if (key.empty()) return fail("Die Cloud-Sicherung ist nicht eingeschaltet.");
  Status result = [&]() -> Status {
    if (local.CloudSecret.empty()) return fail("Tarvolin ist noch nicht mit der Cloud verbunden (Internet?).");
    using ms = std::chrono::milliseconds;
    auto t0 = std::chrono::steady_clock::now();
    auto packed = pack();
    if (!packed) return std::unexpected(packed.error());
    auto t1 = std::chrono::steady_clock::now();
    std::string sealed = seal::sealBytes(packed->zip, seal::sealingKey(key));
    std::string hash = secret::sha256Hex(sealed);
    auto t2 = std::chrono::steady_clock::now();
    // Frees the packed bytes before the long upload; packed->state is still needed below.
    packed->zip = std::string();
    // Size and hash are taken while `sealed` is whole, because the call below moves it away.
    size_t size = sealed.size();
    std::string answer;
    if (auto st = cloudBytes("PUT", cloudURL() + "/api/admin/sicherungen", "Bearer " + local.CloudSecret,
                             {{"Content-Type", "application/octet-stream"},
                              {"X-Tarvolin-Zugang", secret::sha256Hex(loginText(key))}},
                             std::move(sealed), &answer, kCopyTime, 64u << 10);
        !st)
      return st;
    auto j = jsonin::nestedAtMost(answer) ? json::parse(answer, nullptr, false) : json();
    // The service has to answer with the hash of what it received; only a match with our own
    // counts as sent.
    if (!j.is_object() || j.value("sha256", "") != hash)
      return fail("Die Cloud hat die Sicherung nicht unverändert erhalten – sie wird nochmals gesendet.");
    logx::info("Cloud-Sicherung gesendet: {} KB, gepackt in {} ms, verschlüsselt in {} ms, übertragen in {} ms", size / 1024,
               std::chrono::duration_cast<ms>(t1 - t0).count(), std::chrono::duration_cast<ms>(t2 - t1).count(),
               std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - t2).count());
    // The state that belongs to the packed bytes, not the present one, so a change made during the
    // upload still shows as unsent.
    std::string state = packed->state;
    return updateLocal(dir, [&](LocalConfig& l) -> Status {
      l.CopyLastSent = clk::formatLocal(clk::now(), "%Y-%m-%d %H:%M");
      l.CopySentState = state;
      l.CopyError.clear();
      l.CopyFailingSince.clear();
      return {};
    });
  }();
  if (!result) {
    logx::info("Cloud-Sicherung fehlgeschlagen: {}", result.error().msg);
    (void)updateLocal(dir, [&](LocalConfig& l) -> Status {
      l.CopyError = result.error().msg;
      // Keeps the first day of a run of failures; copyState() counts from it, and a success clears
      // it.
      if (l.CopyFailingSince.empty()) l.CopyFailingSince = clk::localDate(clk::now());
      return {};
    });
  }
  return result;
}

Result<std::vector<CopyInfo>> listCopies(const fs::path& dir) {
  std::string auth = bearerOf(dir);
  if (auth.empty()) return fail("Tarvolin ist noch nicht mit der Cloud verbunden (Internet?).");
  return readList(auth);
}

// Opens with CopyKey, so a copy sealed with an earlier key needs fetchCopyFor() and that key's
// recovery code.
Result<std::string> fetchCopy(const fs::path& dir, int64_t id) {
  LocalConfig local = loadLocal(dir);
  std::string key = keyOf(local.CopyKey);
  if (key.empty()) return fail("Die Cloud-Sicherung ist auf diesem Computer nicht eingeschaltet.");
  if (local.CloudSecret.empty()) return fail("Tarvolin ist noch nicht mit der Cloud verbunden (Internet?).");
  return readCopy("Bearer " + local.CloudSecret, key, id);
}

Result<std::vector<CopyInfo>> listCopiesFor(const std::string& code, const std::string& recoveryCode) {
  auto key = seal::keyOfCode(recoveryCode);
  if (!key) return std::unexpected(key.error());
  return readList(recoveryAuth(code, *key));
}

Result<std::string> fetchCopyFor(const std::string& code, const std::string& recoveryCode, int64_t id) {
  auto key = seal::keyOfCode(recoveryCode);
  if (!key) return std::unexpected(key.error());
  return readCopy(recoveryAuth(code, *key), *key, id);
}

// Stores the login data and the key in a single update, so this computer does not end up with a
// secret but no key. An offer still open here is dropped, as the key in use is now the one from
// the recovery code.
Status takeOverBusiness(const fs::path& dir, const std::string& code, const std::string& recoveryCode) {
  auto key = seal::keyOfCode(recoveryCode);
  if (!key) return std::unexpected(key.error());
  std::string answer;
  if (auto st = cloudBytes("POST", cloudURL() + "/api/sicherung/uebernehmen", recoveryAuth(code, *key), {}, "", &answer,
                           std::chrono::seconds(30), 64u << 10);
      !st)
    return st;
  auto j = jsonin::nestedAtMost(answer) ? json::parse(answer, nullptr, false) : json();
  if (!j.is_object() || !j.value("secret", json()).is_string()) return fail("Antwort der Cloud unvollständig");
  if (auto st = updateLocal(dir, [&](LocalConfig& local) -> Status {
        local.CloudID = j.value("betrieb_id", "");
        local.CloudSecret = j["secret"].get<std::string>();
        local.CloudCode = j.value("code", "");
        local.CopyKey = secret::toHex(*key);
        local.CopyKeyOffered.clear();
        return {};
      });
      !st)
    return st;
  // the first use of the new secret ends the lost computer's
  json ping;
  // A failure is only logged: the new secret is already stored, and a later call with it has the
  // same effect.
  if (auto st = cloudCall(dir, "GET", "/api/admin/ping", nullptr, Target{nullptr, &ping}); !st)
    logx::info("Cloud nach der Übernahme nicht erreichbar: {}", st.error().msg);
  return {};
}

CopyState copyState(const LocalConfig& local, clk::TimePoint now) {
  CopyState s;
  s.on = !keyOf(local.CopyKey).empty();
  if (!s.on) return s;
  // Two days apart already means three calendar days: failing since the 1st, the 3rd gives 2, and
  // the line says "seit 3 Tagen". Shorter trouble shows the ordinary line.
  if (!local.CopyFailingSince.empty() && daysSince(local.CopyFailingSince, now) >= 2) {
    s.alarm = true;
    s.line = "Cloud-Sicherung: seit " + std::to_string(daysSince(local.CopyFailingSince, now) + 1) +
             " Tagen keine Sicherung – " + local.CopyError +
             (local.CopyLastSent.empty() ? "" : " (letzte " + whenText(local.CopyLastSent, now) + ")");
    return s;
  }
  s.line = local.CopyLastSent.empty() ? "Cloud-Sicherung: eingeschaltet, die erste Sicherung folgt"
                                      : "Cloud-Sicherung: " + whenText(local.CopyLastSent, now);
  return s;
}

// Shared by CopyLoop, the worker and the thread finish() starts. `mu` guards stopping, wake,
// dirty, failures and nextTry; dir, pack and state are set before the worker starts and not
// changed afterwards.
struct CopyLoop::Impl {
  fs::path dir;
  Packer pack;
  std::function<std::string()> state;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false, wake = false, dirty = false;
  int failures = 0;
  std::chrono::steady_clock::time_point nextTry{};
  std::thread worker;

  // Called by the worker only. sendNow() and finish() go straight to send() and are not held to
  // one copy a day.
  bool due(const LocalConfig& local) {
    if (keyOf(local.CopyKey).empty() || local.CloudSecret.empty()) return false;
    std::lock_guard lk(mu);
    if (!dirty || std::chrono::steady_clock::now() < nextTry) return false;
    // the first change of a day; the others of that day go up when the program ends
    return local.CopyLastSent.substr(0, 10) != clk::localDate(clk::now());
  }
  Status send() {
    {
      std::lock_guard lk(mu);
      // Cleared before packing: a change saved during the upload sets it again and is not lost
      // when the upload succeeds.
      dirty = false;
    }
    auto st = sendCopy(dir, pack);
    std::lock_guard lk(mu);
    if (st) {
      failures = 0;
      nextTry = {};
    } else {
      dirty = true;
      // The pauses run 1, 2, 4, 8, 16, 32 and then 60 minutes: the shift stops at 6, and its 64 is
      // cut to 60.
      ++failures;
      // one minute, then twice as long each time, at most an hour
      nextTry = std::chrono::steady_clock::now() + std::chrono::minutes(std::min(60, 1 << std::min(failures - 1, 6)));
    }
    return st;
  }
  // Waits five seconds first, and ends at once if the program closes in that time.
  void run() {
    {
      std::unique_lock lk(mu);
      if (cv.wait_for(lk, std::chrono::seconds(5), [&] { return stopping; })) return;
    }
    try {
      LocalConfig local = loadLocal(dir);
      // Finds changes left unsent by an earlier run, since `dirty` lives only in memory.
      if (!keyOf(local.CopyKey).empty() && state() != local.CopySentState) {
        std::lock_guard lk(mu);
        dirty = true;
      }
    } catch (const std::exception& e) {
      logx::info("Cloud-Sicherung: {}", e.what());
    }
    for (;;) {
      try {
        if (due(loadLocal(dir))) (void)send();
      } catch (const std::exception& e) {
        logx::info("Cloud-Sicherung abgebrochen: {}", e.what());
      }
      std::unique_lock lk(mu);
      // Wakes each minute even without a change, so a pause that has run out or a new day is
      // noticed. Sending happens without the lock, so changed() does not wait for an upload.
      cv.wait_for(lk, std::chrono::minutes(1), [&] { return stopping || wake; });
      wake = false;
      if (stopping) return;
    }
  }
};

CopyLoop::CopyLoop(fs::path dir, Packer pack, std::function<std::string()> state) : impl_(std::make_shared<Impl>()) {
  impl_->dir = std::move(dir);
  impl_->pack = std::move(pack);
  impl_->state = std::move(state);
}

CopyLoop::~CopyLoop() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // Detached, not joined, so closing does not wait for a running upload; the worker's own
  // shared_ptr keeps Impl alive.
  if (impl_->worker.joinable()) impl_->worker.detach();
}

// A second call does nothing while the worker exists.
void CopyLoop::start() {
  if (!impl_->worker.joinable()) impl_->worker = std::thread([impl = impl_] { impl->run(); });
}

void CopyLoop::changed() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->dirty = true;
    impl_->wake = true;
  }
  impl_->cv.notify_all();
}

Status CopyLoop::sendNow() {
  {
    std::lock_guard lk(impl_->mu);
    // Drops the pause left by earlier failures. The caller waits for the whole upload.
    impl_->nextTry = {};
  }
  return impl_->send();
}

// Ignores both the pause and the one-a-day rule, since this is the last chance before the next
// start.
void CopyLoop::finish(std::chrono::seconds limit) {
  LocalConfig local = loadLocal(impl_->dir);
  if (keyOf(local.CopyKey).empty() || local.CloudSecret.empty()) return;
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->dirty) return;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the detached thread, which may still set `done` after the time limit has passed
  // and this function has returned.
  auto done = std::make_shared<Done>();
  std::thread([impl = impl_, done] {
    (void)impl->send();
    std::lock_guard lk(done->mu);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lk(done->mu);
  if (!done->cv.wait_for(lk, limit, [&] { return done->done; }))
    logx::info("Cloud-Sicherung beim Beenden nicht fertig geworden; sie folgt beim nächsten Start");
}
}  // namespace cloud
