// Helpers shared by the form handlers: redirects that carry a message for the next page, local
// return addresses, Swiss number input, record ids and record time stamps.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"

struct Error;

// 303 to url with "ok=<text>" (the next page's success message).
void back(Response& w, const Request& r, std::string_view url, std::string_view text);
// 303 to url with "fehler=<text>" (the next page's error message).
void fail(Response& w, const Request& r, std::string_view url, std::string_view text);
void fail(Response& w, const Request& r, std::string_view url, const Error& e);
// 303 redirect without a message.
void redirect(Response& w, std::string_view url);
// The value when it is a local path ("/…" but not "//…"), else the fallback.
std::string safeBack(std::string_view value, std::string_view fallback);
// This page's address for coming back to it after a change: path and query without the
// messages ("ok", "fehler") it was called with, so they do not show a second time.
std::string returnURL(const Request& r);
// "1'250,50" -> 1250.5; anything unreadable -> 0.
double parseNum(std::string_view s);
// A decimal integer id; 0 when the text is not one.
int64_t parseID(std::string_view s);
// The form field "id" as integer, 0 when missing or not an integer.
int64_t formID(const Request& r);
// Local time as year-month-dayThh:mm:ss, for created_at and updated_at.
std::string now();
