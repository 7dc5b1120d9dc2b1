// The mobile page's files, built into the service: "index.html", "app.js", "app.css".
#pragma once
#include <map>
#include <string_view>

const std::map<std::string_view, std::string_view>& serviceWebFiles();
