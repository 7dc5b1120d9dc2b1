// Page rendering: the page templates, parsed once at start, set into the common frame.
#pragma once
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/error.h"
#include "http/http.h"

struct App;
struct Pages;
struct Data;

// Parses the frame and every page template built into the program. An error names the
// template that does not parse.
Result<std::shared_ptr<const Pages>> buildPages();
size_t pageCount(const Pages& p);
bool hasPage(const Pages& p, const std::string& name);

// Creates the App with its pages (fails when a template does not parse).
Result<std::unique_ptr<App>> newApp(std::shared_ptr<class Store> store, std::optional<Error> storeErr,
                                    const std::filesystem::path& dir);

namespace tpl {
struct RowList;
}

// Renders the page `name` with its values `V` into the frame. `lists` are its long lists, made
// row by row while they render (see tpl::RowList), keyed by their section name ("V.Rows").
void render(App& app, Response& w, const Request& r, const std::string& name, const std::string& title,
            const nlohmann::json& values, const std::string& active,
            const std::map<std::string, tpl::RowList, std::less<>>* lists = nullptr);
// The same for a form sent back to the user: `error` stands as the page's error message and the
// answer is 422, so that the form shows again with everything typed.
void renderRefused(App& app, Response& w, const Request& r, const std::string& error, const std::string& name,
                   const std::string& title, const nlohmann::json& values, const std::string& active,
                   const std::map<std::string, tpl::RowList, std::less<>>* lists = nullptr);
