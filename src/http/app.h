// The central object: created once at start, shared by every handler and background task.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/error.h"

class Store;
class Router;
struct Pages;

struct App {
  std::shared_ptr<Store> store;    // absent when opening the store failed
  std::optional<Error> storeErr;   // why it failed; shown on every page
  std::filesystem::path dir;       // data folder
  std::shared_ptr<const Pages> pages;  // parsed page templates
  std::shared_ptr<const Router> router;  // the routes and the menu, as the areas registered them
  std::function<void()> shutdown;  // starts the orderly stop
  std::function<void()> stopServer;
  std::atomic<bool> restarting{false};
  std::function<void()> scheduleSync;  // list sync a few seconds after a change
  std::function<void()> cloudNow;      // registration with the service now (after the first run)
  std::function<Status(bool force)> syncServer;
  // the encrypted cloud copy: one now, awaited (none: sent without the background task), and
  // the note that the data changed
  std::function<Status()> copyNow;
  std::function<void()> copyChanged;  // list sync now (none in tests: a one-off syncer is used)
  // The QR report objects of the last successful fetch (replaced whole, never changed).
  std::atomic<std::shared_ptr<const nlohmann::json>> qrCache;
  // Creation forms carry a one-time token; a used token maps to what its post made (see
  // http/form_once.h), so the same form posted again shows that instead of making a second one.
  struct FormMade {
    int64_t id = 0;
    std::string text;
  };
  std::mutex formTokensMu;
  std::map<std::string, FormMade> usedFormTokens;
  std::deque<std::string> formTokenOrder;  // oldest first, for the bound on the map
};
