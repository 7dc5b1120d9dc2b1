// The cloud's background pass: registration at start and every 10 minutes, then the lists to the
// service and the report fetch.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>

class Store;

namespace cloud {
class Syncer;

// The background task: registration now and every 10 minutes after a failure or pass.
class Loop {
 public:
  // afterSync runs at the end of every pass that registered successfully (the report fetch).
  Loop(std::filesystem::path dataDir, std::shared_ptr<Store> store, std::shared_ptr<Syncer> syncer,
       std::function<void()> afterSync = {});
  ~Loop();  // tells the task to stop; an exchange under way ends on its own time-out
  void start();
  // A pass now rather than at the next turn: a fresh install links to the service at once.
  void now();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
}  // namespace cloud
