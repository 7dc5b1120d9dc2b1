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
// What the token's first post made. Called inside the store's change, which runs one at a
// time, so the first post has made its record (or failed) before the next one asks here.
std::optional<App::FormMade> made(App& app, const std::string& token);
// Remembers what the token's post made (inside the same change).
void remember(App& app, const std::string& token, App::FormMade m);
// Forgets it again: the change that made it was not saved.
void forget(App& app, const std::string& token);
// Inside the store's change: makes the record once per token. When the token's form made one
// already and `exists` finds it, nothing is made, `repeated` holds it and the change fails with
// an empty message (nothing to save); else `make` runs and what it made is remembered.
Status createOnce(App& app, Data& d, const std::string& token, const std::function<bool(const Data&, const App::FormMade&)>& exists,
                  const std::function<Result<App::FormMade>(Data&)>& make, std::optional<App::FormMade>& repeated);
// The same for a form that edits (`fresh` false: `make` saves, no token counts) or makes a
// record (`fresh` true: once per token).
Status saveOnce(App& app, Data& d, const std::string& token, bool fresh,
                const std::function<bool(const Data&, const App::FormMade&)>& exists,
                const std::function<Result<App::FormMade>(Data&)>& make, std::optional<App::FormMade>& repeated);
// For a page showing a new form: what the token in its address made, when it made something.
std::optional<App::FormMade> shownBefore(App& app, const Request& r);
}  // namespace once
