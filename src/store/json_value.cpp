/*
 * Writes a JSON tree as compact text, without blanks or line breaks, by walking it recursively and
 * appending each part to one string. Strings and names share appendQuoted, and fractions esNumber,
 * with the data-file writer.
 */
#include "store/json_value.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "store/json_out.h"

namespace jsonout {
namespace {
void append(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto& [k, m] : v.items()) {  // nlohmann::json keeps its members sorted by name
        if (!first) out += ',';
        first = false;
        appendQuoted(out, k);
        out += ':';
        append(out, m);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        append(out, v[i]);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string: appendQuoted(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    // Unsigned values have their own case because those above the int64_t maximum would not
    // survive the signed one.
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      // JSON has no text for NaN or infinity, so they become null; a double 3.0 comes out as 3.
      out += std::isfinite(d) ? esNumber(d) : "null";
      break;
    }
    default: out += "null"; break;
  }
}
}  // namespace

std::string canonical(const nlohmann::json& v) {
  std::string out;
  append(out, v);
  return out;
}
}  // namespace jsonout
