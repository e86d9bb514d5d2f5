/*
 * Builds the text of an `$nddo` and a `$basis` group for a list of elements by solving each free
 * atom in a basis set taken from a library file. Each element passes through the same chain:
 * electron and core counts from the default shell tables, the library set as a shell set, the
 * choice of v functions, the spherical SCF, then the two entries as text. The order matters, since
 * the automatic choice of v functions needs the shell set and the basis entry needs both that
 * choice and the orbitals. Input that cannot be represented ends the run instead of yielding
 * partial text.
 */
#include "nddo_group_generator.hpp"

#include "dft/functionals/functional_names.hpp"
#include "input/basis_input.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atom_scf.hpp"
#include "scf/atom/atomic_calculations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace {

constexpr double kLight = 137.035999173;
constexpr int kMaxZ = 54;
// The limit holds for each l separately, because basis_entry counts the distinct primitives of one
// l at a time.
constexpr int kMaxPrimitives = 32;

using Vec = std::vector<double>;

// Never returns, so callers go on without an else branch. The flush puts the message out before
// the run is aborted.
[[noreturn]] void refuse(const std::string& text) {
  std::printf("\n NDDO groups: %s\n", text.c_str());
  std::fflush(stdout);
  run_abort();
}

// 4 pi times the radial overlap of r^l exp(-a r^2) and r^l exp(-b r^2).
double primitive_overlap(int l, double a, double b) {
  // With l = 0 and a + b = 1 this gives pi^1.5, about 5.568.
  return 4.0 * std::numbers::pi * std::tgamma(l + 1.5) / (2.0 * std::pow(a + b, l + 1.5));
}

// The library header: its comment lines up to the first group, with the
// references of the source files.
std::string library_header(const std::string& file) {
  std::ifstream in(file);
  if (!in) refuse("cannot open the basis library '" + file + "'");
  std::string text, line;
  // Blank lines are passed over and dropped; the first line that is neither blank nor a comment
  // ends the header.
  while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    // A dollar sign opens and closes groups in the generated text, so none may be carried over
    // from the library's comments.
    std::erase(line, '$');
    if (!line.empty()) text += "# " + line.substr(1) + "\n";
  }
  return text;
}

// The element's configuration and the choices of L, nc and ne.
nddo_generated_element configuration(int z, const std::vector<int>& active,
                                     const std::vector<int>& core,
                                     const std::vector<int>& occupation) {
  nddo_generated_element e;
  e.Z = z;
  const bool d_block = (z >= 21 && z <= 30) || (z >= 39 && z <= 48);
  // Elements outside the d block above helium get s and p only, so any d electrons they have must
  // all sit in core shells or the element is refused below.
  e.L = z <= 2 ? 0 : d_block ? 2 : 1;
  for (int l = 0; l < 10; ++l) {
    // The shell tables are flat, with ten slots per element, one for each l from 0 to 9.
    const int k = 10 * z + l;
    const int nc = core[static_cast<std::size_t>(k)];
    // A closed shell of l holds 2(2l+1) electrons, and the core shells are taken off the total: 4
    // s electrons with one core s shell leave ne = 4 - 2*1*1 = 2. A negative result means the core
    // asks for more electrons than the atom has.
    const int ne = occupation[static_cast<std::size_t>(k)] - 2 * (2 * l + 1) * nc;
    if (l > 3 && (nc > 0 || ne > 0)) refuse("element " + std::to_string(z) + ": shells above l = 3");
    if (l <= 3) e.nc[l] = nc;
    if (ne < 0 || (ne > 0 && l > e.L))
      refuse("element " + std::to_string(z) + ": valence electrons of l = " + std::to_string(l) +
             " beyond the o functions");
    if (l <= e.L) e.ne[l] = ne;
  }
  (void)active;
  // The core shells must form a leading run of decreasing counts.
  for (int l = 1; l < 4; ++l)
    if (e.nc[l] > 0 && (e.nc[l - 1] <= e.nc[l]))
      refuse("element " + std::to_string(z) + ": core shells that the data file cannot list");
  return e;
}

// The highest l with core shells, or -1 without a core. Stopping at the first zero is enough
// because configuration refuses gaps: nc = 3,2,0,0 gives 1.
int lcore_of(const nddo_generated_element& e) {
  int lcore = -1;
  for (int l = 0; l < 4 && e.nc[l] > 0; ++l) lcore = l;
  return lcore;
}

// Functions of l in the data file: core, o, v.
int functions_of_l(const nddo_generated_element& e, int l) {
  // An Lv of -1 adds nothing. With nc[0] = 1, L = 1 and Lv = 0 there are 3 functions for l = 0,
  // but only the o function for l = 1 if it has no core.
  return (l < 4 ? e.nc[l] : 0) + (l <= e.L ? 1 : 0) + (l <= e.Lv ? 1 : 0);
}

// The largest Lv (at most 2) whose l have one orbital beyond core and o.
int automatic_lv(const nddo_generated_element& e, const shell_set_rec* S) {
  int lv = -1;
  for (int l = 0; l <= 2; ++l) {
    const int have = l <= S->lmax ? S->l_count[l] : 0;
    const int need = (l < 4 ? e.nc[l] : 0) + (l <= e.L ? 1 : 0) + 1;
    // Stops at the first l that falls short, so the v functions cover 0 to Lv without a gap. For
    // nc[0] = 1, L = 1 and a set of 3 s, 2 p and no d shells, s needs 3 and p needs 2, d needs 1
    // and has 0, so Lv = 1.
    if (have < need) break;
    lv = l;
  }
  return lv;
}

// Orbital i of l starts at coef[l][i * n_l]; basis_entry takes the leading columns, so their order
// decides which orbitals are written.
struct AtomSolution {
  double energy = 0.0;
  std::vector<Vec> coef, eps; // per l: n_l x n_l (column = orbital), n_l
};

// The free spherical atom in the shells of S.
AtomSolution solve_atom(shell_set_rec* S, int z, const std::vector<int>& core,
                        const std::vector<int>& active, const std::vector<int>& occupation,
                        const functional_rec& functional) {
  AtomSolution a;
  const int lmax = S->lmax;
  a.coef.resize(static_cast<std::size_t>(lmax + 1));
  a.eps.resize(static_cast<std::size_t>(lmax + 1));
  std::vector<Vec> alpha(static_cast<std::size_t>(lmax + 1)), beta(alpha.size());
  std::vector<double*> pc, pe, pa, pb;
  for (int l = 0; l <= lmax; ++l) {
    const std::size_t L = static_cast<std::size_t>(l);
    const int n = S->l_count[l];
    a.coef[L].assign(static_cast<std::size_t>(n) * n, 0.0);
    a.eps[L].assign(static_cast<std::size_t>(n), 0.0);
    // At least one element is kept even when the set has no shells of this l, so the pointer
    // handed on refers to real storage.
    alpha[L].assign(static_cast<std::size_t>(std::max(n, 1)), 0.0);
    beta[L].assign(static_cast<std::size_t>(std::max(n, 1)), 0.0);
    const int m = occupation[static_cast<std::size_t>(10 * z + l)];
    if (scf_atom_shell_electrons(alpha[L].data(), beta[L].data(), m, l, n) != 0)
      refuse("element " + std::to_string(z) + ": " + std::to_string(m) + " electrons of l = " +
             std::to_string(l) + " do not fit into the set's " + std::to_string(n) + " shells");
    // The occupation is also stored in S itself, which the solver calls below receive; this must
    // be done before them.
    S->l_active[l] = active[static_cast<std::size_t>(10 * z + l)];
    S->l_core[l] = core[static_cast<std::size_t>(10 * z + l)];
    S->l_electrons[l] = m;
    // The pointers are taken only after the arrays have their final size; resizing one later would
    // leave its pointer dangling.
    pc.push_back(a.coef[L].data());
    pe.push_back(a.eps[L].data());
    pa.push_back(alpha[L].data());
    pb.push_back(beta[L].data());
  }
  // Electrons above the set's highest l are not seen by the loop above and would otherwise be left
  // out of the atom without notice.
  for (int l = lmax + 1; l < 10; ++l)
    if (occupation[static_cast<std::size_t>(10 * z + l)] > 0)
      refuse("element " + std::to_string(z) + ": the set has no shells of l = " + std::to_string(l));
  // A copy is adapted, so the caller's record stays unchanged for the next element.
  functional_rec f = functional;
  scf_atom_adapt_functional(&f);
  // The core solve comes first and works on the same coefficient and energy arrays that the SCF
  // iteration then receives.
  scf_atom_core_solve(pc.data(), pe.data(), S, nullptr, z, 0, 0.0, kLight);
  a.energy = scf_atom_iterate(z, 0, nullptr, &f, S, nullptr, 0.0, kLight, pa.data(), pb.data(),
                              pc.data(), pe.data(), nullptr, 0);
  std::vector<int> counts(static_cast<std::size_t>(lmax + 1));
  for (int l = 0; l <= lmax; ++l) counts[static_cast<std::size_t>(l)] = S->l_count[l];
  // The overall sign of an orbital is arbitrary, so it is settled before the coefficients are
  // written out.
  scf_atom_fix_orbital_signs(pc.data(), S, counts.data(), lmax);
  return a;
}

// The basis entry of one element: per l the distinct primitives, the
// energies and the coefficients of the normalised functions.
std::string basis_entry(const nddo_generated_element& e, const shell_set_rec* S,
                        const AtomSolution& a) {
  // The core can reach a higher l than both the o and v functions, and its shells must be listed
  // too.
  const int lmax = std::max({e.L, e.Lv, lcore_of(e)});
  char buf[64];
  std::string text = std::to_string(e.Z) + " " + std::to_string(lmax) + "\n";
  for (int l = 0; l <= lmax; ++l) {
    const int k = functions_of_l(e, l);
    const int n = l <= S->lmax ? S->l_count[l] : 0;
    if (n < k)
      refuse("element " + std::to_string(e.Z) + ": the set has " + std::to_string(n) +
             " shells of l = " + std::to_string(l) + ", the functions need " + std::to_string(k));
    const int s0 = S->l_first[l];
    std::vector<int> prim;
    for (int p = 0; p < S->ne; ++p)
      for (int s = 0; s < n; ++s)
        if (S->c1[static_cast<std::size_t>(p) * S->ns + s0 + s] != 0.0) {
          // A primitive shared by several shells of this l is listed once; one that has only zero
          // coefficients in them is left out.
          prim.push_back(p);
          break;
        }
    const int np = static_cast<int>(prim.size());
    if (np > kMaxPrimitives)
      refuse("element " + std::to_string(e.Z) + ": " + std::to_string(np) +
             " primitives of l = " + std::to_string(l) + " (the data file takes 32)");
    // Coefficients of the k functions over the primitives, normalised, then
    // divided by the primitive norms (the reader multiplies them back).
    std::vector<Vec> d(static_cast<std::size_t>(k), Vec(static_cast<std::size_t>(np), 0.0));
    // Each orbital is a combination of contracted shells; summing over the shells turns it into
    // one coefficient per primitive. The rows of c1 are primitives and its columns are the shells
    // of all l, hence the offset s0.
    for (int i = 0; i < k; ++i) {
      Vec& di = d[static_cast<std::size_t>(i)];
      const double* q = a.coef[static_cast<std::size_t>(l)].data() + static_cast<std::size_t>(i) * n;
      for (int j = 0; j < np; ++j)
        for (int s = 0; s < n; ++s)
          di[static_cast<std::size_t>(j)] +=
              q[s] * S->c1[static_cast<std::size_t>(prim[static_cast<std::size_t>(j)]) * S->ns + s0 + s];
      // The self-overlap of the whole function, with the cross terms between different primitives,
      // which are not orthogonal.
      double norm = 0.0;
      for (int j = 0; j < np; ++j)
        for (int m = 0; m < np; ++m)
          norm += di[static_cast<std::size_t>(j)] * di[static_cast<std::size_t>(m)] *
                  primitive_overlap(l, S->exponent[prim[static_cast<std::size_t>(j)]],
                                    S->exponent[prim[static_cast<std::size_t>(m)]]);
      for (int j = 0; j < np; ++j) {
        const double x = S->exponent[prim[static_cast<std::size_t>(j)]];
        // Dividing by the root of norm normalises the function, and multiplying by the root of the
        // primitive's self-overlap divides out the primitive's norm. A single primitive with
        // coefficient c has norm = c*c*S, so it is written as +1 or -1.
        di[static_cast<std::size_t>(j)] *= std::sqrt(primitive_overlap(l, x, x) / norm);
      }
    }
    // For each l, one line holds the primitive count, the function count and the orbital energies;
    // then each primitive has a line with its exponent and its coefficient in every function.
    text += " " + std::to_string(np) + " " + std::to_string(k);
    for (int i = 0; i < k; ++i) {
      std::snprintf(buf, sizeof buf, " %.10f", a.eps[static_cast<std::size_t>(l)][static_cast<std::size_t>(i)]);
      text += buf;
    }
    text += "\n";
    for (int j = 0; j < np; ++j) {
      std::snprintf(buf, sizeof buf, " %.12g", S->exponent[prim[static_cast<std::size_t>(j)]]);
      text += buf;
      for (int i = 0; i < k; ++i) {
        std::snprintf(buf, sizeof buf, " %.14e", d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        text += buf;
      }
      text += "\n";
    }
  }
  return text;
}

// Z = 6 with L = 1, Lv = 1, ne = 2,2 and one core s shell gives " atom=6 L=1,1 ne=2,2 nc=1
// E0=0.0". A negative Lv or an empty core leaves its part out.
std::string element_entry(const nddo_generated_element& e) {
  char buf[96];
  std::string text = " atom=" + std::to_string(e.Z) + " L=" + std::to_string(e.L);
  if (e.Lv >= 0) text += "," + std::to_string(e.Lv);
  text += " ne=";
  for (int l = 0; l <= e.L; ++l) text += (l ? "," : "") + std::to_string(e.ne[l]);
  const int lcore = lcore_of(e);
  if (lcore >= 0) {
    text += " nc=";
    for (int l = 0; l <= lcore; ++l) text += (l ? "," : "") + std::to_string(e.nc[l]);
  }
  std::snprintf(buf, sizeof buf, " E0=0.0\n");
  return text + buf;
}

} // namespace

nddo_generated_groups nddo_generate_groups(const nddo_generator_options& options) {
  if (options.Z.empty()) refuse("no elements given");
  // Here -2 asks for the automatic choice and -1 for no v functions.
  if (options.lv < -2 || options.lv > 2) refuse("Lv must lie in -1..2");
  for (std::size_t i = 0; i < options.Z.size(); ++i) {
    if (options.Z[i] < 1 || options.Z[i] > kMaxZ)
      refuse("element " + std::to_string(options.Z[i]) + " outside 1..54");
    if (std::count(options.Z.begin(), options.Z.end(), options.Z[i]) > 1)
      refuse("element " + std::to_string(options.Z[i]) + " given twice");
  }
  functional_rec functional;
  xc_functional_record_init(&functional);
  if (xc_functional_parse(&functional, options.functional.c_str()) != 0)
    refuse("unknown functional '" + options.functional + "'");
  xc_functional_resolve_cutoffs(&functional, 1);

  nddo_generated_groups out;
  const std::string header = library_header(options.library);
  // The size is 10 * (105 + 1): the index 10 * z + l runs up to 1059 for z = 105 and l = 9.
  std::vector<int> active(1060), core(1060), occupation(1060);
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105);

  std::string entries, basis, energies;
  std::vector<shell_input_rec> shells(BAS_MAX_SHELLS);
  for (int z : options.Z) {
    nddo_generated_element e = configuration(z, active, core, occupation);
    int count = 0, type = 0;
    char names[32] = {};
    std::fflush(stdout);
    inp_read_basis_library_set(shells.data(), &count, &z, names, options.library.c_str(), "basis",
                               kLight, &type, nullptr, 32, 0, 1, 0);
    if (count == 0) refuse("the library holds no set for element " + std::to_string(z));
    shell_set_rec* S = bas_shell_set_build(shells.data(), count, 0);
    bas_shell_normalize(S, 0);
    // An Lv given explicitly is not compared with the set here; basis_entry refuses it if the set
    // has too few shells.
    e.Lv = options.lv == -2 ? automatic_lv(e, S) : options.lv;
    const AtomSolution a = solve_atom(S, z, core, active, occupation, functional);
    e.energy = a.energy;
    basis += basis_entry(e, S, a);
    entries += element_entry(e);
    char buf[128];
    std::snprintf(buf, sizeof buf, "#   %-2s free atom (%s): E = %.10f hartree\n",
                  mol_element_symbol(z), options.functional.c_str(), a.energy);
    energies += buf;
    mem(S, 0, -1);
    out.elements.push_back(e);
  }
  // The header and the energies stand as comment lines ahead of the groups, and both groups list
  // the elements in the order of options.Z.
  out.text = "# NDDO groups written by tools/nddo_groups from the basis library\n#   " +
             options.library + "\n# and the program's spherical-atom SCF (" + options.functional +
             "); the library's header:\n" + header + "# Free-atom energies:\n" + energies +
             "$nddo\n " + options.switches + "\n" + entries + "$end\n$basis\n" + basis + "$end\n";
  return out;
}

} // namespace talvero
