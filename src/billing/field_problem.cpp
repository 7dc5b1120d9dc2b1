#include "billing/field_problem.h"

namespace billing {
std::string problemText(const std::vector<FieldProblem>& problems) {
  std::string out;
  for (auto& p : problems) out += (out.empty() ? "" : "\n") + p.text;
  return out;
}

std::string fieldNames(const std::vector<FieldProblem>& problems) {
  std::string out;
  for (auto& p : problems) out += (out.empty() ? "" : " ") + p.field;
  return out;
}

Status refusedFor(const std::vector<FieldProblem>& problems) {
  if (problems.empty()) return {};
  return fail(problemText(problems));
}
}  // namespace billing
