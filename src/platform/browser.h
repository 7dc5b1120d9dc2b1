// Opens the user's default browser on a URL without waiting for it.
#pragma once
#include <string>

void openBrowser(const std::string& url);
