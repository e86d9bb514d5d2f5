/*
 * Derives the atom-ordered layout of a molecule from its element blocks and builds starting
 * orbitals on that layout. nddo_atom_setup fills the element pointers that the occupation, guess
 * and Hückel routines take; those routines walk the atoms in the same order and advance by the o
 * count of each. Orbital arrays are dense and column-major, while the overlap S and the Hückel
 * matrix are packed triangles. Nothing is kept between calls, and input that cannot be used ends
 * the run instead of giving a return code.
 */
#include "models/nddo/atom_setup.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "molecule/elements.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Only the master prints, so a parallel run shows the text once; the flush comes before
// run_stop_all so that the line does not stay in the buffer.
[[noreturn]] void stop(const char* text) {
  if (run_state.master) {
    std::printf("\n NDDO: %s\n", text);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

void nddo_atom_setup(nddo_atom_setup_out& out, const nddo_data_rec* data, const int* Z, int natom) {
  // Must precede the loop, which dereferences the result of nddo_atom_type_of without a null test.
  nddo_check_atom_types(data, Z, natom);
  out.total_electrons = out.total_o = out.total_v = 0;
  out.packed_one_centre = 0;
  // The offsets are running sums: o counts of 4, 1 and 1 give 0, 4, 5, 6, so the last entry equals
  // total_o.
  if (out.o_offset) out.o_offset[0] = 0;
  if (out.v_offset) out.v_offset[0] = 0;
  for (int a = 0; a < natom; ++a) {
    const nddo_atom_type_rec* e = nddo_atom_type_of(data, Z[a]);
    // nddo_read_data_file presets bf to -1 in every type slot and a stored element entry
    // overwrites it, so a negative value marks a slot that no entry filled.
    if (e->bf < 0) {
      if (run_state.master)
        std::printf("\n atom %d: element %s (Z=%d) has an element block that was never filled\n",
                    a + 1, mol_element_symbol(Z[a]), Z[a]);
      std::fflush(stdout);
      run_abort();
    }
    if (out.elements) out.elements[a] = e;
    int el = 0;
    for (int l = 0; l <= std::min(e->L, 3); ++l) el += e->ne[l];
    out.total_electrons += el;
    if (out.electrons) out.electrons[a] = el;
    out.total_o += e->no;
    out.total_v += e->nv;
    if (out.o_offset) out.o_offset[a + 1] = out.o_offset[a] + e->no;
    if (out.v_offset) out.v_offset[a + 1] = out.v_offset[a] + e->nv;
    if (out.o_count) out.o_count[a] = e->no;
    if (out.v_count) out.v_count[a] = e->nv;
    out.packed_one_centre += static_cast<long long>(e->no) * (e->no + 1) / 2;
  }
}

void nddo_spherical_occupations(double* occ, const nddo_atom_type_rec* const* elements, int natom) {
  int f = 0;
  for (int a = 0; a < natom; ++a) {
    const nddo_atom_type_rec* e = elements[a];
    // Shell l occupies the places l*l to (l+1)*(l+1)-1. With ne[1] = 4 the places 1 to 3 get 4/3
    // each, so a shell sums to its ne.
    for (int l = 0; l <= e->L; ++l)
      for (int m = l * l; m < (l + 1) * (l + 1); ++m) occ[f + m] = e->ne[l] / (2.0 * l + 1.0);
    f += e->no;
  }
}

void nddo_spherical_occupations_z(double* occ, const int* Z, const nddo_data_rec* data, int natom) {
  nddo_check_atom_types(data, Z, natom);
  std::vector<const nddo_atom_type_rec*> elements(static_cast<std::size_t>(natom));
  for (int a = 0; a < natom; ++a) elements[static_cast<std::size_t>(a)] = nddo_atom_type_of(data, Z[a]);
  nddo_spherical_occupations(occ, elements.data(), natom);
}

int nddo_minimal_lmax(int Z) {
  // With -1 the count (t + 1)^2 is 0, so such a centre adds no minimal function to the guess.
  if (Z <= 0) return -1;
  if (Z <= 2) return 0;
  if ((Z >= 58 && Z <= 71) || (Z >= 91 && Z <= 103)) return 3;
  if ((Z >= 21 && Z <= 30) || (Z >= 39 && Z <= 48) || Z == 57 || (Z >= 72 && Z <= 81) || Z == 90)
    return 2;
  return 1;
}

void nddo_guess_from_minimal(double* C, const double* guess, int guess_size,
                             const nddo_atom_type_rec* const* elements, const int* Z, int natom) {
  int n_o = 0, m = 0;
  for (int a = 0; a < natom; ++a) {
    const int t = nddo_minimal_lmax(Z[a]);
    // Without this test the coefficients of one atom would run into the rows of the next. It also
    // ensures m <= n_o, so the m guess orbitals fit the columns of C.
    if ((t + 1) * (t + 1) > elements[a]->no) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "atom %d: the o set of element %s is smaller than its minimal basis; no guess",
                    a + 1, mol_element_symbol(Z[a]));
      stop(text);
    }
    n_o += elements[a]->no;
    m += (t + 1) * (t + 1);
  }
  if (m > guess_size) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the guess over %d minimal functions does not fit its record of %d x %d", m,
                  guess_size, guess_size);
    stop(text);
  }
  std::fill(C, C + i64{n_o} * n_o, 0.0);
  // fo counts rows in the o order and fm in the minimal order. For two atoms with 9 and 4 o
  // functions and 4 and 1 minimal ones, guess row 4 lands in row 9 of C.
  for (int j = 0; j < m; ++j) {
    int fo = 0, fm = 0;
    for (int a = 0; a < natom; ++a) {
      const int t = nddo_minimal_lmax(Z[a]), k = (t + 1) * (t + 1);
      for (int i = 0; i < k; ++i) C[i64{j} * n_o + fo + i] = guess[i64{j} * m + fm + i];
      fo += elements[a]->no;
      fm += k;
    }
  }
  // j runs on across the atoms. In the example above 5 + 3 unit orbitals follow the 5 guess
  // orbitals and fill all 13 columns.
  int j = m, fo = 0;
  for (int a = 0; a < natom; ++a) {
    const int t = nddo_minimal_lmax(Z[a]);
    for (int i = (t + 1) * (t + 1); i < elements[a]->no; ++i, ++j) C[i64{j} * n_o + fo + i] = 1.0;
    fo += elements[a]->no;
  }
}

void nddo_huckel_block(double* block, const double* row_position, const double* column_position,
                       const nddo_atom_type_rec* row_element,
                       const nddo_atom_type_rec* column_element) {
  const nddo_atom_type_rec &r = *row_element, &c = *column_element;
  const int nr = r.no;
  // 49 = 7 x 7 doubles hold a pair of shells up to l = 3.
  double S[49];
  for (int l = 0; l <= r.L; ++l)
    for (int k = 0; k <= c.L; ++k) {
      // Shell 1 the row shell: element (m_row, m_col) at m_row + (2l+1) m_col.
      int1e_overlap_lderiv(S, row_position, column_position, r.alpha[l], c.alpha[k], r.co[l], 1e-15,
                           c.co[k], r.np[l], c.np[k], l, k, 0);
      const double w = 0.5 * (r.eo[l] + c.eo[k]);
      for (int mc = 0; mc < 2 * k + 1; ++mc)
        for (int mr = 0; mr < 2 * l + 1; ++mr)
          block[(l * l + mr) + i64{nr} * (k * k + mc)] = w * S[mr + (2 * l + 1) * mc];
    }
}

void nddo_huckel_matrix(double* H, const double* coords, const nddo_atom_type_rec* const* elements,
                        int natom) {
  std::vector<int> first(static_cast<std::size_t>(natom) + 1, 0);
  for (int a = 0; a < natom; ++a)
    first[static_cast<std::size_t>(a) + 1] = first[static_cast<std::size_t>(a)] + elements[a]->no;
  std::vector<double> B(16 * 16);
  // Index into the packed triangle, the same for (i, j) and (j, i): pk(1, 3) = 3*4/2 + 1 = 7.
  auto pk = [](i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  for (int a = 0; a < natom; ++a)
    for (int b = 0; b <= a; ++b) {
      // Rows the functions of b, columns those of a.
      nddo_huckel_block(B.data(), coords + 3 * b, coords + 3 * a, elements[b], elements[a]);
      const int nb = elements[b]->no, na = elements[a]->no;
      for (int j = 0; j < na; ++j)
        for (int i = 0; i < nb; ++i) {
          const int row = first[static_cast<std::size_t>(b)] + i,
                    col = first[static_cast<std::size_t>(a)] + j;
          // In the block of an atom with itself (i, j) and (j, i) share one packed element, so one
          // half is enough.
          if (a == b && i < j) continue;
          H[pk(row, col)] = B[static_cast<std::size_t>(i + i64{nb} * j)];
        }
    }
}

void nddo_guess_orthonormalize(double* C_out, const double* C_in, const double* S, int n_o,
                               int n_v) {
  const int n = n_o + n_v;
  if (n < 1) return;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  std::vector<double> A(S, S + np), V(static_cast<std::size_t>(nn)), w(static_cast<std::size_t>(n));
  eig_sym(A.data(), V.data(), w.data(), n);
  // Written as a negation so that a NaN eigenvalue is refused too.
  if (!(w[0] > 0.0)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the overlap matrix is not positive definite (smallest eigenvalue %.6e)", w[0]);
    stop(text);
  }
  // S^(1/2) = sum_k sqrt(w_k) v_k v_k^T, applied to every orbital.
  std::vector<double> half(static_cast<std::size_t>(nn), 0.0), out(static_cast<std::size_t>(nn));
  for (int k = 0; k < n; ++k) {
    const double* v = V.data() + i64{k} * n;
    const double s = std::sqrt(w[static_cast<std::size_t>(k)]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) half[static_cast<std::size_t>(i64{i} * n + j)] += s * v[i] * v[j];
  }
  // The products go to a buffer first: each component needs the whole input orbital, which would
  // be overwritten when C_out is C_in.
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += half[static_cast<std::size_t>(i64{i} * n + j)] * C_in[i64{k} * n + j];
      out[static_cast<std::size_t>(i64{k} * n + i)] = s;
    }
  std::copy(out.begin(), out.end(), C_out);
}

void nddo_data_adjust(nddo_data_rec* data) { (void)data; }

void nddo_atom_block_zero(double* block, const nddo_atom_type_rec* element, int column_v,
                          int row_v) {
  const int c = column_v ? element->nv : element->no, r = row_v ? element->nv : element->no;
  // An element read with Lv = -1 has nv = 0, so its v block is empty and nothing is written.
  std::fill(block, block + i64{r} * c, 0.0);
}

} // namespace talvero
