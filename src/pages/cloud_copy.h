// The encrypted copy of the books in the Tarvolin Cloud: switching it on with the recovery code
// and its emergency sheet, "Jetzt sichern", an older copy back from the data page, and a new
// computer's start from the newest copy.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

#include "cloud/copies.h"

struct App;
class Router;
class Store;

namespace pages {
// Packs the store's books for the copy (what the background task and "Jetzt sichern" send).
cloud::Packer copyPacker(std::weak_ptr<Store> store);
// The copies in the cloud as the version lists show them (newest first, the newest chosen).
nlohmann::json versionRows(const std::vector<cloud::CopyInfo>& list);
// What the settings and the overview show of it ({"On", "Line", "Alarm"}).
nlohmann::json copyLine(App& app);
void cloudCopyArea(Router& rt);
}  // namespace pages
