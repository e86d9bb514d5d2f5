// Prints a table of the documentation from the method table: the theories
// that run (docs/methods.md, the default), the tasks, the excited-state words
// and their states (docs/methods.md) or the theories not in this version
// (docs/not-yet.md).
//   method_table_markdown [theories | tasks | states | missing]
#include "methods/method_table.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "theories";
  std::string table;
  if (what == "theories")
    table = talvero::method_table_markdown(talvero::method_rows::running);
  else if (what == "tasks")
    table = talvero::method_task_markdown();
  else if (what == "states")
    table = talvero::method_state_markdown();
  else if (what == "missing")
    table = talvero::method_table_markdown(talvero::method_rows::missing);
  else {
    std::fprintf(stderr, "usage: method_table_markdown [theories | tasks | states | missing]\n");
    return 1;
  }
  std::fputs(table.c_str(), stdout);
  return 0;
}
