// A JSON value the program makes itself, as text in the data file's form: object members sorted
// by name, numbers in the ECMAScript form (3, not 3.0), strings escaped like every other text.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace jsonout {
std::string canonical(const nlohmann::json& v);
}  // namespace jsonout
