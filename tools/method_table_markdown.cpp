// Prints the theory table of README.md from the method table.
#include "methods/method_table.hpp"

#include <cstdio>

int main() {
  std::fputs(talvero::method_table_markdown().c_str(), stdout);
  return 0;
}
