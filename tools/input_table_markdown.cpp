// Prints the key tables and the table of relations of docs/input.md from
// the declared tables of the group readers: one table by its id (or
// `relations`), or every table between its markers.
//   input_table_markdown [ID]
#include "jobs/input_tables.hpp"
#include "runtime/input_relations.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::string(argv[1]) == "relations") {
      std::fputs(talvero::inp_relations_markdown().c_str(), stdout);
      return 0;
    }
    const talvero::InpGroupTable* t = talvero::inp_group_table_by_id(argv[1]);
    if (!t) {
      std::fprintf(stderr, "no key table '%s'; the tables are: relations", argv[1]);
      for (const talvero::InpGroupTable* u : talvero::inp_group_tables()) std::fprintf(stderr, " %s", u->id);
      std::fprintf(stderr, "\n");
      return 1;
    }
    std::fputs(talvero::inp_group_markdown(*t).c_str(), stdout);
    return 0;
  }
  for (const talvero::InpGroupTable* t : talvero::inp_group_tables())
    std::printf("<!-- keys %s: begin -->\n%s<!-- keys %s: end -->\n\n", t->id,
                talvero::inp_group_markdown(*t).c_str(), t->id);
  std::printf("<!-- relations input: begin -->\n%s<!-- relations input: end -->\n",
              talvero::inp_relations_markdown().c_str());
  return 0;
}
