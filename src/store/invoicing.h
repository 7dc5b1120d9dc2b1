// The payment period and the label of a position on invoices and documents.
#pragma once
#include <string>
#include <string_view>

#include "store/model.h"

// A whole decimal number (optional sign, digits only) or false.
bool readWholeNumber(std::string_view s, long long& out);
// The setting payment_days as a whole number of days; 30 when missing, not a number or not positive.
int paymentDays(const Data& d);
// Whether a unit counts hours ("h", "Std.", "Stunden", none).
bool isHourUnit(std::string unit);
// The position's text; else the machine's name (machine rows) or "Mannstunden" (labour rows);
// with withNote the note is appended after " – ".
std::string positionLabel(const Data& d, const Position& p, bool withNote, std::string_view labour = "Mannstunden");
