#pragma once

// The support basics under the names the exchange model uses.

#include "orv_support/debug_event.hpp"
#include "orv_support/escape.hpp"
#include "orv_support/fatal.hpp"
#include "orv_support/result.hpp"

namespace orv_exchange {

using orv_support::append_quoted_literal;
using orv_support::at;
using orv_support::bounds_message;
using orv_support::check;
using orv_support::fatal;
using orv_support::quoted_literal;
using orv_support::report_path;
using orv_support::Result;
using orv_support::unexpected;
using orv_support::Unexpected;
namespace debug = orv_support::debug;

}  // namespace orv_exchange
