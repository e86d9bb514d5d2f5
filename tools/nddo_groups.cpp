// Writes the nddo and basis groups of an NDDO data file for the given
// elements from a set of the basis library and the program's spherical-atom
// SCF (tools/nddo_group_generator.hpp gives the choices made).
//
// Usage: nddo_groups --library FILE --elements H,C,N,O --out FILE
//                    [--functional NAME] [--switches "eq=1 df=1 ..."] [--lv N]
// Elements are symbols or atomic numbers. The groups the fits add (nddo1,
// nddo2, nddo3) are not written.
#include "nddo_group_generator.hpp"

#include "molecule/elements.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int element_number(const std::string& name) {
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) return std::atoi(name.c_str());
  for (int z = 1; z <= 54; ++z) {
    const std::string s = talvero::mol_element_symbol(z);
    if (s.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(s[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return z;
  }
  return -1;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s --library FILE --elements H,C,... --out FILE [--functional NAME]"
               " [--switches TEXT] [--lv N]\n",
               self);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  talvero::nddo_generator_options options;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (arg == "--library") {
      options.library = value;
    } else if (arg == "--out") {
      out_path = value;
    } else if (arg == "--functional") {
      options.functional = value;
    } else if (arg == "--switches") {
      options.switches = value;
    } else if (arg == "--lv") {
      options.lv = std::atoi(value.c_str());
    } else if (arg == "--elements") {
      std::size_t at = 0;
      while (at <= value.size()) {
        const std::size_t comma = value.find(',', at);
        const std::string name = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const int z = element_number(name);
        if (z < 1) {
          std::fprintf(stderr, "unknown element '%s'\n", name.c_str());
          return 1;
        }
        options.Z.push_back(z);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else {
      return usage(argv[0]);
    }
  }
  if (options.library.empty() || out_path.empty() || options.Z.empty()) return usage(argv[0]);
  talvero::mem_stack(nullptr, std::int64_t{512} << 20, 0);
  talvero::rec_open("", -64);
  const talvero::nddo_generated_groups groups = talvero::nddo_generate_groups(options);
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "cannot write '%s'\n", out_path.c_str());
    return 1;
  }
  std::fputs(groups.text.c_str(), out);
  std::fclose(out);
  for (const auto& e : groups.elements)
    std::printf(" %-2s L=%d Lv=%d E(atom)=%.10f\n", talvero::mol_element_symbol(e.Z), e.L, e.Lv,
                e.energy);
  return 0;
}
