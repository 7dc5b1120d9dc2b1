// What is wrong with a form, field by field: the forms name every mistake at once and mark each field.
#pragma once
#include <string>
#include <vector>

#include "platform/error.h"

namespace billing {
// What is wrong with one field of a form: the field's name in the form ("rate"; "p_qty#2" for the third of the
// rows' quantity fields, counting every posted row from 0) and the sentence that says so, naming the field by
// its label.
struct FieldProblem {
  std::string field;
  std::string text;
};
// The problems' sentences, one a line.
std::string problemText(const std::vector<FieldProblem>& problems);
// The fields' names, blank-separated: what a refused form marks.
std::string fieldNames(const std::vector<FieldProblem>& problems);
// Refused with every problem's sentence; fine when there is none.
Status refusedFor(const std::vector<FieldProblem>& problems);
}  // namespace billing
