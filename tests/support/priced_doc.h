// A document made by hand in a test gets what the document builders give it: the totals of its
// lines under the settings' terms and the VAT number as printed.
#pragma once
#include "docs/doc_model.h"
#include "store/money.h"
#include "store/uid.h"

namespace testing_support {
inline Doc priced(Doc doc, const Data& d) {
  money::Rappen net = 0;
  for (auto& l : doc.Lines) net += money::rappen(l.Amount);
  doc.Sum = money::totalsOf(net, money::currentTerms(d));
  doc.VatNo = vatNumberText(d.Setting("vat_no"));
  return doc;
}
}  // namespace testing_support
