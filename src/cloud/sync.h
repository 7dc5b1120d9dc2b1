// Sending the lists the mobile page and the QR page need (customers, machines, QR machines) to
// the report server when they have changed.
#pragma once
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/error.h"
#include "store/model.h"

class Store;

namespace cloud {
// The mobile lists: customers (name and place only) and active machines.
nlohmann::json handyListen(const Data& d);
// The planned jobs the phones get, from the day before `today` to two weeks after it, those not
// yet reported: customer, place, work, machines, day, notes and the employees they are for.
nlohmann::json phoneJobs(const Data& d, const std::string& today);
// Machines with a QR identifier, active or not.
nlohmann::json qrMachineList(const Data& d);
// First 8 bytes of the SHA-256 of the value's compact JSON, as 16 hex digits.
std::string hashOf(const nlohmann::json& v);
// Why the cloud refused the last list of QR machines (identifiers another business holds), or
// empty; the machine pages show it.
std::string qrProblem();

class Syncer {
 public:
  Syncer(std::filesystem::path dataDir, std::weak_ptr<Store> store);
  // Sends what changed since the last accepted upload (everything with force).
  Status syncServer(bool force);
  // A sync 3 seconds from now; more requests in the meantime join it.
  void scheduleSync();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
}  // namespace cloud
