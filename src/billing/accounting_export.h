// Files for the accountant: the invoices and the payments of a period as CSV for spreadsheet
// programs (UTF-8 with BOM, semicolons, CR LF, amounts as 1234.50, dates as dd.mm.yyyy).
#pragma once
#include <string>

#include "billing/vat_return.h"
#include "store/model.h"

namespace billing {
// Nummer;Datum;Kunde;Netto <rate> %;MWST <rate> % (each rate of the period);Ohne MWST;Rundung;
// Total;Status;Bezahlt am — the invoices dated in the period, in number order.
std::string invoicesCsv(const Data& d, const VatPeriod& p);
// Datum;Rechnung;Kunde;Betrag;Referenz — the payments dated in the period, in date order.
std::string paymentsCsv(const Data& d, const VatPeriod& p);
}  // namespace billing
