// The machines' QR codes: which machine a code names, and the uses typed on its form.
#include "service/storage.h"

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "service/crypto.h"
#include "service/db_pool.h"

namespace service {
// An unknown token is a success holding an empty optional, so callers can tell it from a database
// error. The inner join also gives no row for a code whose business is gone. The columns fill
// QrMachine by position, so the SELECT list and the initialiser must change together.
Result<std::optional<QrMachine>> Storage::qrMachine(const std::string& token) {
  return impl_->run([&](pqxx::work& w) -> Result<std::optional<QrMachine>> {
    auto r = w.exec_params(
        "SELECT q.business_id, q.machine_id, q.token, q.name, q.unit, b.name FROM qr_machines q "
        "JOIN businesses b ON b.id = q.business_id WHERE q.token = $1",
        token);
    if (r.empty()) return std::optional<QrMachine>();
    return std::optional<QrMachine>(QrMachine{r[0][0].as<int64_t>(), r[0][1].as<int64_t>(), r[0][2].as<std::string>(),
                                              r[0][3].as<std::string>(), r[0][4].as<std::string>(),
                                              r[0][5].as<std::string>()});
  });
}

Result<bool> Storage::formFiled(const std::string& token, const std::string& formId) {
  // Uses filed without a form id are stored with NULL, so an empty id can match none of them and
  // needs no query.
  if (formId.empty()) return false;
  return impl_->run([&](pqxx::work& w) -> Result<bool> {
    return !w.exec_params("SELECT 1 FROM submissions WHERE token = $1 AND form_id = $2", token, formId).empty();
  });
}

Result<std::string> Storage::addSubmission(const QrMachine& m, const QrUse& s, const std::string& formId) {
  auto id = newId("s-");
  if (!id) return std::unexpected(id.error());
  return impl_->run([&](pqxx::work& w) -> Result<std::string> {
    std::optional<std::string> form;
    // An empty form id goes in as NULL, which the partial conflict rule leaves out: such uses are
    // added each time.
    if (!formId.empty()) form = formId;
    auto made = w.exec_params(
        "INSERT INTO submissions (id, business_id, token, machine_id, machine_name, unit, usage_date, quantity, "
        "operator_name, company, note, form_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "ON CONFLICT (token, form_id) WHERE form_id IS NOT NULL DO NOTHING RETURNING id",
        *id, m.business, m.token, m.machineId, m.name, m.unit, s.usageDate, s.quantity, s.operatorName, s.company, s.note,
        form);
    // A conflict returns no row. If a first post made s-A, a repeat draws a new id, inserts
    // nothing and gets s-A back below; its other values are dropped.
    if (!made.empty()) return *id;
    // the same form again: the use it made
    return w.exec_params1("SELECT id FROM submissions WHERE token = $1 AND form_id = $2", m.token, formId)[0].as<std::string>();
  });
}
}  // namespace service
