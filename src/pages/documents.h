// Document downloads: the invoice as PDF and Word file.
#pragma once
#include <string>

#include "http/http.h"

struct App;
class Router;

struct Data;
namespace documents {
struct Doc;
}

namespace pages {

void invoicePDF(App& app, const Request& r, Response& w);
void invoiceWord(App& app, const Request& r, Response& w);
// Answers 200 with the PDF bytes and the given Content-Disposition.
void sendPDF(Response& w, std::string bytes, const std::string& disposition);
// Answers with the Word document of doc (or 500 with the writer's error).
void sendDocx(Response& w, const documents::Doc& doc, const std::string& fileName);
// The invoice's PDF and Word file.
void documentArea(Router& rt);
}  // namespace pages
