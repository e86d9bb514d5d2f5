// A small two-spinor basis for the stage and method tests: oxygen-like and
// hydrogen-like atoms with one s and one p primitive each (large and small
// coefficients per j), speed of light 11 so that the small components count.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero::test {

// A contracted four-component shell: L and per primitive (exponent,
// large j-, small j-, large j+, small j+).
struct spinor_shell_input {
  int L;
  std::vector<std::array<double, 5>> prims;
};

inline shell_set_rec* spinor_contracted_set(const std::vector<spinor_shell_input>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].prims[p][0];
      for (int m = 0; m < 4; ++m) in[k].coef[m][p] = shells[k].prims[p][1 + m];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Shell of one primitive per coefficient row: (L, exponent, large j-,
// small j-, large j+, small j+).
inline shell_set_rec* spinor_set(const std::vector<std::vector<double>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = static_cast<int>(shells[k][0]);
    in[k].n = 1;
    in[k].exponent[0] = shells[k][1];
    for (int m = 0; m < 4; ++m) in[k].coef[m][0] = shells[k][2 + m];
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Master: stores "Molecule" (three atoms, charges 8, 1, 1) and "Basis";
// returns the spinor dimension 2n on every process. same_j: the j+
// coefficients equal the j- ones, so that the two-spinors span the real
// functions times spin.
inline int store_spinor_inputs(const std::vector<double>& xyz, bool same_j = false) {
  const shell_set_rec* sets[2] = {
      same_j ? spinor_set({{0, 9.0, 0.7, 0.5, 0.7, 0.5}, {1, 2.0, 0.8, 0.6, 0.8, 0.6}})
             : spinor_set({{0, 9.0, 0.7, 0.5, 0.8, 0.6}, {1, 2.0, 0.8, 0.6, 0.9, 0.7}}),
      same_j ? spinor_set({{0, 1.3, 0.6, 0.4, 0.6, 0.4}, {1, 0.8, 0.9, 0.8, 0.9, 0.8}})
             : spinor_set({{0, 1.3, 0.6, 0.4, 0.7, 0.5}, {1, 0.8, 0.9, 0.8, 1.0, 0.6}})};
  const int index[3] = {0, 1, 1};
  std::vector<double> coords = xyz;
  basis_rec* basis = bas_build(3, index, sets, coords.data());
  basis->c137 = 11.0;
  const int n2 = 2 * basis->nf;
  if (run_state.master) {
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(r), 0, 3 * sizeof(atom_input_rec));
    const int z[3] = {8, 1, 1};
    for (int i = 0; i < 3; ++i) {
      r[i].z = z[i];
      for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    molecule_rec* mol = mol_build_from_atoms(r, 3, 3);
    for (int i = 0; i < 3; ++i) mol->charge[i] = z[i];
    mol_store(rec::Molecule, mol);
    bas_store(rec::Basis, basis);
    mem(r, 0, -1);
  }
  return n2;
}

// Basis library of the fitted spinor tests: hydrogen-like atoms with one s
// and one p primitive (per primitive the exponent, then the large and small
// coefficients of s, or large j-, small j-, large j+, small j+ of p); fit
// functions s, s and p per atom.
inline const char* const SPINOR_RI_LIBRARY = "$basis\n default = T\n\n 1 2\n 0 1\n 0.9 1.0 1.0\n 1 1\n"
                                             " 0.7 1.0 0.6 0.8 1.1\n$end\n"
                                             "$basis2\n default = T\n\n 1 3\n 0 1\n 1.5 1.0\n 0 1\n 0.5 1.0\n"
                                             " 1 1\n 0.9 1.0\n$end\n";

// One process: store_spinor_inputs at the geometry of the spinor checks and
// "Basis2": s shells of exponents 4.0 and 0.8 on the heavy atom, 0.9 on the
// light ones.
inline void store_spinor_check_bases() {
  const std::vector<double> xyz = {0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0};
  store_spinor_inputs(xyz);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<shell_input_rec> heavy = {shell_input(0, {4.0}, {1.0}), shell_input(0, {0.8}, {1.0})};
  std::vector<shell_input_rec> light = {shell_input(0, {0.9}, {1.0})};
  const shell_set_rec* sets[2] = {bas_shell_set_build(heavy.data(), 2, 0),
                                  bas_shell_set_build(light.data(), 1, 0)};
  const int index[3] = {0, 1, 1};
  bas_store(rec::Basis2, bas_build(3, index, sets, mol->coords));
  mem(mol, 0, -1);
}

// The three-index array B(P; mu, nu) of this process's record pair of the
// Dirac-Coulomb three-index stage (index and value records), zero for the
// rows other processes hold: element (P, mu, nu) at (P N + mu) N + nu.
struct dense_three_index {
  int N = 0, M = 0;
  std::vector<std::complex<double>> B;
  std::complex<double>& operator()(int P, int mu, int nu) {
    return B[(static_cast<std::int64_t>(P) * N + mu) * N + nu];
  }
};

inline dense_three_index read_three_index(const char* index, const char* values) {
  using i64 = std::int64_t;
  std::int32_t h[2];
  rec_read(index, 0, h, 8);
  const int ns = h[0], nf = h[1];
  std::vector<std::int32_t> head(static_cast<std::size_t>(2 * ns + nf + 3));
  rec_read(index, 8, head.data(), 4 * static_cast<i64>(head.size()));
  const std::vector<int> first(head.begin(), head.begin() + ns + 1);
  const std::vector<int> ffirst(head.begin() + ns + 1, head.begin() + ns + nf + 2);
  dense_three_index t;
  t.N = first[ns];
  t.M = ffirst[nf];
  t.B.assign(static_cast<std::size_t>(t.M) * t.N * t.N, 0.0);
  const int nrows = head[ns + nf + 2];
  i64 ipos = 8 + 4 * static_cast<i64>(head.size()), vpos = 0;
  for (int r = 0; r < nrows; ++r) {
    std::vector<std::int32_t> slot(static_cast<std::size_t>(ns + nf + 2));
    rec_read(index, ipos, slot.data(), 4 * static_cast<i64>(slot.size()));
    ipos += 4 * static_cast<i64>(slot.size());
    std::vector<int> cols, fits;
    for (int k = 0; k < slot[0]; ++k)
      for (int p = first[slot[1 + k]]; p < first[slot[1 + k] + 1]; ++p) cols.push_back(p);
    for (int k = 0; k < slot[ns + 1]; ++k)
      for (int p = ffirst[slot[ns + 2 + k]]; p < ffirst[slot[ns + 2 + k] + 1]; ++p)
        fits.push_back(p);
    const int shell = head[ns + nf + 3 + r];
    for (int mu = first[shell]; mu < first[shell + 1]; ++mu) {
      std::vector<double> v(2 * cols.size() * fits.size());
      if (!v.empty()) rec_read(values, vpos, v.data(), 8 * static_cast<i64>(v.size()));
      vpos += 8 * static_cast<i64>(v.size());
      for (std::size_t c = 0; c < cols.size(); ++c)
        for (std::size_t p = 0; p < fits.size(); ++p)
          t(fits[p], mu, cols[c]) = {v[2 * (p + fits.size() * c)],
                                     v[2 * (p + fits.size() * c) + 1]};
    }
  }
  return t;
}

} // namespace talvero::test
