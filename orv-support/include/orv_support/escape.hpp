#pragma once

#include <string>
#include <string_view>

namespace orv_support {

// The text between double quotes with `"`, `\`, tab, line feed, carriage
// return and NUL escaped, other C0 controls, DEL and C1 controls as \u{hex}.
std::string quoted_literal(std::string_view text);
void append_quoted_literal(std::string& out, std::string_view text);

}  // namespace orv_support
