// Basis-set input: reads the element blocks of a basis library group for
// the distinct (element, set name) pairs of the molecule, builds and
// normalises one shell set per pair and stores the molecular basis record.
//
// Library group text (free format, line breaks carry no meaning):
//   $<group> [c137 = x] [nuc = i] [type = word] [default = name]
//     [set = name|name...]  Z n  <element data>  ...  $end
#include "input/basis_input.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "models/nddo/sto_ng_expansion.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

constexpr int kListBytes = 1024; // set lists and default names
constexpr double kCutoffThreshold = 1e-14;

// The form in which the element data are written.
enum class Form { Segmented, Gc, Canonic, Slater };

// Alternative k of a set name: the text after its k-th '&' up to the next
// one (empty when the name has fewer alternatives), at most width bytes.
std::string_view alternative(const char* name, int width, int k) {
  const std::string_view whole(name, strnlen(name, static_cast<std::size_t>(width > 0 ? width : 0)));
  std::size_t start = 0;
  for (int i = 0; i < k; ++i) {
    const std::size_t amp = whole.find('&', start);
    if (amp == std::string_view::npos) return {};
    start = amp + 1;
  }
  const std::size_t end = whole.find('&', start);
  return whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The library text and what the reader knows about it.
struct Library {
  std::FILE* f = nullptr;
  bool own = false; // a file opened here (the input is never closed)
  double c137 = 0.0;
  int four = 0;
  Form form = Form::Segmented;
  int element = 0;      // the element being read, for messages
  bool needed = false;  // whether the molecule holds it (else it is read past)
  // The molecule's entries and their shell counts so far, for messages.
  const int* z = nullptr;
  const int* counts = nullptr;
  int entries = 0;
  long start = -1;      // where the data of the element being read begin
  int n = 0;            // its count of the "Z n" line
};

// Coefficients per primitive for one contraction: 1 scalar, 2 with the
// scalar-relativistic small component, 4 for Dirac-Coulomb (2 for L = 0).
int coefficient_count(int four, int L) {
  if (four == 0) return 1;
  if (four == 1 || L == 0) return 2;
  return 4;
}

// A whole number token (of a "Z n" line).
bool whole_token(const char* t) {
  if (*t == '+' || *t == '-') ++t;
  if (!*t) return false;
  for (; *t; ++t)
    if (!std::isdigit(static_cast<unsigned char>(*t))) return false;
  return true;
}

// Whether the text that follows the data of an element is where the next
// element, a set line or the group end stands.
bool at_element_boundary(std::FILE* f) {
  char a[64] = {}, b[64] = {};
  if (std::fscanf(f, "%63s", a) != 1) return true;
  if (a[0] == '$' || std::strncmp(a, "set", 3) == 0) return true;
  return whole_token(a) && std::fscanf(f, "%63s", b) == 1 && whole_token(b);
}

// Whether the element's data (the count n of its "Z n" line), read from f
// with the coefficients per primitive that `four` gives, end where the next
// element begins: the library's primitives carry that many.
bool element_shape_fits(std::FILE* f, Form form, int n, int four) {
  double v = 0.0;
  if (form == Form::Segmented) {
    for (int k = 0; k < n; ++k) {
      int L = 0, p = 0;
      double scale = 1.0;
      if (std::fscanf(f, "%d%d s =%lf", &L, &p, &scale) < 2 || L < 0 || p < 0) return false;
      for (int q = 0; q < p * (1 + coefficient_count(four, L)); ++q)
        if (std::fscanf(f, "%lf", &v) != 1) return false;
    }
  } else if (form == Form::Gc || form == Form::Canonic) {
    for (int L = 0; L <= n; ++L) {
      int p = 0, m = 0;
      if (std::fscanf(f, "%d%d", &p, &m) != 2 || p < 0 || m < 0) return false;
      if (form == Form::Canonic) {
        for (int k = 0; k < m; ++k)
          if (std::fscanf(f, "%lf", &v) != 1) return false;
        char star[2];
        if (std::fscanf(f, " %1[*]", star) != 1) return false;
      }
      for (int q = 0; q < p * (1 + m * coefficient_count(four, L)); ++q)
        if (std::fscanf(f, "%lf", &v) != 1) return false;
    }
  } else {
    return true;
  }
  return at_element_boundary(f);
}

// The library's element data read out of step: when they fit the
// coefficient count of another Hamiltonian, the library is made for that
// one and `$control four` does not match it; say so with both counts.
void explain_coefficient_count(const Library& lib) {
  if (lib.start < 0 || lib.form == Form::Slater) return;
  const long here = std::ftell(lib.f);
  for (int other = 0; other <= 2; ++other) {
    const int mine = lib.four >= 2 ? 2 : lib.four;
    if (other == mine) continue;
    std::fseek(lib.f, lib.start, SEEK_SET);
    if (!element_shape_fits(lib.f, lib.form, lib.n, other)) continue;
    // The relation of `$control four` and the library refuses the job.
    InpJob job;
    job.library = other;
    inp_note_job(job);
    break;
  }
  std::fseek(lib.f, here, SEEK_SET);
}

// Stops on library text that does not have the expected form.
[[noreturn]] void bad_library_text(const Library& lib, const char* expected) {
  std::printf("\n basis library, element %d (%s): %s expected\n", lib.element,
              mol_element_symbol(std::abs(lib.element)), expected);
  // The reader passes every element of the library: a fault in one the
  // molecule does not take names the molecule's elements it has not reached.
  if (!lib.needed) {
    std::string missing;
    int count = 0;
    for (int e = 0; e < lib.entries; ++e) {
      bool seen = lib.counts[e] > 0;
      for (int d = 0; d < e && !seen; ++d) seen = lib.z[d] == lib.z[e] && lib.counts[d] == 0;
      if (seen) continue;
      if (!missing.empty()) missing += ", ";
      missing += std::to_string(lib.z[e]) + " (" + mol_element_symbol(std::abs(lib.z[e])) + ")";
      ++count;
    }
    if (count > 0)
      std::printf(" element%s %s of the molecule %s not read: the library breaks off at element %d,"
                  " which the molecule does not take\n",
                  count == 1 ? "" : "s", missing.c_str(), count == 1 ? "is" : "are", lib.element);
  }
  explain_coefficient_count(lib);
  run_abort();
}

double read_double_basis_input(Library& lib) {
  double v = 0.0;
  if (std::fscanf(lib.f, "%lf", &v) != 1) bad_library_text(lib, "a number");
  if (!std::isfinite(v)) bad_library_text(lib, "a finite number");
  return v;
}

// Limits of a stored element entry: shells, primitives, angular momentum.
void check_shell(int z, int shells, int L, int p) {
  if (shells > BAS_MAX_SHELLS) {
    std::printf("\n basis for element %d: more than %d shells\n", z, BAS_MAX_SHELLS);
    run_abort();
  }
  if (p < 0 || p > BAS_MAX_PRIMITIVES) {
    std::printf("\n basis for element %d: %d primitives in a shell (at most %d)\n", z, p,
                BAS_MAX_PRIMITIVES);
    run_abort();
  }
  if (L < 0 || L > BAS_MAX_L) {
    std::printf("\n basis for element %d: angular momentum %d (at most %d)\n", z, L, BAS_MAX_L);
    run_abort();
  }
}

// A coefficient read where an exponent belongs, or an exponent tighter
// than any basis function: a Gaussian of exponent 1e12 bohr^-2 is 1e-6
// bohr wide, far inside the smallest nucleus (1e-4 bohr), and beyond it
// the normalisation and the integrals of the function leave the range of
// the numbers.
constexpr double kMaxExponent = 1e12;

void check_exponent(const Library& lib, int z, double a) {
  if (!(a > 0.0) || !std::isfinite(a)) {
    std::printf("\n basis for element %d: exponent %g?\n", z, a);
    explain_coefficient_count(lib);
    run_abort();
  }
  if (a > kMaxExponent) {
    std::printf("\n basis for element %d: exponent %g?\n an exponent takes values up to %g"
                " bohr^-2: a tighter function lies far inside the nucleus, and its integrals"
                " leave the range of the numbers\n", z, a, kMaxExponent);
    run_abort();
  }
}

// Stores primitive p of a shell from the raw coefficients of one group,
// normalised with the exponent as written (a).
void store_primitive(shell_input_rec& sh, int p, double a, double stored_a, const double* c,
                     const Library& lib) {
  sh.exponent[p] = stored_a;
  const double f = 1.0 / std::sqrt(int1e_radial_gauss_integral(2 * sh.L + 2, 2 * a));
  double set[4] = {f * c[0], 0.0, 0.0, 0.0};
  if (lib.four >= 1) set[1] = f * c[1] / lib.c137;
  if (lib.four >= 2) {
    if (sh.L == 0) {
      set[2] = set[0];
      set[3] = set[1];
    } else {
      set[2] = f * c[2];
      set[3] = f * c[3] / lib.c137;
    }
  }
  for (int m = 0; m < 4; ++m) sh.coef[m][p] = set[m];
}

// Reads one element's data (n from the "Z n" line) into out, or drops them
// when out is null. Returns the shell count.
int read_element(Library& lib, int z, int n, shell_input_rec* out) {
  lib.element = z;
  lib.needed = out != nullptr;
  lib.start = std::ftell(lib.f);
  lib.n = n;
  switch (lib.form) {
  case Form::Segmented: {
    if (out) check_shell(z, n, 0, 0);
    for (int k = 0; k < n; ++k) {
      int L = 0, p = 0;
      double s = 1.0;
      if (std::fscanf(lib.f, "%d%d s =%lf", &L, &p, &s) < 2)
        bad_library_text(lib, "a shell line (L, primitive count)");
      const int nc = coefficient_count(lib.four, L);
      if (out) {
        check_shell(z, k + 1, L, p);
        out[k].L = L;
        out[k].n = p;
      }
      for (int q = 0; q < p; ++q) {
        const double a = read_double_basis_input(lib);
        double c[4] = {};
        for (int m = 0; m < nc; ++m) c[m] = read_double_basis_input(lib);
        if (!out) continue;
        check_exponent(lib, z, a * s * s);
        store_primitive(out[k], q, a, a * s * s, c, lib);
      }
    }
    return n > 0 ? n : 0;
  }
  case Form::Gc:
  case Form::Canonic: {
    // n is the largest L; each L block gives m contractions over p exponents.
    int shells = 0;
    std::vector<double> c;
    for (int L = 0; L <= n; ++L) {
      int p = 0, m = 0;
      if (std::fscanf(lib.f, "%d%d", &p, &m) != 2)
        bad_library_text(lib, "an L block line (primitive count, contraction count)");
      if (lib.form == Form::Canonic) {
        for (int k = 0; k < m; ++k) read_double_basis_input(lib);
        char star[2];
        if (std::fscanf(lib.f, " %1[*]", star) != 1) bad_library_text(lib, "'*'");
      }
      const int nc = coefficient_count(lib.four, L);
      if (out) {
        check_shell(z, shells + (m > 0 ? m : 0), L, p);
        for (int k = 0; k < m; ++k) {
          out[shells + k].L = L;
          out[shells + k].n = p;
        }
      }
      c.assign(static_cast<std::size_t>(nc) * (m > 0 ? m : 0), 0.0);
      for (int q = 0; q < p; ++q) {
        const double a = read_double_basis_input(lib);
        for (double& v : c) v = read_double_basis_input(lib);
        if (!out) continue;
        check_exponent(lib, z, a);
        for (int k = 0; k < m; ++k)
          store_primitive(out[shells + k], q, a, a, c.data() + static_cast<std::size_t>(k) * nc,
                          lib);
      }
      if (m > 0) shells += m;
    }
    return shells;
  }
  case Form::Slater: {
    if (out) check_shell(z, n, 0, 0);
    for (int k = 0; k < n; ++k) {
      int L = 0, N = 0, g = 0;
      double zeta = 0.0;
      if (std::fscanf(lib.f, "%d%d%d%lf", &L, &N, &g, &zeta) != 4)
        bad_library_text(lib, "a Slater shell line (L, n, Gaussian count, zeta)");
      if (!out) continue;
      check_shell(z, k + 1, L, g);
      // Only 2 to 6 Gaussians and the tabulated shells have an expansion.
      if (!nddo_sto_ng_supported(N, L, g)) {
        std::printf("\n basis for element %d: Slater shell n=%d l=%d with %d Gaussians has no"
                    " STO-nG expansion (2 to 6 Gaussians, n <= 7 up to 4 and n <= 6 for 5 or 6,"
                    " l < n)\n",
                    z, N, L, g);
        run_abort();
      }
      shell_input_rec& sh = out[k];
      sh.L = L;
      sh.n = g;
      for (int m = 0; m < 4; ++m) std::fill(sh.coef[m], sh.coef[m] + g, 0.0);
      std::fill(sh.exponent, sh.exponent + g, 0.0);
      nddo_sto_ng_expansion(sh.exponent, sh.coef[0], N, L, g, zeta);
    }
    return n > 0 ? n : 0;
  }
  }
  return 0;
}

} // namespace

const char* inp_nuclear_model_text(int model) {
  return model == 1 ? "Gaussian nuclei of the first mass-number table"
         : model >= 2 ? "Gaussian nuclei of the second mass-number table"
                      : "point nuclei";
}

const char* inp_nuclear_model_word(int model) {
  return model == 0 ? "point" : model == 1 ? "finite" : model == 2 ? "new" : nullptr;
}

int inp_match_set_name(const char* list, const char* name, int width, int k) {
  if (std::strcmp(list, "*") == 0) return 2;
  const std::string_view wanted = alternative(name, width, k);
  std::string_view rest(list);
  for (;;) {
    const std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == wanted) return 1;
    if (bar == std::string_view::npos) return 0;
    rest.remove_prefix(bar + 1);
  }
}

void inp_read_basis_library_set(shell_input_rec* entries, int* counts, const int* z,
                                const char* names, const char* file, const char* group,
                                double c137, int* type, int* nuc, int width, int kind,
                                int n_entries, int four) {
  Library lib;
  lib.four = four;
  lib.z = z;
  lib.counts = counts;
  lib.entries = n_entries > 0 ? n_entries : 0;
  lib.c137 = c137;
  if (file[0] == '\0') {
    lib.f = stdin;
  } else {
    lib.f = std::fopen(file, "r");
    lib.own = true;
    if (!lib.f) {
      std::printf("\nfile '%s'?\n", file);
      run_abort();
    }
  }
  std::rewind(lib.f);
  std::string name(group);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (inp_find_group(lib.f, name.c_str(), 1) != 1) {
    std::printf("\n'%s'?\n", group);
    if (file[0] == '\0')
      std::printf(" no basis set: name a library file with `$control basis=` (such as"
                  " basis=cc-pVDZ, with the environment variable `basis` set to the library"
                  " folder), or give a `$%s` group in the input\n", name.c_str());
    else
      std::printf(" the library file '%s' has no `$%s` group\n", file, name.c_str());
    run_abort();
  }
  for (int e = 0; e < n_entries; ++e) counts[e] = 0;

  // Optional header lines, in this order.
  double lib_c137 = 0.0;
  if (std::fscanf(lib.f, " c137 = %lf", &lib_c137) == 1 && std::fabs(lib_c137 - c137) > 1e-10) {
    std::printf("\n the basis set of `$%s` was made with the speed of light c137 = %.12g (its"
                " header line), and this run takes %.12g (`$control a137`): give a137=%.12g, or"
                " a basis set made for this one\n",
                name.c_str(), lib_c137, c137, lib_c137);
    run_abort();
  }
  int lib_nuc = 0;
  if (std::fscanf(lib.f, " nuc =%d", &lib_nuc) == 1 && nuc) {
    if (*nuc < 0) {
      *nuc = lib_nuc;
    } else if (*nuc != lib_nuc) {
      const char* word = inp_nuclear_model_word(lib_nuc);
      std::printf("\n the basis set of `$%s` was made for nuclear model %d (its header line nuc"
                  " = %d: %s), and `$control nucleus=` gives model %d (%s): leave out nucleus"
                  " (the library's model then holds)%s%s\n",
                  name.c_str(), lib_nuc, lib_nuc, inp_nuclear_model_text(lib_nuc), *nuc,
                  inp_nuclear_model_text(*nuc), word ? " or give nucleus=" : "", word ? word : "");
      run_abort();
    }
  }
  *type = BAS_TYPE_NONE;
  char word[64] = {};
  if (std::fscanf(lib.f, " type = %63s", word) == 1) {
    inp_to_lower(word);
    const std::string_view w(word);
    if (w == "general") {
      *type = BAS_TYPE_GENERAL;
    } else if (w == "gc") {
      *type = BAS_TYPE_GC;
      lib.form = Form::Gc;
    } else if (w == "canonic") {
      *type = BAS_TYPE_CANONIC;
      lib.form = Form::Canonic;
    } else if (w == "sto") {
      if (four != 0) {
        std::printf("\n basis library: Slater-type shells (type = sto) need four = 0\n");
        run_abort();
      }
      lib.form = Form::Slater;
    }
  }
  char default_name[kListBytes] = {};
  char list[kListBytes] = {};
  if (std::fscanf(lib.f, " default = %1023s", default_name) == 1)
    std::memcpy(list, default_name, sizeof list);

  // Element blocks until "$end".
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  while (inp_find_group(lib.f, "end", 0) != 1) {
    if (std::fscanf(lib.f, " set = %1023s", list) == 1) continue;
    int Z = 0, n = 0;
    if (std::fscanf(lib.f, "%d%d", &Z, &n) != 2) {
      std::printf("\n %d?\n", Z);
      run_abort();
    }
    // Every entry of this element whose set name matches the list and that
    // has no shells yet receives the block; a block whose matching entries
    // all have shells already repeats an element of the set.
    int target = -1, matched = 0;
    std::vector<int> copies;
    for (int e = 0; e < n_entries; ++e) {
      if (z[e] != Z) continue;
      const char* own = names + e * w;
      // An atom without a name for this basis takes the library's default.
      const int match = alternative(own, width, kind).empty()
                            ? inp_match_set_name(list, default_name, kListBytes, 0)
                            : inp_match_set_name(list, own, width, kind);
      if (!match) continue;
      ++matched;
      if (counts[e] > 0) continue;
      if (target < 0)
        target = e;
      else
        copies.push_back(e);
    }
    if (matched > 0 && target < 0) {
      std::printf("'%s'?\n", list);
      run_abort();
    }
    shell_input_rec* out =
        target >= 0 ? entries + static_cast<std::size_t>(target) * BAS_MAX_SHELLS : nullptr;
    const int shells = read_element(lib, Z, n, out);
    {
      // The element's data end where the next element begins; data read
      // out of step (primitives of another coefficient count) do not.
      const long end = std::ftell(lib.f);
      const bool fits = lib.form == Form::Slater || at_element_boundary(lib.f);
      std::fseek(lib.f, end, SEEK_SET);
      if (!fits) {
        std::printf("\n basis library, element %d (%s): its data do not end where the next"
                    " element begins\n", Z, mol_element_symbol(std::abs(Z)));
        explain_coefficient_count(lib);
        run_abort();
      }
    }
    if (target < 0) continue;
    counts[target] = shells;
    for (int e : copies) {
      std::memcpy(static_cast<void*>(entries + static_cast<std::size_t>(e) * BAS_MAX_SHELLS), out,
                  static_cast<std::size_t>(shells) * sizeof(shell_input_rec));
      counts[e] = shells;
    }
  }
  if (lib.own) std::fclose(lib.f);

  for (int e = 0; e < n_entries; ++e)
    if (counts[e] == 0)
      std::printf("no data for %3d,'%.*s'\n", z[e], width, names + e * w);
}

void out_print_shell_set_summary(const shell_set_rec* set, int z, int index) {
  std::string shells = "{", exps = "{";
  int contracted = 0, primitive = 0;
  char item[16];
  for (int l = 0; l <= set->lmax; ++l) {
    int nexp = 0;
    for (int e = 0; e < set->ne; ++e)
      if (set->exp_lmin[e] <= l && l <= set->exp_lmax[e]) ++nexp;
    contracted += (2 * l + 1) * set->l_count[l];
    primitive += (2 * l + 1) * nexp;
    std::snprintf(item, sizeof item, l == 0 ? "%2d" : ",%2d", set->l_count[l]);
    shells += item;
    std::snprintf(item, sizeof item, l == 0 ? "%2d" : ",%2d", nexp);
    exps += item;
  }
  shells += "}";
  exps += "}";
  std::printf(" %4d %3d %2s : %3d / %3d : ", index + 1, z, mol_element_symbol(std::abs(z)),
              contracted, primitive);
  std::printf("%-35s / ", shells.c_str());
  std::printf("%-35s", exps.c_str());
  if (set->ne > 0)
    std::printf(" log2(a) = %+6.2lf, %+6.2lf\n", std::log2(set->exponent[0]),
                std::log2(set->exponent[set->ne - 1]));
  else
    std::printf("\n");
}

void inp_read_basis(const char* file, const char* group, const char* record,
                    const char* molecule, const char* count_record,
                    const char* atom_count_record, double c137, int* nuc, int four, int kind,
                    int coulomb, int print) {
  std::printf("\n Basis set input: '%s'\n", file);
  std::fflush(stdout);

  molecule_rec* mol = mol_load(0, molecule);
  const int n = mol->natom;
  const int width = mol->name_width;
  std::vector<int> entry_z(static_cast<std::size_t>(n)), map(static_cast<std::size_t>(n));
  std::vector<char> entry_names(static_cast<std::size_t>(n) * static_cast<std::size_t>(width));
  const int n_entries = inp_unique_element_sets(entry_z.data(), entry_names.data(), map.data(),
                                                mol->z, mol->basis_name, width, n);

  auto* entries = static_cast<shell_input_rec*>(
      mem(nullptr,
          static_cast<std::int64_t>(n_entries) * BAS_MAX_SHELLS *
              static_cast<std::int64_t>(sizeof(shell_input_rec)),
          1));
  std::vector<int> counts(static_cast<std::size_t>(n_entries));
  int type = BAS_TYPE_NONE;
  inp_read_basis_library_set(entries, counts.data(), entry_z.data(), entry_names.data(), file,
                             group, c137, &type, nuc, width, kind, n_entries, four);

  std::vector<shell_set_rec*> sets(static_cast<std::size_t>(n_entries));
  for (int e = 0; e < n_entries; ++e) {
    sets[e] = bas_shell_set_build(entries + static_cast<std::size_t>(e) * BAS_MAX_SHELLS,
                                  counts[e], four);
    bas_shell_normalize(sets[e], coulomb);
  }
  basis_rec* basis = bas_build(n, map.data(), sets.data(), mol->coords);
  basis->c137 = c137;
  bfg_shell_cutoff_radii(basis, kCutoffThreshold);
  basis->type = type;

  if (print >= 0)
    for (int a = 0; a < n; ++a) out_print_shell_set_summary(basis->sets[a], mol->z[a], a);

  rec_write(count_record, 0, &basis->nf, sizeof basis->nf);
  bas_store(record, basis);
  if (atom_count_record)
    rec_write(atom_count_record, 0, basis->atom_first,
              static_cast<std::int64_t>(n + 1) * static_cast<std::int64_t>(sizeof(int)));

  mem(basis, 0, -1);
  for (int e = n_entries - 1; e >= 0; --e) mem(sets[e], 0, -1);
  mem(entries, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
