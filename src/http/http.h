// Our own request and response types: handlers are plain functions over these, so they are
// tested without sockets. Only web/server.cpp knows the HTTP library.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <cstddef>
#include <vector>


// What a form may bring unless its route says more (uploads have their own limits).
constexpr size_t kFormBodyLimit = 1u << 20;
struct UploadedFile {
  std::string filename;
  std::string contentType;
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::string query;  // raw query string without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Parts of a multipart body: name -> (value or file), in the order received.
  std::vector<std::pair<std::string, UploadedFile>> multipart;

  // First header of that name (compared without regard to case), or empty text.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(const std::string& name, const std::string& value);
  std::string header(std::string_view name) const;
  void text(int code, const std::string& s);  // text/plain; charset=utf-8
  void html(int code, const std::string& s);  // text/html; charset=utf-8
};

using Handler = std::function<void(const Request&, Response&)>;
// Looks at a request before its body is read (the body is still empty): returns how many body
// bytes it may bring, or 0 after filling the response that answers it at once.
using Precheck = std::function<size_t(const Request&, Response&)>;

bool equalsIgnoreCase(std::string_view a, std::string_view b);
