// The service's tables, built and changed step by step as the service grew.
#pragma once
#include <pqxx/pqxx>

#include "platform/error.h"

namespace service {
// Runs the steps this database has not had yet, in one transaction; several instances starting
// at once wait for each other. Refuses a database newer than this service.
Status migrate(pqxx::work& w);
}  // namespace service
