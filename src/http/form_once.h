// Creation forms are sent once. Each form shown carries a one-time token ("form_token"); the
// first post of it remembers what it made, and the same form posted again (a double click, the
// browser's back button and send again) answers with that instead of making a second record.
// Before sending, the page script writes the token into the page's address ("formular"), so
// that going back asks for the same form, and a form already sent leads to what it made.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "http/app.h"
#include "http/http.h"

struct Data;

namespace once {
// A new token, for a form whose page has no address of its own to come back to.
std::string newToken();
// The token of a form being shown: the one in the page's address when there is one, else a new one.
std::string tokenFor(const Request& r);
using Exists = std::function<bool(const Data&, const App::FormMade&)>;
using Make = std::function<Result<App::FormMade>(Data&)>;
struct Outcome {
  Status status;                          // the change's
  std::optional<App::FormMade> repeated;  // what the first post of this form made (nothing was done)
};
// Runs `make` in one change of the store, once per token: when the token's form made something
// already and `exists` still finds it, nothing is made and `repeated` holds it. Changes run one
// at a time, so the first post has made its record (or failed) before the next one looks. An
// edit (`fresh` false) runs every time, as no token counts for it.
Outcome saveOnce(App& app, const std::string& token, bool fresh, const Exists& exists, const Make& make);
// For a page showing a new form: what the token in its address made, when it made something.
std::optional<App::FormMade> shownBefore(App& app, const Request& r);
}  // namespace once
