// Form fields of a request: one lookup over the body (URL-encoded or multipart) and the query
// string; the body wins, the first value counts, a missing field is empty.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"

class Form {
 public:
  explicit Form(const Request& r);
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of the field, body values first.
  std::vector<std::string> all(std::string_view name) const;
  // An uploaded file of the field, or null.
  const UploadedFile* file(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
  const Request& req_;
};

// Decodes an application/x-www-form-urlencoded text ("+" is a blank).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view q);
// The first value of a query parameter of the request URL, or empty text.
std::string queryValue(const Request& r, std::string_view name);
