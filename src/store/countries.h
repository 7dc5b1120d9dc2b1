// The country codes an address may carry (ISO 3166-1 alpha-2, as the Swiss QR bill takes them).
#pragma once
#include <string_view>

// Two capital letters of an assigned code.
bool isCountryCode(std::string_view code);
