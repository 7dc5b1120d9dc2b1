// Files for the accountant: the invoices and the payments of a period as CSV for spreadsheet
// programs (UTF-8 with BOM, semicolons, CR LF, amounts as 1234.50, dates as dd.mm.yyyy), and the
// same as bookings for Banana Accounting's import of text files with column heads.
#pragma once
#include <string>

#include "billing/vat_return.h"
#include "platform/error.h"
#include "store/journal.h"
#include "store/model.h"

namespace billing {
// Nummer;Datum;Kunde;Netto <rate> %;MWST <rate> % (each rate of the period);Ohne MWST;Rundung;
// Total;Status;Bezahlt am — the invoices dated in the period, in number order.
std::string invoicesCsv(const Data& d, const VatPeriod& p);
// Datum;Rechnung;Kunde;Betrag;Referenz — the payments dated in the period, in date order.
std::string paymentsCsv(const Data& d, const VatPeriod& p);
// Nr;Zeit;Ereignis;Rechnung;Vorher;Nachher;Angaben;Dokument SHA-256;Vorgänger;Prüfsumme — the
// journal's entries for the auditor, with the hashes that chain them.
std::string journalCsv(const std::vector<journal::Entry>& entries);

// The accounts the bookings go to, kept as settings "banana_debtors", "banana_bank",
// "banana_revenue", "banana_vat"; the Swiss SME chart's numbers until set.
struct BookingAccounts {
  std::string debtors = "1100", bank = "1020", revenue = "3400", vat = "2200";
  bool operator==(const BookingAccounts&) const = default;
};
BookingAccounts bookingAccounts(const Data& d);
// Each account a number of letters, digits, points or dashes (at most 20).
Status setBookingAccounts(Data& d, const BookingAccounts& a);
// The VAT code Banana's Swiss VAT table gives sales at a rate: "V81" for 8.1 %, "V26" for 2.6 %;
// on the net tax rate method "F1" and "F2" for the two net tax rates.
std::string bananaVatCode(const VatRateFigure& r, const VatMethod& m);
// Tab-separated, UTF-8, one head line (Date Doc Description AccountDebit AccountCredit Amount
// VatCode VatAccount), dates yyyy-mm-dd, amounts 1234.50: the invoices of the period on the
// debtors with their revenue per rate including VAT (Banana takes the VAT out by the code), the
// cancellations of the period the other way round, the payments of the period from the bank to
// the debtors (what comes in beyond an invoice's total, as reminder fees, to the revenue).
std::string bananaBookings(const Data& d, const VatPeriod& p, const BookingAccounts& a);
}  // namespace billing
