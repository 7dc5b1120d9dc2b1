#include "pages/documents.h"

#include <nlohmann/json.hpp>

#include "billing/archive.h"
#include "documents/doc_pdf.h"
#include "documents/docx.h"
#include "documents/logos.h"
#include "documents/picture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/format.h"
#include "store/store.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"

namespace pages {

namespace fs = std::filesystem;
using nlohmann::json;


void invoicePDF(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Invoice* inv = d->Invoice(parseID(queryValue(r, "id")));
  if (!inv) {
    w.text(404, "404 page not found");
    return;
  }
  auto pdf = billing::invoicePDF(app.dir, *d, *inv);
  if (!pdf) {
    w.text(httpStatus(pdf.error(), 500), pdf.error().msg);
    return;
  }
  sendPDF(w, std::move(*pdf), documents::inlineDisposition(billing::invoiceFileName(*d, *inv)));
}

void sendPDF(Response& w, std::string bytes, const std::string& disposition) {
  w.status = 200;
  w.setHeader("Content-Type", "application/pdf");
  w.setHeader("Content-Disposition", disposition);
  w.body = std::move(bytes);
}

void sendDocx(Response& w, const documents::Doc& doc, const std::string& fileName) {
  auto bytes = documents::docxFor(doc);
  if (!bytes) {
    w.text(httpStatus(bytes.error(), 500), bytes.error().msg);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  w.setHeader("Content-Disposition", documents::attachmentDisposition(fileName));
  w.body = std::move(*bytes);
}

void invoiceWord(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Invoice* inv = d->Invoice(parseID(queryValue(r, "id")));
  if (!inv) {
    w.text(404, "404 page not found");
    return;
  }
  documents::Doc doc = documents::invoiceDoc(*d, *inv);
  sendDocx(w, doc, documents::docWord(doc) + " " + inv->number + " " + d->CustomerName(inv->customer_id) + ".docx");
}

void documentArea(Router& rt) {
  rt.add("GET", "/rechnungen/pdf", Guard::NeedData, invoicePDF);
  rt.add("GET", "/rechnungen/word", Guard::NeedData, invoiceWord);
}
}  // namespace pages
