// The link to the report server: the maker's cloud service or the business's own server.
// Which one is in use is worked out at every call (store/modes.h).
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "store/local_config.h"
#include "store/model.h"

class Store;

namespace cloud {
// Where an answer goes: nowhere, unchanged into bytes, or decoded as JSON.
struct Target {
  std::string* bytes = nullptr;
  nlohmann::json* json = nullptr;
};

// "Das ist erst möglich, wenn Tarvolin 3 dein Hauptprogramm ist …"
Error errNotMainProgram();
std::string betriebName(const Data* d);
bool serverDarfAendern(const Data* d, const LocalConfig& local);

// One exchange with the cloud service (authorization only when not empty).
Status cloudDo(const std::string& method, const std::string& url, const std::string& authorization,
               const nlohmann::json* body, Target target);
// One exchange with the cloud service that carries bytes (the encrypted copies): `body` goes as
// it is with the extra headers, the answer's bytes into `answer`.
Status cloudBytes(const std::string& method, const std::string& url, const std::string& authorization,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                  std::string* answer, std::chrono::seconds timeout, size_t maxAnswer);
// A call to the cloud with the stored secret.
Status cloudCall(const std::filesystem::path& dataDir, const std::string& method, const std::string& path,
                 const nlohmann::json* body, Target target);
// A call to the own report server (changes only as main program).
Status rapportCall(const Data* d, const LocalConfig& local, const std::string& method, const std::string& path,
                   const nlohmann::json* body, Target target);
// The call to whichever server the work-report mode names.
Status serverCall(const std::filesystem::path& dataDir, const Data* d, const std::string& method,
                  const std::string& path, const nlohmann::json* body, Target target);

// A stable identifier of this computer and user (hex), sent once at registration.
std::string kennung();
// Registers this installation with the cloud once; later calls return at once.
Status cloudRegister(const std::filesystem::path& dataDir, const Data* d);
// Turns the cloud secret over: the service gives a new one, which is stored and used at once,
// so that the old one (perhaps copied with this computer's files) stops working.
Status cloudTurnSecret(const std::filesystem::path& dataDir);

}  // namespace cloud
