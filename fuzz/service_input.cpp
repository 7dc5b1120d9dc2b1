// What clients send to the cloud service: a JSON body, the QR form's fields, an uploaded picture.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "service/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto j = service::readJson(in);
  if (!j.is_discarded()) {
    (void)j.dump();  // whatever was read can be written again (valid UTF-8)
    for (const char* key : {"client_id", "name", "kennung"}) (void)service::textOf(j, key, 50);
    if (j.is_object() && j.contains("files") && j["files"].is_array())
      for (auto& f : j["files"]) (void)service::textOf(f, "kind", 20);
  }
  std::string half = in.substr(0, in.size() / 2), rest = in.substr(in.size() / 2);
  auto form = service::qrFormOf(half, rest, in, half, rest);
  service::QrUse use;
  if (service::qrFormProblem(form, use).empty()) (void)nlohmann::json(use.operatorName + use.note).dump();
  (void)service::html(service::cleanText(in, 100));
  (void)service::imageType(in);
  return 0;
}
