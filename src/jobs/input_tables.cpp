// The list of the declared key tables (each is defined beside its reader).
#include "jobs/input_tables.hpp"

#include "jobs/task_dispatch.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {

const InpGroupTable* const kInputTables[] = {
    &inp_table_system,
    &inp_table_control,
    &inp_table_d2edr2,
};

} // namespace

std::span<const InpGroupTable* const> inp_group_tables() { return kInputTables; }

const InpGroupTable* inp_group_table_by_id(const std::string& id) {
  for (const InpGroupTable* t : kInputTables)
    if (id == t->id) return t;
  return nullptr;
}

std::string inp_group_table_markdown(const std::string& id) {
  const InpGroupTable* t = inp_group_table_by_id(id);
  return t ? inp_group_markdown(*t) : std::string();
}

} // namespace talvero
