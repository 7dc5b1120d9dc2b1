// Documents by mail from the program: the mail account in the settings with a test mail, the
// send form of invoices, reminders and offers, and invoices ticked on the list sent one by one.
#pragma once

class Router;

namespace pages {

void mailArea(Router& rt);
}  // namespace pages
