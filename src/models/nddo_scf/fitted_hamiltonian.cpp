/*
 * Builds the one-electron matrix H and its gradient, and the core energy and its gradient, from
 * fitted one-, two- and three-centre terms. A single walk, for_each_term, describes each block of
 * H as an HTerm; the matrix builder evaluates the block and adds it to packed storage, while the
 * gradient contracts the block's derivatives with the density. All o functions come before all v
 * functions in H. The parallel entries filter the walk by owner atom and then sum over the
 * processes. Distances must be checked before a walk, because the blocks divide by them.
 */
#include "models/nddo_scf/fitted_hamiltonian.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "molecule/geometry_helpers.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Folds both triangles onto one slot: (1, 2) and (2, 1) both give 2*3/2 + 1 = 4, so callers may
// pass row and column in either order.
inline i64 packed_fitted_hamiltonian(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

double distance(const double* a, const double* b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Two atoms at one place leave the pair terms undefined.
void check_distance(double r, int i, int j) {
  if (r > 1e-8) return;
  std::printf("\n NDDO: atoms %d and %d are at the same place\n", j + 1, i + 1);
  run_abort();
}

const nddo_pair_rec& pair_of(const nddo_data_rec* data, const nddo_function_layout& f, int a,
                             int b) {
  return data->pair[nddo_pair_index(f.type[a], f.type[b])];
}

int set_l(const nddo_atom_type_rec* e, int set) { return set == 0 ? e->L : e->Lv; }
int set_offset(const nddo_function_layout& f, int a, int set) {
  // The v functions of every atom follow the o functions of all atoms, hence the shift by n_o.
  return set == 0 ? f.first_o[a] : f.n_o + f.first_v[a];
}

// One term of H: a constant one-centre block (kind 0), a fitted two-centre
// block of the atoms a, b (kind 1) or a three-centre block of the pair (a,
// b) in the field of atom k (kind 2), placed at rows r0.. and columns c0..
// of H. weight 1 for a symmetric block of one atom, 2 for a block whose
// transpose stands in the other triangle. owner: the atom whose process
// builds it in the distributed form.
struct HTerm {
  int kind;
  int a, b, k;
  const nddo_fit_term_rec* fit;
  const nddo_triple_term_rec* triple;
  const double* values;
  int la, lb, mode;
  int r0, c0;
  double weight;
  int owner;
};

// A pair key with the set (0 o, 1 v) of the first atom, which gives the rows, and of the second,
// which gives the columns. Both mixed blocks are needed: o of a with v of b is not the transpose
// of v of a with o of b.
struct SetPair {
  int key, set_a, set_b;
};
constexpr SetPair kPairBlocks[4] = {
    {NDDO_FOOIJ, 0, 0}, {NDDO_FVOIJ, 1, 0}, {NDDO_FOVIJ, 0, 1}, {NDDO_FVVIJ, 1, 1}};

const nddo_triple_term_rec* triple_terms(const nddo_triple_rec& t, int set_a, int set_b) {
  if (set_a == 0) return set_b == 0 ? t.fooij : t.fovij;
  return set_b == 0 ? t.fvoij : t.fvvij;
}

// True when every term record of a three-centre block (degrees la, lb) has
// no coefficients: the block and its derivatives are then 0.
bool triple_block_empty(const nddo_triple_term_rec* terms, int la, int lb) {
  const int count = nddo_three_centre_block_count(la, lb);
  for (int q = 0; q < count; ++q)
    if (terms[q].n[0] > 0 && terms[q].n[1] > 0 && terms[q].n[2] > 0) return false;
  return true;
}

// Calls visit for every term of H whose owner atom passes wanted (in the
// order of the full walk, so that each element sums its terms alike).
template <class Wanted, class Visit>
void for_each_term(const nddo_function_layout& f, const nddo_data_rec* data, const int* Z,
                   Wanted&& wanted, Visit&& visit) {
  const int natom = f.natom;
  std::vector<char> empty(static_cast<std::size_t>(std::max(data->ntypes, 1)));
  for (int i = 1; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      // The order of a and b comes from nddo_pair_first, not from the loop, and decides which atom
      // supplies the rows (a) and which the columns (b) of the pair's blocks.
      const int a = nddo_pair_first(i, j, Z), b = a == i ? j : i;
      const nddo_atom_type_rec *ea = f.element[a], *eb = f.element[b];
      const nddo_pair_rec& p = pair_of(data, f, a, b);
      for (const SetPair& s : kPairBlocks) {
        const int la = set_l(ea, s.set_a), lb = set_l(eb, s.set_b);
        if (la < 0 || lb < 0) continue;
        // The o functions' atom of a mixed block, the later atom otherwise.
        const int owner = s.set_a == s.set_b ? i : s.set_a == 0 ? a : b;
        // Tested before the scan of the third types, so a process spends nothing on the
        // three-centre terms of blocks it does not build.
        if (!wanted(owner)) continue;
        const int r0 = set_offset(f, a, s.set_a), c0 = set_offset(f, b, s.set_b);
        visit(HTerm{1, a, b, -1, nddo_pair_terms(p, s.key), nullptr, nullptr, la, lb,
                    NDDO_BLOCK_AXIAL, r0, c0, 2.0, owner});
        // A third type whose terms of the block are all empty adds exactly
        // nothing (nor to the gradient): its atoms are skipped.
        // When no type has terms the walk over the third atoms (N per pair)
        // is not made at all.
        bool any = false;
        for (int tk = 0; tk < data->ntypes; ++tk) {
          empty[static_cast<std::size_t>(tk)] = triple_block_empty(
              triple_terms(data->triple[nddo_triple_index(f.type[a], f.type[b], tk, data->ntypes)],
                           s.set_a, s.set_b),
              la, lb);
          any = any || !empty[static_cast<std::size_t>(tk)];
        }
        if (!any) continue;
        for (int k = 0; k < natom; ++k) {
          // The atoms a and b are no third centre of their own pair; taking one would also make
          // Rik or Rjk zero.
          if (k == a || k == b || empty[static_cast<std::size_t>(f.type[k])]) continue;
          const nddo_triple_rec& t =
              data->triple[nddo_triple_index(f.type[a], f.type[b], f.type[k], data->ntypes)];
          visit(HTerm{2, a, b, k, nullptr, triple_terms(t, s.set_a, s.set_b), nullptr, la, lb,
                      0, r0, c0, 2.0, owner});
        }
      }
    }
  for (int P = 0; P < natom; ++P) {
    if (!wanted(P)) continue;
    const nddo_atom_type_rec* e = f.element[P];
    const nddo_onecentre_rec& one = data->onecentre[f.type[P]];
    struct Part {
      int set_r, set_c;
      const double* values;
      int key_i, key_j, mode;
      double weight;
    };
    // The o-o and v-v blocks of one atom are symmetric and carry weight 1; the v-o block stands
    // below the diagonal only and carries 2 for its missing transpose.
    const Part parts[3] = {{0, 0, one.foo, NDDO_FOOII, NDDO_FOOJJ, NDDO_BLOCK_MULTIPOLE_SYM, 1.0},
                           {1, 0, one.fvo, NDDO_FVOII, NDDO_FVOJJ, NDDO_BLOCK_MULTIPOLE_ALL, 2.0},
                           {1, 1, one.fvv, NDDO_FVVII, NDDO_FVVJJ, NDDO_BLOCK_MULTIPOLE_SYM, 1.0}};
    for (const Part& q : parts) {
      const int lr = set_l(e, q.set_r), lc = set_l(e, q.set_c);
      if (lr < 0 || lc < 0) continue;
      const int r0 = set_offset(f, P, q.set_r), c0 = set_offset(f, P, q.set_c);
      visit(HTerm{0, P, P, -1, nullptr, nullptr, q.values, lr, lc, 0, r0, c0, q.weight, P});
      for (int Q = 0; Q < natom; ++Q) {
        if (Q == P) continue;
        const nddo_pair_rec& p = pair_of(data, f, P, Q);
        // The field key of the atom that carries the block: ii when it is
        // the first atom of the pair (not the larger atomic number), jj else.
        const bool first = Z[Q] >= Z[P];
        // For equal atomic numbers the test holds seen from either atom, so each uses the ii key
        // with itself first. With Z[P] = 8 and Z[Q] = 1 it fails: P takes the jj key and is passed
        // as the second atom b, though the block still stands on P.
        const int key = first ? q.key_i : q.key_j;
        visit(HTerm{1, first ? P : Q, first ? Q : P, -1, nddo_pair_terms(p, key), nullptr,
                    nullptr, lr, lc, q.mode, r0, c0, q.weight, P});
      }
    }
  }
}

template <class Visit>
void for_each_term(const nddo_function_layout& f, const nddo_data_rec* data, const int* Z,
                   Visit&& visit) {
  for_each_term(f, data, Z, [](int) { return true; }, visit);
}

// The bond frame of a pair and its rotation matrices: the same for every
// third atom of the pair's three-centre terms.
struct PairFrame {
  // Declared before rot, which the constructor builds from r: members are initialised in the order
  // of declaration.
  double r[3];
  double frame[90];
  nddo_bond_rotations rot;
  PairFrame(const double* Pi, const double* Pj, int lmax, int deriv)
      : r{Pi[0] - Pj[0], Pi[1] - Pj[1], Pi[2] - Pj[2]}, rot(r, lmax, deriv ? 1 : 0) {
    mol_unit_vector_derivs(frame, r, deriv ? 1 : 0);
  }
};

int three_centre_in_frame(double* block, const PairFrame& pf, const double* Pi, const double* Pj,
                          const double* Pk, const nddo_triple_term_rec* terms, int la, int lb,
                          int deriv);

// The frame of the last pair asked for, rebuilt when the pair, its degree
// or the derivative order changes (the terms visit the third atoms of one
// pair in a row).
class PairFrameCache {
public:
  // The key leaves out the coordinates, so one cache serves one geometry only. The returned
  // reference is valid until the next call that rebuilds the frame.
  const PairFrame& get(int a, int b, const double* coords, int lmax, int deriv) {
    if (!frame_ || a != a_ || b != b_ || lmax != lmax_ || deriv != deriv_) {
      frame_.emplace(coords + 3 * a, coords + 3 * b, lmax, deriv);
      a_ = a, b_ = b, lmax_ = lmax, deriv_ = deriv;
    }
    return *frame_;
  }

private:
  std::optional<PairFrame> frame_;
  int a_ = -1, b_ = -1, lmax_ = -1, deriv_ = -1;
};


// The value block of a term (block sizes (la+1)^2 x (lb+1)^2).
void term_block(double* block, const HTerm& t, const double* coords, PairFrameCache& frames) {
  switch (t.kind) {
  case 0: nddo_onecentre_diag_block(block, t.values, t.la, t.lb); break;
  case 1:
    nddo_two_centre_block_fitted(block, coords + 3 * t.a, coords + 3 * t.b, t.fit, t.la, t.lb,
                                 t.mode, 0);
    break;
  default:
    three_centre_in_frame(block, frames.get(t.a, t.b, coords, std::max(t.la, t.lb), 0),
                          coords + 3 * t.a, coords + 3 * t.b, coords + 3 * t.k, t.triple, t.la,
                          t.lb, 0);
  }
}

void check_pairs(const double* coords, int natom) {
  for (int i = 1; i < natom; ++i)
    for (int j = 0; j < i; ++j) check_distance(distance(coords + 3 * i, coords + 3 * j), i, j);
}

// H (packed over all functions) from the terms whose owner passes keep.
template <class Keep>
void build_matrix(double* H, const double* coords, const int* Z, const nddo_data_rec* data,
                  const nddo_function_layout& f, Keep&& keep) {
  const i64 n = f.n();
  std::fill(H, H + n * (n + 1) / 2, 0.0);
  // Room for 16 by 16 functions, that is degrees up to 3 on both sides.
  double block[16 * 16];
  PairFrameCache frames;
  for_each_term(f, data, Z, keep, [&](const HTerm& t) {
    term_block(block, t, coords, frames);
    const int nr = (t.la + 1) * (t.la + 1), nc = (t.lb + 1) * (t.lb + 1);
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) {
        const int gr = t.r0 + r, gc = t.c0 + c;
        // A symmetric one-atom block adds each element once.
        if (t.weight == 1.0 && gr < gc) continue;
        // Adds, since the pair term and one term per third atom fall on the same elements. A pair
        // block above the diagonal is folded into the lower triangle by the index, without
        // doubling, as its rows and columns belong to different atoms.
        H[packed_fitted_hamiltonian(gr, gc)] += block[r + nr * c];
      }
  });
}

} // namespace

// Sums the atoms' E0 and one eij term per pair. Each distance is checked just before its fit is
// evaluated, so no earlier check_pairs is needed.
double nddo_core_energy_fitted(const double* coords, const int* Z, const nddo_data_rec* data,
                               int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  double E = 0.0;
  for (int i = 0; i < natom; ++i) E += f.element[i]->E0;
  for (int i = 1; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      const double r = distance(coords + 3 * i, coords + 3 * j);
      check_distance(r, i, j);
      double v = 0.0;
      nddo_radial_fit_eval_coulomb(&v, nullptr, &pair_of(data, f, i, j).eij, r);
      E += v;
    }
  return E;
}

void nddo_core_gradient_fitted(double* gradient, const double* coords, const int* Z,
                               const nddo_data_rec* data, int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  std::fill(gradient, gradient + 3 * natom, 0.0);
  for (int i = 1; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      const double r = distance(coords + 3 * i, coords + 3 * j);
      check_distance(r, i, j);
      double v = 0.0, dv = 0.0;
      nddo_radial_fit_eval_coulomb(&v, &dv, &pair_of(data, f, i, j).eij, r);
      for (int c = 0; c < 3; ++c) {
        // dv/r times (rj - ri) is the derivative with respect to atom j; atom i takes the
        // opposite, so a pair exerts no net force.
        const double g = dv / r * (coords[3 * j + c] - coords[3 * i + c]);
        gradient[3 * j + c] += g;
        gradient[3 * i + c] -= g;
      }
    }
}

// Number of term records a block reads; three_centre_in_frame consumes the same number and returns
// it.
int nddo_three_centre_block_count(int la, int lb) {
  int n = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= la; ++l1) n += nddo_block_azimuthal_count(l1, l2);
  return n;
}

// With deriv 0 it writes one block of (la+1)^2 by (lb+1)^2 values; otherwise six blocks of
// derivatives, Pi x, y, z and then Pj x, y, z, and no values. The derivative for Pk is left to the
// caller as minus the sum of the two. The points are not checked here and must be apart.
int nddo_three_centre_block_grad(double* block, const double* Pi, const double* Pj,
                                 const double* Pk, const nddo_triple_term_rec* terms, int la,
                                 int lb, int deriv) {
  if (la < 0 || lb < 0) return 0;
  const PairFrame pf(Pi, Pj, std::max(la, lb), deriv);
  return three_centre_in_frame(block, pf, Pi, Pj, Pk, terms, la, lb, deriv);
}

namespace {

// For each degree pair it evaluates the fitted functions of (t, s, R), expands them with x and y
// into a bond-frame block, and rotates that block into its place. The frame pf must come from the
// same Pi and Pj, cover at least degree max(la, lb), and hold derivatives when deriv is set.
int three_centre_in_frame(double* block, const PairFrame& pf, const double* Pi, const double* Pj,
                          const double* Pk, const nddo_triple_term_rec* terms, int la, int lb,
                          int deriv) {
  if (la < 0 || lb < 0) return 0;
  const double* r = pf.r;
  const double R = distance(Pi, Pj), Rik = distance(Pi, Pk), Rjk = distance(Pj, Pk);
  // By the triangle inequality t lies in [-1, 1] and s is at least 0, apart from rounding. With R
  // = 4, Rik = 3 and Rjk = 5, t = 0.5 and s = 2; for Pk on the segment between the atoms s = 0.
  const double t = (Rjk - Rik) / R, s = 0.5 * (Rik + Rjk - R);
  const double* frame = pf.frame;
  const nddo_bond_rotations& rot = pf.rot;
  double d[3];
  for (int c = 0; c < 3; ++c) d[c] = Pk[c] - 0.5 * (Pi[c] + Pj[c]);
  const double x = frame[0] * d[0] + frame[1] * d[1] + frame[2] * d[2];
  const double y = frame[3] * d[0] + frame[4] * d[1] + frame[5] * d[2];
  const int ld = (la + 1) * (la + 1), size = ld * (lb + 1) * (lb + 1);
  // Geometric factors of the derivatives with respect to Pi and Pj.
  double dsi[3], dsj[3], dti[3], dtj[3], dxi[3], dxj[3], dyi[3], dyj[3];
  if (deriv) {
    for (int c = 0; c < 3; ++c) {
      // Unit vectors from k to i, from k to j and from j to i. R grows along ur when Pi moves and
      // shrinks when Pj does, so ur changes sign between the two sets; the t factors follow from
      // the quotient rule.
      const double ui = (Pi[c] - Pk[c]) / Rik, uj = (Pj[c] - Pk[c]) / Rjk, ur = r[c] / R;
      dsi[c] = 0.5 * (ui - ur);
      dsj[c] = 0.5 * (uj + ur);
      dti[c] = (-ui - t * ur) / R;
      dtj[c] = (uj + t * ur) / R;
      const double* de1 = frame + 9 + 9 * c;
      const double* de2 = de1 + 3;
      const double ex = de1[0] * d[0] + de1[1] * d[1] + de1[2] * d[2];
      const double ey = de2[0] * d[0] + de2[1] * d[1] + de2[2] * d[2];
      // Moving Pi turns the axes (ex) and shifts the midpoint by half. Moving Pj turns them the
      // other way but shifts the midpoint alike, so only ex changes sign.
      dxi[c] = ex - 0.5 * frame[c];
      dxj[c] = -ex - 0.5 * frame[c];
      dyi[c] = ey - 0.5 * frame[3 + c];
      dyj[c] = -ey - 0.5 * frame[3 + c];
    }
  }
  constexpr int kMax = 25;
  double f[kMax], ft[kMax], fs[kMax], fr[kMax];
  double X[49], Xt[49], Xs[49], XR[49], Xx[49], Xy[49], b[49], w[49];
  int used = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= la; ++l1) {
      const int m = nddo_block_azimuthal_count(l1, l2), n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
      for (int q = 0; q < m; ++q) {
        // f restarts at 0 for each degree pair while terms are read on from used, so the records
        // must follow the loop order: l2 outside, l1 inside.
        if (deriv) nddo_fitted_function_3d(&f[q], &ft[q], &fs[q], &fr[q], &terms[used + q], t, s, R);
        else nddo_fitted_function_3d_value(&f[q], &terms[used + q], t, s, R);
      }
      used += m;
      nddo_block_azimuthal_expand(X, f, l1, l2, x, y);
      auto place = [&](double* out, const double* v) {
        // Degree l starts at l*l and columns are ld apart, so for l1 = 1, l2 = 0 the three values
        // land in rows 1 to 3 of column 0.
        for (int c = 0; c < n2; ++c)
          for (int e = 0; e < n1; ++e) out[l1 * l1 + e + ld * (l2 * l2 + c)] = v[e + n1 * c];
      };
      const double* D1 = rot.get(l1, 0);
      const double* D2 = rot.get(l2, 0);
      if (!deriv) {
        nddo_rotate_bond_block(b, D1, X, D2, n1, n2, false);
        place(block, b);
        continue;
      }
      nddo_block_azimuthal_expand(Xt, ft, l1, l2, x, y);
      nddo_block_azimuthal_expand(Xs, fs, l1, l2, x, y);
      nddo_block_azimuthal_expand(XR, fr, l1, l2, x, y);
      nddo_block_azimuthal_expand_deriv(Xx, Xy, f, l1, l2, x, y);
      double Ft[49], Fs[49], FR[49], Fx[49], Fy[49];
      nddo_rotate_bond_block(Ft, D1, Xt, D2, n1, n2, false);
      nddo_rotate_bond_block(Fs, D1, Xs, D2, n1, n2, false);
      nddo_rotate_bond_block(FR, D1, XR, D2, n1, n2, false);
      nddo_rotate_bond_block(Fx, D1, Xx, D2, n1, n2, false);
      nddo_rotate_bond_block(Fy, D1, Xy, D2, n1, n2, false);
      for (int c = 0; c < 3; ++c) {
        nddo_rotate_bond_block(w, rot.get(l1, c + 1), X, D2, n1, n2, false);
        // The flag true adds this product to w, which then holds both parts of the product rule:
        // the row matrix differentiated, and the column matrix differentiated.
        nddo_rotate_bond_block(w, D1, X, rot.get(l2, c + 1), n1, n2, true);
        const double ur = r[c] / R;
        for (int e = 0; e < n1 * n2; ++e) {
          b[e] = w[e] + ur * FR[e] + dsi[c] * Fs[e] + dti[c] * Ft[e] + dxi[c] * Fx[e] +
                 dyi[c] * Fy[e];
        }
        place(block + c * size, b);
        // The rotation and R terms depend on Pi - Pj alone and change sign for Pj; the s, t, x and
        // y terms also depend on Pk and need factors of their own.
        for (int e = 0; e < n1 * n2; ++e) {
          b[e] = -w[e] - ur * FR[e] + dsj[c] * Fs[e] + dtj[c] * Ft[e] + dxj[c] * Fx[e] +
                 dyj[c] * Fy[e];
        }
        place(block + (3 + c) * size, b);
      }
    }
  return used;
}

} // namespace

int nddo_three_centre_block(double* block, const double* Pi, const double* Pj, const double* Pk,
                            const nddo_triple_term_rec* terms, int la, int lb) {
  return nddo_three_centre_block_grad(block, Pi, Pj, Pk, terms, la, lb, 0);
}

double nddo_three_centre_block_test(const double* Pi, const double* Pj, const double* Pk,
                                    const nddo_triple_term_rec* terms, int la, int lb) {
  const int nr = (la + 1) * (la + 1), nc = (lb + 1) * (lb + 1), n = nr * nc;
  std::vector<double> d(static_cast<std::size_t>(6 * n)), p(static_cast<std::size_t>(n)),
      m(static_cast<std::size_t>(n)), dev(static_cast<std::size_t>(n));
  nddo_three_centre_block_grad(d.data(), Pi, Pj, Pk, terms, la, lb, 1);
  double worst = 0.0;
  for (int k = 0; k < 6; ++k) {
    double a[3] = {Pi[0], Pi[1], Pi[2]}, b[3] = {Pj[0], Pj[1], Pj[2]};
    double* x = k < 3 ? a : b;
    x[k % 3] += 1e-4;
    nddo_three_centre_block(p.data(), a, b, Pk, terms, la, lb);
    x[k % 3] -= 2e-4;
    nddo_three_centre_block(m.data(), a, b, Pk, terms, la, lb);
    const double* analytic = d.data() + static_cast<std::size_t>(k) * n;
    for (int e = 0; e < n; ++e) {
      // The two displaced points are 2e-4 apart, and 5000 is 1/(2e-4).
      dev[static_cast<std::size_t>(e)] = (p[static_cast<std::size_t>(e)] - m[static_cast<std::size_t>(e)]) * 5000.0 - analytic[e];
      worst = std::max(worst, std::fabs(dev[static_cast<std::size_t>(e)]));
    }
    std::printf("F%c%c:\n", "xyz"[k % 3], k < 3 ? 'i' : 'j');
    out_print_matrix(analytic, nr, nc, 0);
    std::printf("d:\n");
    out_print_matrix(dev.data(), nr, nc, 0);
  }
  std::fflush(stdout);
  return worst;
}

// Writes value[l] on the 2l+1 diagonal places of degree l and zero elsewhere. Degrees beyond the
// smaller of the two have no entry: for row_l = 1 and column_l = 0 only the first of the four
// elements is set.
void nddo_onecentre_diag_block(double* block, const double* value, int row_l, int column_l) {
  const int nr = (row_l + 1) * (row_l + 1), nc = (column_l + 1) * (column_l + 1);
  std::fill(block, block + nr * nc, 0.0);
  for (int l = 0; l <= std::min(row_l, column_l); ++l)
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) block[m + nr * m] = value[l];
}

void nddo_one_electron_matrix(double* H, const double* coords, const int* Z,
                              const nddo_data_rec* data, int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  check_pairs(coords, natom);
  build_matrix(H, coords, Z, data, f, [](int) { return true; });
}

// Adds to gradient without clearing it, unlike nddo_core_gradient_fitted, which starts from zero.
// D is packed like H with each off-diagonal element stored once and without a factor 2, because
// the weights supply it.
void nddo_one_electron_gradient(const double* D, double* gradient, const double* coords,
                                const int* Z, const nddo_data_rec* data, int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  check_pairs(coords, natom);
  double block[6 * 16 * 16];
  PairFrameCache frames;
  for_each_term(f, data, Z, [&](const HTerm& t) {
    if (t.kind == 0) return;
    const int nr = (t.la + 1) * (t.la + 1), nc = (t.lb + 1) * (t.lb + 1), size = nr * nc;
    const int nblocks = t.kind == 1 ? 3 : 6;
    if (t.kind == 1)
      nddo_two_centre_block_fitted(block, coords + 3 * t.a, coords + 3 * t.b, t.fit, t.la, t.lb,
                                   t.mode, 1);
    else
      three_centre_in_frame(block, frames.get(t.a, t.b, coords, std::max(t.la, t.lb), 1),
                            coords + 3 * t.a, coords + 3 * t.b, coords + 3 * t.k, t.triple, t.la,
                            t.lb, 1);
    double e[6] = {};
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) {
        // Both triangles of a weight 1 block are visited and read the same packed element of D, so
        // its off-diagonal elements count twice, matching the factor 2 of the other blocks. The
        // skip made in build_matrix would lose half of them here.
        const double w = t.weight * D[packed_fitted_hamiltonian(t.r0 + r, t.c0 + c)];
        for (int q = 0; q < nblocks; ++q) e[q] += w * block[q * size + r + nr * c];
      }
    for (int c = 0; c < 3; ++c) {
      if (t.kind == 1) {
        gradient[3 * t.a + c] += e[c];
        gradient[3 * t.b + c] -= e[c];
      } else {
        gradient[3 * t.a + c] += e[c];
        gradient[3 * t.b + c] += e[3 + c];
        // Moving all three atoms together changes nothing, so k takes minus the sum of the other
        // two.
        gradient[3 * t.k + c] -= e[c] + e[3 + c];
      }
    }
  });
}

namespace {

// The o-o, v-o or v-v block (kind as nddo_one_electron_matrix_parallel) of
// H packed over all functions.
void copy_kind(double* out, const double* H, i64 n_o, i64 n_v, int kind) {
  // The o functions come first, so the o-o triangle is the head of the packed H. The v-o block is
  // written in full with v running fastest: for n_o = 2 and n_v = 3, o function 1 with v function
  // 2 goes from slot 4*5/2 + 1 = 11 of H to slot 5 of out.
  if (kind == 0) std::copy(H, H + n_o * (n_o + 1) / 2, out);
  else if (kind == 1)
    for (i64 a = 0; a < n_o; ++a)
      for (i64 b = 0; b < n_v; ++b) out[a * n_v + b] = H[packed_fitted_hamiltonian(n_o + b, a)];
  else
    for (i64 i = 0; i < n_v; ++i)
      for (i64 j = 0; j <= i; ++j)
        out[packed_fitted_hamiltonian(i, j)] = H[packed_fitted_hamiltonian(n_o + i, n_o + j)];
}

// H packed over all functions with the terms of the atoms this process owns.
std::vector<double> owned_matrix(const double* coords, const int* Z, const nddo_data_rec* data,
                                 const int* owner, const nddo_function_layout& f) {
  check_pairs(coords, f.natom);
  const i64 n = f.n();
  std::vector<double> H(static_cast<std::size_t>(std::max<i64>(n * (n + 1) / 2, 1)));
  const int rank = run_state.rank;
  // Every process walks the atom pairs but builds only the blocks of its own atoms; the rest of H
  // stays zero, as the later sum needs. Each atom must have exactly one owner, or its terms are
  // lost or doubled.
  build_matrix(H.data(), coords, Z, data, f, [&](int a) { return owner[a] == rank; });
  return H;
}

} // namespace

void nddo_one_electron_matrix_parallel(double* result, const double* coords, const int* Z,
                                       const nddo_data_rec* data, const int* owner, int natom,
                                       int kind) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  const i64 n_o = f.n_o, n_v = f.n_v;
  const std::vector<double> H = owned_matrix(coords, Z, data, owner, f);
  const i64 count = kind == 0 ? n_o * (n_o + 1) / 2 : kind == 1 ? n_o * n_v : n_v * (n_v + 1) / 2;
  std::vector<double> part(static_cast<std::size_t>(count));
  copy_kind(part.data(), H.data(), n_o, n_v, kind);
  // All processes must take part with the same kind, since count sets the length of the sum;
  // result is written on the master only.
  message_long(part.data(), count, MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy(part.begin(), part.end(), result);
}

void nddo_one_electron_blocks_parallel(double* H_oo, double* H_vo, double* H_vv,
                                       const double* coords, const int* Z,
                                       const nddo_data_rec* data, const int* owner, int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  std::vector<double> H = owned_matrix(coords, Z, data, owner, f);
  // Each element holds the terms of one owner only, so the sum is exact.
  const i64 n = f.n();
  message_long(H.data(), n * (n + 1) / 2, MSG_DOUBLE, 0, '+');
  // One sum over the full triangle serves all three blocks, and the other processes leave here
  // without touching their output pointers.
  if (!run_state.master) return;
  copy_kind(H_oo, H.data(), f.n_o, f.n_v, 0);
  copy_kind(H_vo, H.data(), f.n_o, f.n_v, 1);
  copy_kind(H_vv, H.data(), f.n_o, f.n_v, 2);
}

} // namespace talvero
