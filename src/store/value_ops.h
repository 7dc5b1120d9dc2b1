// Money arithmetic of positions, rentals, offers and invoices, and the minimum-rent table that
// raises machine positions to the machine's minimum rent.
#pragma once
#include <string>
#include <string_view>

#include "store/model.h"

// Rebuilds the table of minimum rents (machine id -> MinRent > 0) from the data and swaps it in.
void refreshMinRent(const Data& d);
// Empties the table (no data open).
void clearMinRent();

// Quantities, rates and minimum rents a user may enter lie within ±1'000'000'000: every amount
// and total made of them stays a finite number that pages and documents can show.
constexpr double kInputLimit = 1e9;
bool inputInRange(double v);
// The message for a value outside that range: "<what> muss zwischen -1'000'000'000 und
// 1'000'000'000 liegen."
std::string outOfRangeText(std::string_view what);

// Quantity × rate rounded to cents (halves away from zero), raised to the machine's minimum
// rent for machine positions with a positive quantity.
double Amount(const Position& p);
// True when the minimum rent raised the amount.
bool MinApplied(const Position& p);
// Sum of the position amounts, rounded to cents.
double Total(const Rental& r);
double Total(const Offer& o);
// Plain sum of the stored item amounts (no rounding).
double Total(const Invoice& inv);
// Smallest / greatest non-empty position date (text order).
std::string FirstDate(const Rental& r);
std::string LastDate(const Rental& r);
