// A document made by hand in a test gets what the document builders give it: the totals of its
// lines under the settings' terms and the VAT number as printed.
#pragma once
#include "documents/doc_model.h"

namespace testing_support {
inline documents::Doc priced(documents::Doc doc, const Data& d) {
  documents::finishFromLines(doc, d);
  return doc;
}
}  // namespace testing_support
