// The form reader: a URL-encoded body and query, and the same bytes as one multipart value.
#include <cstdint>
#include <string>

#include "store/format.h"
#include "http/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  Request r;
  r.method = "POST";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = in;
  r.query = in.substr(0, in.size() / 2);
  r.multipart.push_back({"notiz", UploadedFile{"", "", in}});
  Form f(r);
  for (const char* name : {"id", "p_qty", "p_text", "notiz"})
    for (auto& v : f.all(name)) (void)fmtx::parseNum(v);
  (void)f.get("id");
  (void)queryValue(r, "kunde");
  return 0;
}
