#pragma once

// model_report.txt: what the model rests on, per view and as a whole, in
// plain "name: value" lines a user can read and a script can parse.

#include <string>

#include "model/multi_view_model.h"

namespace slscan {

std::string formatModelReport(const MultiViewModel& model);

}  // namespace slscan
