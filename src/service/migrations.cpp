#include "service/migrations.h"

#include <iterator>

namespace service {
namespace {
// Each step runs once, in order, in its own transaction; the number of steps done is kept in
// schema_version. Never change a step that has shipped: add one.
const char* const kMigrations[] = {
    R"(
CREATE TABLE businesses (
  id bigserial PRIMARY KEY,
  kennung_hash text NOT NULL UNIQUE,
  code text NOT NULL UNIQUE,
  name text NOT NULL DEFAULT '',
  version text NOT NULL DEFAULT '',
  lists jsonb NOT NULL DEFAULT '{"customers": [], "machines": []}',
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE business_secrets (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE users (
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  id text NOT NULL,
  login text NOT NULL,
  name text NOT NULL,
  active boolean NOT NULL,
  pin_hash text NOT NULL DEFAULT '',
  failed integer NOT NULL DEFAULT 0,
  locked_until timestamptz,
  PRIMARY KEY (business_id, id),
  CONSTRAINT users_login UNIQUE (business_id, login) DEFERRABLE INITIALLY DEFERRED
);
CREATE TABLE sessions (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL,
  user_id text NOT NULL,
  expires timestamptz NOT NULL,
  FOREIGN KEY (business_id, user_id) REFERENCES users ON DELETE CASCADE
);
CREATE TABLE reports (
  id text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  user_id text NOT NULL,
  user_name text NOT NULL,
  client_id text NOT NULL,
  payload jsonb NOT NULL,
  status text NOT NULL,
  received timestamptz NOT NULL DEFAULT now(),
  UNIQUE (business_id, client_id)
);
CREATE INDEX reports_waiting ON reports (business_id, status);
CREATE TABLE files (
  id text PRIMARY KEY,
  report_id text NOT NULL REFERENCES reports ON DELETE CASCADE,
  position integer NOT NULL,
  kind text NOT NULL,
  mime text NOT NULL,
  data bytea,
  UNIQUE (report_id, position)
);
CREATE TABLE qr_machines (
  token text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  machine_id bigint NOT NULL,
  name text NOT NULL,
  unit text NOT NULL
);
CREATE TABLE submissions (
  id text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  token text NOT NULL,
  machine_id bigint NOT NULL,
  machine_name text NOT NULL,
  unit text NOT NULL,
  usage_date text NOT NULL,
  quantity double precision NOT NULL,
  operator_name text NOT NULL,
  company text NOT NULL,
  note text NOT NULL,
  submitted_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX submissions_business ON submissions (business_id, submitted_at);
CREATE TABLE rate_events (
  key text NOT NULL,
  at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX rate_events_key ON rate_events (key, at);
)",
    // a computer's identifier no longer names a business: two registrations are two businesses
    R"(
ALTER TABLE businesses DROP CONSTRAINT businesses_kennung_hash_key;
CREATE INDEX businesses_kennung ON businesses (kennung_hash);
)",
    // the secret lookup retires a business's older secrets by this index
    R"(
CREATE INDEX business_secrets_business ON business_secrets (business_id, created_at);
)",
    // every instance hears which business's reports changed and whose secrets ended, and forgets
    // what it kept of them
    R"(
CREATE FUNCTION tarvolin_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  b bigint;
BEGIN
  IF TG_OP = 'DELETE' THEN b := OLD.business_id; ELSE b := NEW.business_id; END IF;
  PERFORM pg_notify('tarvolin_changes', CASE WHEN TG_TABLE_NAME = 'reports' THEN 'r' ELSE 's' END || b);
  RETURN NULL;
END $$;
CREATE TRIGGER reports_changed AFTER INSERT OR UPDATE OR DELETE ON reports
  FOR EACH ROW EXECUTE FUNCTION tarvolin_changed();
CREATE TRIGGER secrets_changed AFTER UPDATE OR DELETE ON business_secrets
  FOR EACH ROW EXECUTE FUNCTION tarvolin_changed();
)",
    // a driver started a planned job on the phone; the program takes it and forgets it here
    R"(
CREATE TABLE job_starts (
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  job_id bigint NOT NULL,
  user_name text NOT NULL,
  at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (business_id, job_id)
);
)",
    // a login's attempt is reserved before its PIN is checked (each row one attempt), and the
    // attempts of an address name the login they were for
    R"(
ALTER TABLE rate_events ADD COLUMN id bigserial, ADD COLUMN subject text NOT NULL DEFAULT '';
CREATE INDEX rate_events_subject ON rate_events (subject) WHERE subject <> '';
)",
    // a QR form sent twice (a reload, a double tap) is one use: its page gave it an id of its own
    R"(
ALTER TABLE submissions ADD COLUMN form_id text;
CREATE UNIQUE INDEX submissions_form ON submissions (token, form_id) WHERE form_id IS NOT NULL;
)",
    // A report belongs to who wrote it: each carries a one-time proof its writer's phone was given at login,
    // so that it reaches the office under the writer's name even when another employee sends it from the
    // shared phone (only once the writer is blocked; until then it waits for its writer). Why a session
    // ended (a new PIN, a blocked employee) is kept for a while, so that the phone can say so.
    R"(
CREATE TABLE report_proofs (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL,
  user_id text NOT NULL,
  client_id text,
  created_at timestamptz NOT NULL DEFAULT now(),
  FOREIGN KEY (business_id, user_id) REFERENCES users ON DELETE CASCADE
);
CREATE TABLE ended_sessions (
  hash text PRIMARY KEY,
  reason text NOT NULL,
  at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE reports ADD COLUMN sent_by text NOT NULL DEFAULT '';
)",
    // the encrypted copies of the program's books, in pieces; the service cannot read them
    R"(
ALTER TABLE businesses ADD COLUMN backup_login text;
CREATE TABLE backups (
  id bigserial PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  size bigint NOT NULL DEFAULT 0,
  sha256 text NOT NULL DEFAULT '',
  complete boolean NOT NULL DEFAULT false
);
CREATE INDEX backups_business ON backups (business_id, created_at);
CREATE TABLE backup_pieces (
  backup_id bigint NOT NULL REFERENCES backups ON DELETE CASCADE,
  seq integer NOT NULL,
  data bytea NOT NULL,
  PRIMARY KEY (backup_id, seq)
);
ALTER TABLE backup_pieces ALTER COLUMN data SET STORAGE EXTERNAL;
)",
};
}  // namespace

Status migrate(pqxx::work& w) {
  // one instance at a time: the others wait here and then find the steps done
  w.exec("SELECT pg_advisory_xact_lock(87330001)");
  w.exec("CREATE TABLE IF NOT EXISTS schema_version (steps integer NOT NULL)");
  auto r = w.exec("SELECT steps FROM schema_version");
  int done = r.empty() ? 0 : r[0][0].as<int>();
  if (r.empty()) w.exec("INSERT INTO schema_version VALUES (0)");
  int all = static_cast<int>(std::size(kMigrations));
  if (done > all) return fail("Die Datenbank ist neuer als dieses Programm.");
  for (int i = done; i < all; ++i) w.exec(kMigrations[i]);
  w.exec_params("UPDATE schema_version SET steps = $1", all);
  return {};
}
}  // namespace service
