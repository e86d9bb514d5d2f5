// Model atomic densities: the built-in s-Gaussian table, the default
// exponents of the last electron, and the model-density basis record.
#include "scf/atom/model_densities.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct ModelRow {
  int z;
  double pair[SCF_MODEL_MAX_GAUSSIANS][2]; // exponent, charge
};

constexpr ModelRow kRows[] = {
#include "scf/atom/model_densities.inc"
};

// Number of tabulated Gaussians of element z (1 .. 102).
int model_count(int z) {
  if (z <= 1) return 0;
  if (z <= 3) return 1;
  if (z <= 11) return 2;
  if (z <= 20) return 3;
  if (z <= 48) return 4;
  if (z <= 80) return 5;
  return 6;
}

// The rows by atomic number (z = 0 where an element has none): the built-in
// table, changed only through scf_atom_density_set_row.
struct RowTable {
  ModelRow row[SCF_GUESS_ELEMENTS + 1] = {};
  RowTable() {
    for (const ModelRow& r : kRows) row[r.z] = r;
  }
};

RowTable& rows_model_densities() {
  static RowTable table;
  return table;
}

const ModelRow* model_row(int z) {
  const ModelRow& r = rows_model_densities().row[z];
  return r.z == z ? &r : nullptr;
}

// Primitives of one atom's model density: the tabulated ones and the last electron.
constexpr int kMaxPrimitives = SCF_MODEL_MAX_GAUSSIANS + 1;

} // namespace

void scf_guess_default_exponents(double* a) {
  // Ranges of atomic numbers (first, last) and their exponent; elements not
  // listed take 1/32.
  struct Range {
    int first, last;
    double value;
  };
  static constexpr Range ranges[] = {
      {1, 2, 1.0 / 3.0},   {3, 4, 1.0 / 16.0},  {5, 10, 1.0 / 3.0},  {13, 18, 1.0 / 8.0},
      {21, 30, 1.0 / 6.0}, {31, 36, 1.0 / 12.0}, {39, 48, 1.0 / 8.0}, {49, 54, 1.0 / 12.0},
      {71, 86, 1.0 / 12.0},
  };
  for (int i = 0; i < SCF_GUESS_ELEMENTS; ++i) a[i] = 1.0 / 32.0;
  for (const Range& r : ranges)
    for (int z = r.first; z <= r.last; ++z) a[z - 1] = r.value;
}

int scf_atom_density_gaussians(double* exponents, double* weights, int z, int n_c) {
  z = std::clamp(z, 1, SCF_GUESS_ELEMENTS);
  const int m = model_count(z);
  if (m == 0) return 0;
  const ModelRow* row = model_row(z);
  if (!row) {
    std::printf("\n no model density for element %s (Z = %d)\n", mol_element_symbol(z), z);
    run_abort();
  }
  double left = n_c; // core electrons still to remove, innermost first
  for (int k = 0; k < m; ++k) {
    const double e = row->pair[k][0];
    double q = row->pair[k][1];
    if (left > q) {
      left -= q;
      q = 0.0;
    } else if (left > 0.0) {
      q -= left;
      left = 0.0;
    }
    exponents[k] = e;
    weights[k] = q * std::pow(e / std::numbers::pi, 1.5);
  }
  return m;
}

void scf_atom_density_set_row(int z, int m, const double* exponents, const double* charges) {
  if (z < 2 || z > SCF_GUESS_ELEMENTS || m != model_count(z)) {
    std::printf("\n model density row of Z = %d: %d Gaussians, %d expected\n", z, m,
                z >= 2 && z <= SCF_GUESS_ELEMENTS ? model_count(z) : 0);
    run_abort();
  }
  ModelRow& r = rows_model_densities().row[z];
  r = ModelRow{};
  r.z = z;
  for (int k = 0; k < m; ++k) {
    r.pair[k][0] = exponents[k];
    r.pair[k][1] = charges[k];
  }
}

basis_rec* scf_guess_model_density_basis(const molecule_rec* mol, const ecp_atom_rec* ecp,
                                         const double* a) {
  const int n = mol->natom;
  const bool remove_core = ecp && ecp[0].kind > 0;

  // Per atom the distinct exponents ascending with their summed weights.
  struct AtomModel {
    int ne;
    double e[kMaxPrimitives], w[kMaxPrimitives];
  };
  std::vector<AtomModel> models(static_cast<std::size_t>(n));
  i64 set_bytes = 0;
  for (int i = 0; i < n; ++i) {
    const int z = std::clamp(std::abs(mol->z[i]), 1, SCF_GUESS_ELEMENTS);
    const int n_c = remove_core ? ecp[i].ncore : 0;
    double e[kMaxPrimitives], w[kMaxPrimitives];
    int m = scf_atom_density_gaussians(e, w, z, n_c);
    e[m] = a[z - 1];
    w[m] = std::pow(e[m] / std::numbers::pi, 1.5);
    ++m;
    int order[kMaxPrimitives], work[kMaxPrimitives];
    vec_sort_index_double(e, order, work, m);
    AtomModel& am = models[static_cast<std::size_t>(i)];
    am.ne = 0;
    for (int k = 0; k < m; ++k) {
      const double ek = e[order[k]], wk = w[order[k]];
      // Equal exponents share one primitive; their weights add.
      if (am.ne > 0 && am.e[am.ne - 1] == ek) {
        am.w[am.ne - 1] += wk;
        continue;
      }
      am.e[am.ne] = ek;
      am.w[am.ne] = wk;
      ++am.ne;
    }
    set_bytes += bas_shell_set_size(0, 0, am.ne, 1, 1);
  }

  const i64 size = bas_record_size(n, n, set_bytes);
  auto* basis = static_cast<basis_rec*>(mem(nullptr, size, 1));
  std::memset(static_cast<void*>(basis), 0, static_cast<std::size_t>(size));
  basis->size = static_cast<int>(size);
  basis->type = 2;
  basis->natom = n;
  basis->nshell = n;
  basis->nf = n;
  basis->nf_max = 8;

  // Shell sets back to back after the pointer table (even slot count).
  char* at = reinterpret_cast<char*>(basis) + sizeof(basis_rec) + 8 * ((static_cast<i64>(n) + 2) / 2 * 2);
  for (int i = 0; i < n; ++i) {
    const AtomModel& am = models[static_cast<std::size_t>(i)];
    auto* set = reinterpret_cast<shell_set_rec*>(at);
    set->size = bas_shell_set_size(0, 0, am.ne, 1, 1);
    set->lmax = 0;
    set->ne = am.ne;
    set->ns = 1;
    set->nf = 1;
    set->npairs = am.ne;
    bas_shell_set_pointers(set);
    for (int k = 0; k < am.ne; ++k) {
      set->exponent[k] = am.e[k];
      set->c1[k] = am.w[k];
      set->exp_nshell[k] = 1; // every exponent belongs to shell 0 (tables hold 0)
    }
    set->shell_first[1] = 1;
    set->l_count[0] = 1;
    set->l_first[1] = 1;
    at += set->size;
  }
  bas_set_pointers(basis);
  basis->coords = mol->coords;
  for (int i = 0; i <= n; ++i) {
    basis->atom_first[i] = i;
    basis->atom_first_shell[i] = i;
    basis->shell_first[i] = i;
  }
  return basis;
}

} // namespace talvero
