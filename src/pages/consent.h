// The consent gate in front of all routes, the consent page and the two legal texts.
#pragma once
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/router.h"

namespace pages {

inline constexpr const char* kTermsVersion = "2026-10-20.4";

bool legalAllowed(std::string_view path);
bool legalAccepted(const App& app);
// The legal text ("agb" or "datenschutz") with its placeholders filled.
std::string legalHTML(const std::string& name);
// Answers the request itself (redirect or 403) and returns false while consent is missing.
bool legalGate(App& app, const Request& r, Response& w);

void consentPage(App& app, const Request& r, Response& w);
void consentSave(App& app, const Request& r, Response& w);
void legalPage(App& app, const Request& r, Response& w, const std::string& name);

// The terms to accept and the legal texts.
void consentArea(Router& rt);
}  // namespace pages
