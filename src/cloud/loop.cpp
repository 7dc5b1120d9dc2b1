#include "cloud/loop.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/sync.h"
#include "platform/log.h"
#include "store/store.h"

namespace cloud {

struct Loop::Impl {
  std::filesystem::path dir;
  std::weak_ptr<Store> store;  // the entry owns the store; the task never keeps it alive
  std::shared_ptr<Syncer> syncer;
  std::function<void()> afterSync;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool wake = false;  // a pass is wanted now (the data was just made)
  std::thread worker;

  // Waits up to d or until a pass is wanted; false when the program is stopping.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, d, [&] { return stopping || wake; });
    wake = false;
    return !stopping;
  }
  void run() {
    if (!wait(std::chrono::seconds(2))) return;
    do {
      // whatever a server answers, the pass ends here and the program goes on
      try {
        auto s = store.lock();
        auto data = s ? s->Get() : nullptr;
        if (auto st = cloudRegister(dir, data.get()); !st) {
          logx::info("Cloud-Anmeldung: {}", st.error().msg);
          continue;
        }
        if (syncer) (void)syncer->syncServer(false);
        if (afterSync) afterSync();
      } catch (const std::exception& e) {
        logx::info("Cloud-Durchgang abgebrochen: {}", e.what());
      }
    } while (wait(std::chrono::minutes(10)));
  }
};

Loop::Loop(std::filesystem::path dataDir, std::shared_ptr<Store> store, std::shared_ptr<Syncer> syncer,
           std::function<void()> afterSync)
    : impl_(std::make_shared<Impl>()) {
  impl_->afterSync = std::move(afterSync);
  impl_->dir = std::move(dataDir);
  impl_->store = std::move(store);
  impl_->syncer = std::move(syncer);
}

Loop::~Loop() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // The task holds its own reference; it leaves at its next wait.
  if (impl_->worker.joinable()) impl_->worker.detach();
}

void Loop::now() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->wake = true;
  }
  impl_->cv.notify_all();
}

void Loop::start() {
  if (!impl_->worker.joinable()) impl_->worker = std::thread([impl = impl_] { impl->run(); });
}
}  // namespace cloud

