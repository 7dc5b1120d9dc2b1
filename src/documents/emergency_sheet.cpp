/*
 * Draws one page with PdfWriter: heading, business code, recovery code as text and as QR code,
 * then three steps in German. Positions are millimetres from the top left corner, and a font holds
 * for the texts after it until the next setFont, so the order of calls matters. A PDF failure
 * surfaces only in output() at the end.
 */
#include "documents/emergency_sheet.h"

#include <qrcodegen.hpp>

#include "documents/pdf_writer.h"

namespace documents {
Result<std::string> emergencySheetPDF(const std::string& recoveryCode, const std::string& businessCode,
                                      const std::string& businessName, const std::string& date) {
  PdfWriter pdf;
  pdf.setInfo("Tarvolin – Notfallblatt der Cloud-Sicherung", "Tarvolin 3");
  pdf.addPage();
  pdf.setFont("B", 18);
  pdf.text(20, 28, "Notfallblatt – Cloud-Sicherung von Tarvolin");
  pdf.setFont("", 10);
  pdf.text(20, 36, businessName + (date.empty() ? "" : " · erstellt am " + date));

  pdf.setFont("B", 11);
  pdf.text(20, 52, "Betriebs-Code");
  pdf.setFont("B", 16);
  pdf.text(20, 60, businessCode);
  pdf.setFont("B", 11);
  pdf.text(20, 74, "Wiederherstellungscode");
  pdf.setFont("", 13);
  // seven groups to a line
  std::string first = recoveryCode.substr(0, std::min<size_t>(recoveryCode.size(), 34));
  // Seven groups of four with six separators are 34 characters, so index 34 is the separator at
  // the line break and is dropped.
  std::string second = recoveryCode.size() > 35 ? recoveryCode.substr(35) : "";
  pdf.text(20, 83, first);
  pdf.text(20, 91, second);

  // Encodes the code in one piece, separators included, not the two printed lines.
  auto qr = qrcodegen::QrCode::encodeText(recoveryCode.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  const double size = 50, at = 140, top = 46;
  // With 33 modules a side, for example, each square is 50 / 33 = 1.52 mm. The extra 0.01 mm below
  // makes neighbours overlap, so no hairlines show between them.
  double s = size / qr.getSize();
  pdf.setFillColor(0, 0, 0);
  for (int i = 0; i < qr.getSize(); ++i)
    for (int j = 0; j < qr.getSize(); ++j)
      if (qr.getModule(j, i)) pdf.fillRect(at + j * s, top + i * s, s + 0.01, s + 0.01);

  pdf.setFont("B", 12);
  pdf.text(20, 112, "Wenn der Computer verloren, gestohlen oder kaputt ist");
  pdf.setFont("", 11);
  double y = 120;
  for (const char* sentence :
       {"1. Tarvolin auf dem neuen Computer installieren und starten; auf der Willkommensseite «Daten aus der "
        "Tarvolin Cloud holen» wählen.",
        "2. Den Betriebs-Code und den Wiederherstellungscode von diesem Blatt eintippen: Tarvolin holt die neueste "
        "Sicherung, prüft und entschlüsselt sie und übernimmt Rechnungen, Kunden, Logos, Archiv und Journal.",
        "3. Der alte Computer ist danach von der Cloud getrennt; dieses Blatt sicher aufbewahren (nicht beim "
        "Computer), denn wer den Code hat, kann die Daten lesen – ohne den Code kann es niemand, auch Tarvolin nicht."}) {
    // multiCell returns the y below the wrapped text, so the next step starts 3 mm further down
    // however many lines this one took.
    y = pdf.multiCell(20, y, 170, 5.5, sentence) + 3;
  }
  return pdf.output();
}
}  // namespace documents
