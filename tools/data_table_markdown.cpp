// Prints the field tables of the model data formats in docs/models.md from
// the declared tables of their readers: one table by its id, or every
// table between its markers.
//   data_table_markdown [ID]
#include "models/model_parameters.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc > 1) {
    const talvero::DataFormatTable* t = talvero::model_data_table_by_id(argv[1]);
    if (!t) {
      std::fprintf(stderr, "no field table '%s'; the tables are:", argv[1]);
      for (const talvero::DataFormatTable* u : talvero::model_data_tables()) std::fprintf(stderr, " %s", u->id);
      std::fprintf(stderr, "\n");
      return 1;
    }
    std::fputs(talvero::data_format_markdown(*t).c_str(), stdout);
    return 0;
  }
  for (const talvero::DataFormatTable* t : talvero::model_data_tables())
    std::printf("<!-- fields %s: begin -->\n%s<!-- fields %s: end -->\n\n", t->id,
                talvero::data_format_markdown(*t).c_str(), t->id);
  return 0;
}
