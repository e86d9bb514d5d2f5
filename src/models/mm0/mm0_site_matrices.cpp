// Site matrices of the polarisable MM0 models and their derivative
// contractions.
#include "models/mm0/mm0_site_matrices.hpp"

#include "models/mm0/mm0_damped_blocks.hpp"
#include "models/mm0/mm0_response_terms.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

// Index into a packed lower triangle, the same for either argument order: (2,1) and (1,2) both
// give 2*3/2 + 1 = 4. For 3 x 3 blocks this yields the order xx, xy, yy, xz, yz, zz that the
// second derivatives use.
std::size_t packed_site_matrices(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Multipole components of a site of rank L without the charge: 3 for L = 1, 8 for L = 2, 15 for L
// = 3. Ranks of zero or below contribute none.
int nmul_site_matrices(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

// Running sums of the component counts: levels 1, 0, 2 give 0, 3, 3, 11. The extra last entry is
// the total G, used as the row length of the matrices below.
std::vector<int> offsets_site_matrices(const int* levels, int n) {
  std::vector<int> off(n + 1, 0);
  for (int i = 0; i < n; ++i) off[i + 1] = off[i] + nmul_site_matrices(levels[i]);
  return off;
}

// Any derivative output switches the block routines from writing X to contracting derivatives; X
// is then read as weights or not used at all.
bool derivative_mode(const mm0_site_args& a) { return a.gradient || a.hessian || a.d1 || a.d2; }

int order_of(const mm0_site_args& a) { return a.hessian ? 2 : derivative_mode(a) ? 1 : 0; }

// Adds the contracted derivatives D (3) and H (6, xx xy yy xz yz zz) of a
// pair with respect to site s, the partner t taking the opposite sign.
void add_pair(const mm0_site_args& a, int s, int t, const double* D, const double* H) {
  if (a.gradient)
    for (int k = 0; k < 3; ++k) {
      a.gradient[3 * s + k] += D[k];
      a.gradient[3 * t + k] -= D[k];
    }
  if (!a.hessian) return;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      // The energy depends on the two positions only through their difference, so one 3 x 3 block
      // serves all four site combinations: plus on both diagonal blocks, minus on the mixed one.
      const double h = H[packed_site_matrices(x, y)];
      // A diagonal block is symmetric and stored once, so only y <= x is added; the mixed block
      // has nine distinct packed elements and takes every x, y. This needs s and t to differ.
      if (y <= x) {
        a.hessian[packed_site_matrices(3 * s + x, 3 * s + y)] += h;
        a.hessian[packed_site_matrices(3 * t + x, 3 * t + y)] += h;
      }
      a.hessian[packed_site_matrices(3 * s + x, 3 * t + y)] -= h;
    }
}

const double* atom_row(const mm0_site_args& a, int i) { return a.params->atom[a.types[i]]; }

// The pair record of sites n and i: the special record of a listed bond
// with a multiplicity that the tables map, else the type-pair record.
const double* pair_record(const mm0_site_args& a, int n, int i) {
  const mm0data_rec* p = a.params;
  const int T = p->type_count, tn = a.types[n], ti = a.types[i];
  if (a.lists && a.mults)
    for (int k = 0; k < a.nk && a.lists[a.nk * n + k] >= 0; ++k) {
      if (a.lists[a.nk * n + k] != i) continue;
      const int m = a.mults[a.nk * n + k];
      // Multiplicity 0 marks a non-bonded entry. It ends the search just as an unmapped slot does,
      // and the type-pair record is used.
      if (m <= 0 || m >= p->multiplicity_limit) break;
      const int s = p->slot_map[(T * ti + tn) * p->multiplicity_limit + m];
      if (s < 0) break;
      const int special = p->pair_special[p->slot_limit * ti + s];
      if (special >= 0) return p->pair[T * T + special];
      break;
    }
  return p->pair[T * ti + tn];
}

} // namespace

int mm0_site_total_components(const int* levels, int n) {
  int G = 0;
  for (int i = 0; i < n; ++i) G += nmul_site_matrices(levels[i]);
  return G;
}

// With no derivative output, fills the n x G matrix X (charge i in row i, components of site s
// from column off[s]). Otherwise X holds weights of the same shape for the gradient and Hessian,
// and results are added to the outputs.
void mm0_charge_multipole_blocks(const mm0_site_args& a) {
  const int n = a.n;
  const std::vector<int> off = offsets_site_matrices(a.levels, n);
  const int G = off[n], d = order_of(a);
  std::vector<double> col(10 * 15);
  for (int s = 0; s < n; ++s) {
    const int m = nmul_site_matrices(a.levels[s]);
    if (m == 0) continue;
    // The pair loop skips i = s, so a site's own charge must have its entries zeroed here.
    if (d == 0) std::fill(a.X + static_cast<std::size_t>(s) * G + off[s],
                          a.X + static_cast<std::size_t>(s) * G + off[s] + m, 0.0);
    for (int i = 0; i < n; ++i) {
      if (i == s) continue;
      mm0_site_multipole_charge_column(col.data(), a.pos + 3 * s, a.pos + 3 * i, atom_row(a, s),
                                       atom_row(a, i), a.levels[s], d);
      // X may be null when only d1 or d2 is wanted; the value and gradient branches need it.
      double* Xi = a.X ? a.X + static_cast<std::size_t>(i) * G + off[s] : nullptr;
      if (d == 0) {
        std::copy(col.begin(), col.begin() + m, Xi);
        continue;
      }
      if (a.gradient || a.hessian) {
        double D[3] = {0, 0, 0}, H[6] = {0, 0, 0, 0, 0, 0};
        for (int c = 0; c < m; ++c) {
          // col holds consecutive runs of m values: run 0 the values, runs 1 to 3 the first
          // derivatives by the position of s, runs 4 to 9 the packed second derivatives.
          for (int k = 0; k < 3; ++k) D[k] += Xi[c] * col[(1 + k) * m + c];
          if (a.hessian)
            for (int k = 0; k < 6; ++k) H[k] += Xi[c] * col[(4 + k) * m + c];
        }
        add_pair(a, s, i, D, H);
      }
      for (int k = 0; k < 3; ++k) {
        const double* V = col.data() + (1 + k) * m;
        if (a.d1)
          for (int c = 0; c < m; ++c) {
            // d1 gathers the coordinate derivatives of the charges' field at the components of s,
            // one row of length G per coordinate.
            a.d1[static_cast<std::size_t>(3 * s + k) * G + off[s] + c] += a.q[i] * V[c];
            a.d1[static_cast<std::size_t>(3 * i + k) * G + off[s] + c] -= a.q[i] * V[c];
          }
        if (a.d2) {
          // The transposed contraction: the multipoles of s summed into the derivative of the
          // potential at charge i, in rows of length n.
          double t = 0.0;
          for (int c = 0; c < m; ++c) t += V[c] * a.mu[off[s] + c];
          a.d2[static_cast<std::size_t>(3 * s + k) * n + i] += t;
          a.d2[static_cast<std::size_t>(3 * i + k) * n + i] -= t;
        }
      }
    }
  }
}

void mm0_multipole_multipole_blocks(const mm0_site_args& a) {
  const int n = a.n;
  const std::vector<int> off = offsets_site_matrices(a.levels, n);
  const int G = off[n], d = order_of(a);
  if (d == 0) {
    // The diagonal site blocks stay zero.
    for (int s = 0; s < n; ++s)
      for (int x = off[s]; x < off[s + 1]; ++x)
        for (int y = off[s]; y <= x; ++y) a.X[packed_site_matrices(x, y)] = 0.0;
  }
  // Room for the value, three first and six second derivatives of a 15 x 15 block, which limits
  // sites to rank 3.
  std::vector<double> blk(10 * 15 * 15);
  for (int i = 1; i < n; ++i) {
    const int mi = nmul_site_matrices(a.levels[i]);
    if (mi == 0) continue;
    for (int j = 0; j < i; ++j) {
      const int mj = nmul_site_matrices(a.levels[j]);
      if (mj == 0) continue;
      mm0_site_pair_multipole_blocks(blk.data(), a.pos + 3 * j, a.pos + 3 * i, atom_row(a, j),
                                     atom_row(a, i), a.params->vmm, a.levels[j], a.levels[i], d);
      const std::size_t sz = static_cast<std::size_t>(mj) * mi;
      // Within each derivative block the components of j run fastest, so x belongs to j and y to
      // i.
      auto at = [&](int k, int x, int y) { return blk[k * sz + x + static_cast<std::size_t>(mj) * y]; };
      if (d == 0) {
        for (int y = 0; y < mi; ++y)
          for (int x = 0; x < mj; ++x) a.X[packed_site_matrices(off[i] + y, off[j] + x)] = at(0, x, y);
        continue;
      }
      if (a.gradient || a.hessian) {
        double D[3] = {0, 0, 0}, H[6] = {0, 0, 0, 0, 0, 0};
        for (int y = 0; y < mi; ++y)
          for (int x = 0; x < mj; ++x) {
            // Each packed element is contracted once, with no factor two for its mirror image, so
            // the weights must already account for both halves.
            const double w = a.X[packed_site_matrices(off[i] + y, off[j] + x)];
            for (int k = 0; k < 3; ++k) D[k] += w * at(1 + k, x, y);
            if (a.hessian)
              for (int k = 0; k < 6; ++k) H[k] += w * at(4 + k, x, y);
          }
        // The derivatives are by the position of j, hence j comes first and i takes the opposite
        // sign.
        add_pair(a, j, i, D, H);
      }
      if (a.d1)
        for (int k = 0; k < 3; ++k) {
          double* rj = a.d1 + static_cast<std::size_t>(3 * j + k) * G;
          double* ri = a.d1 + static_cast<std::size_t>(3 * i + k) * G;
          // Derivative matrix times mu. Only one triangle of site pairs is visited, so both
          // products are formed: i's multipoles acting on j here, j's acting on i in the next
          // loop.
          for (int x = 0; x < mj; ++x) {
            double t = 0.0;
            for (int y = 0; y < mi; ++y) t += at(1 + k, x, y) * a.mu[off[i] + y];
            rj[off[j] + x] += t;
            ri[off[j] + x] -= t;
          }
          for (int y = 0; y < mi; ++y) {
            double t = 0.0;
            for (int x = 0; x < mj; ++x) t += at(1 + k, x, y) * a.mu[off[j] + x];
            rj[off[i] + y] += t;
            ri[off[i] + y] -= t;
          }
        }
    }
  }
}

void mm0_bond_multipole_terms(const mm0_site_args& a) {
  const int n = a.n;
  const std::vector<int> off = offsets_site_matrices(a.levels, n);
  const int G = off[n], d = order_of(a);
  std::vector<double> col(10 * 15);
  for (int s = 0; s < n; ++s) {
    const int m = nmul_site_matrices(a.levels[s]);
    if (m == 0) continue;
    for (int i = 0; i < n; ++i) {
      if (i == s) continue;
      mm0_site_bond_multipole_column(col.data(), a.pos + 3 * s, a.pos + 3 * i, atom_row(a, s),
                                     atom_row(a, i), pair_record(a, s, i), a.levels[s], d);
      if (d == 0) {
        // Here X is a single vector of length G that sums over all partners, so the caller must
        // clear it first.
        for (int c = 0; c < m; ++c) a.X[off[s] + c] += col[c];
        continue;
      }
      if (a.gradient || a.hessian) {
        double D[3] = {0, 0, 0}, H[6] = {0, 0, 0, 0, 0, 0};
        for (int c = 0; c < m; ++c) {
          // The weights come from mu, not from X as in the two block routines.
          const double w = a.mu[off[s] + c];
          for (int k = 0; k < 3; ++k) D[k] += w * col[(1 + k) * m + c];
          if (a.hessian)
            for (int k = 0; k < 6; ++k) H[k] += w * col[(4 + k) * m + c];
        }
        add_pair(a, s, i, D, H);
      }
      if (a.d1)
        for (int k = 0; k < 3; ++k)
          for (int c = 0; c < m; ++c) {
            a.d1[static_cast<std::size_t>(3 * s + k) * G + off[s] + c] += col[(1 + k) * m + c];
            a.d1[static_cast<std::size_t>(3 * i + k) * G + off[s] + c] -= col[(1 + k) * m + c];
          }
    }
  }
}

void mm0_pair_increment_sums(double* out, const int* types, const int* lists, const int* mults,
                             const mm0data_rec* p, int nk, int n) {
  std::fill(out, out + n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < nk && lists[nk * i + k] >= 0; ++k) {
      const int j = lists[nk * i + k];
      // Each bond is counted from its higher-numbered atom, so it must be listed in that atom's
      // row; the increment then goes to both ends.
      if (j >= i) continue;
      int e = mm0_bond_entry_index(p, types[i], types[j], mults[nk * i + k]);
      // A multiplicity without a special entry falls back to the plain type-pair entry.
      if (e < 0) e = mm0_bond_entry_index(p, types[i], types[j], 0);
      out[i] += p->bond[e].v[0];
      out[j] += p->bond[e].v[0];
    }
}

// Writes 16 values per atom, 1 + 3 + 5 + 7 for ranks 0 to 3, with unused ranks left zero; levels
// must not exceed 3.
void mm0_pack_site_multipoles(double* out, const double* q, const double* mu, const int* levels,
                              int n) {
  std::fill(out, out + 16 * static_cast<std::size_t>(n), 0.0);
  const double factor[4] = {1.0, 3.0, 15.0, 105.0};
  int c = 0;
  for (int i = 0; i < n; ++i) {
    // A negative level leaves the whole row zero, charge included, and consumes nothing from mu.
    if (levels[i] < 0) continue;
    out[16 * i] = q[i];
    // Rank l starts at l*l, so l = 2 fills places 4 to 8. The factors are (2l + 1)!!, and c walks
    // through mu in the same site order as the offsets.
    for (int l = 1; l <= levels[i]; ++l)
      for (int m = 0; m <= 2 * l; ++m) out[16 * i + l * l + m] = factor[l] * mu[c++];
  }
}

} // namespace talvero
