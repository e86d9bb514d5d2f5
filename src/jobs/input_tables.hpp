// Every declared key table of the input groups a job's input can give, in
// the order of docs/input.md: the documentation prints them, and the tests
// walk them.
#pragma once

#include "runtime/input_keys.hpp"

#include <span>
#include <string>

namespace talvero {

std::span<const InpGroupTable* const> inp_group_tables();
// The table of that id, or null.
const InpGroupTable* inp_group_table_by_id(const std::string& id);
// The markdown of docs/input.md between the markers "<!-- keys ID: begin -->"
// and "<!-- keys ID: end -->".
std::string inp_group_table_markdown(const std::string& id);

} // namespace talvero
