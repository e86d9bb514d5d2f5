// Pair and angle loops of the MM0 response model and their pair kernels.
#include "models/mm0/mm0_response_terms.hpp"

#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_valence.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

// Atom-block columns.
constexpr int kCqResponseTerms = 2, kC6 = 3, kA0ResponseTerms = 10, kR0ResponseTerms = 23;
// Bond-entry columns.
constexpr int kRoResponseTerms = 1, kArResponseTerms = 2, kB0ResponseTerms = 3, kB1 = 4, kRooResponseTerms = 6, kAooResponseTerms = 7;

// Index into a packed lower triangle, row by row. The arguments may come in either order, so (2,1)
// and (1,2) both give 2*3/2 + 1 = 4. The callers rely on this to address an element without
// sorting atoms first.
std::size_t packed_response_terms(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Adds a 6-packed diagonal block of atom i.
void add_diagonal(double* H, int i, const double* h) {
  // Only b <= a is visited because the diagonal block is itself symmetric. The six values run xx,
  // yx, yy, zx, zy, zz, the order that a(a+1)/2 + b gives.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) H[packed_response_terms(3 * i + a, 3 * i + b)] += h[a * (a + 1) / 2 + b];
}

// Adds the 3 x 3 block d2E/dx(row,a) dx(col,b) at 3a + b: transposed when
// the row atom has the smaller index, with its transpose when they coincide.
void add_block(double* H, int row, int col, const double* h) {
  // All nine elements are visited because a block between two atoms is not symmetric in a and b.
  // When row < col the packed index swaps the pair, which stores the transpose in the lower
  // triangle.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      if (row == col) {
        // With both points on one atom, the block and its transpose fall on the same packed
        // elements, so both are added; a diagonal element therefore receives 2 h[aa]. Restricting
        // to b <= a keeps each packed element from being counted twice.
        if (b <= a) H[packed_response_terms(3 * row + a, 3 * row + b)] += h[3 * a + b] + h[3 * b + a];
      } else {
        H[packed_response_terms(3 * row + a, 3 * col + b)] += h[3 * a + b];
      }
    }
}

} // namespace

// Value, gradient and Hessian of f(beta r) / r^6, with f a damping function. Derivatives are
// formed along r first and then turned into Cartesian ones for point A, since D = A - B; the
// gradient at B is the negative. A null grad skips the Hessian as well. The points must not
// coincide, because r is a divisor.
void mm0_pair_damped_r6(double* value, double* grad, double* hess, const double* A,
                        const double* B, double beta, double rcut) {
  const double D[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2], r = std::sqrt(r2);
  // Highest derivative order asked of the damping function: 0 for the value, 1 with a gradient, 2
  // with a Hessian.
  const int nd = grad ? (hess ? 2 : 1) : 0;
  double d[4] = {0.0, 0.0, 0.0, 0.0};
  // A cutoff radius of zero or less selects plain Tang-Toennies damping. Otherwise the damping
  // also depends on beta * rcut. Both branches leave f and its derivatives by the scaled argument
  // beta r in d.
  if (rcut <= 0.0)
    spf_tang_toennies(d, 9, nd, beta * r);
  else
    spf_damped_series(d, 9, nd, beta * r, beta * rcut);
  const double r6 = r2 * r2 * r2;
  *value = d[0] / r6;
  if (!grad) return;
  // d holds derivatives by beta r, so each order brings one factor beta through the chain rule.
  // Where the damping is flat at f = 1 and r = 1, the results are V1 = -6 and V2 = 42, the
  // derivatives of r^-6.
  const double V1 = -6.0 * d[0] / (r6 * r) + beta * d[1] / r6;
  const double V2 = 42.0 * d[0] / (r6 * r2) - 12.0 * beta * d[1] / (r6 * r) +
                    beta * beta * d[2] / r6;
  mm0_radial_to_cartesian(grad, hess, D, r, V1, V2);
}

// Undamped 1/r between two unit charges, with radial derivatives -1/r^2 and 2/r^3. The gradient
// refers to A, and hess is used only when grad is given. The points must be distinct.
void mm0_pair_coulomb(double* value, double* grad, double* hess, const double* A,
                      const double* B) {
  const double D[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  *value = 1.0 / r;
  if (!grad) return;
  mm0_radial_to_cartesian(grad, hess, D, r, -1.0 / (r * r), 2.0 / (r * r * r));
}

// Row of the bond table for centre type tc, neighbour type tn and multiplicity k, or -1 if there
// is none. Plain type pairs fill the first T(T+1)/2 rows and special entries follow: with T = 4,
// special entry 2 is row 10 + 2 = 12. For k = 0 the order of the types does not matter; for other
// k the lookup runs through the slots of tc, so it can.
int mm0_bond_entry_index(const mm0data_rec* p, int tc, int tn, int k) {
  const int T = p->type_count;
  if (k == 0) return std::max(tc, tn) * (std::max(tc, tn) + 1) / 2 + std::min(tc, tn);
  if (k < 0 || k >= p->multiplicity_limit) return -1;
  const int s = p->slot_map[(T * tc + tn) * p->multiplicity_limit + k];
  if (s < 0) return -1;
  const int v = p->bond_special[tc * p->slot_limit + s];
  return v < 0 ? -1 : T * (T + 1) / 2 + v;
}

// Visits each unordered pair once with j < i and adds to energy, gradient and Hessian without
// clearing them, so the caller must initialise the outputs. Unlike the angle and four-body loops,
// it accepts null lists and then uses the plain type-pair entry for every pair.
void mm0_pair_terms(const mm0_term_args& a) {
  const mm0data_rec* p = a.params;
  double* H = a.hessian;
  for (int i = 1; i < a.n; ++i) {
    const int ti = a.types[i];
    const double* Ai = p->atom[ti];
    const double* ri = a.coords + 3 * i;
    for (int j = 0; j < i; ++j) {
      const int tj = a.types[j];
      const double* Aj = p->atom[tj];
      const double* rj = a.coords + 3 * j;
      int entry = std::max(ti, tj) * (std::max(ti, tj) + 1) / 2 + std::min(ti, tj);
      // A listed neighbour with nonzero multiplicity can replace the plain entry by a special one.
      // If no special entry exists, the plain one stays, so no pair is dropped here. A negative
      // index ends the row, and only the first listing of j counts.
      if (a.lists)
        for (int k = 0; k < a.width && a.lists[a.width * i + k] >= 0; ++k)
          if (a.lists[a.width * i + k] == j) {
            const int m = a.mults[a.width * i + k];
            const int special = m != 0 ? mm0_bond_entry_index(p, ti, tj, m) : -1;
            if (special >= 0) entry = special;
            break;
          }
      const mm0_bond_entry& b = p->bond[entry];
      double e = 0.0, g[3] = {0.0, 0.0, 0.0}, h[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      double* gp = a.gradient ? g : nullptr;
      // The Hessian is computed only together with the gradient; a Hessian pointer without a
      // gradient is ignored.
      double* hp = gp && H ? h : nullptr;
      // An entry with keb equal to 1 gets the stretch term alone. The Slater, sech and r^-6 terms
      // of the other branch are not added to it.
      if (b.keb == 1) {
        mm0_bond_stretch(&e, gp, hp, rj, ri, b.v[kB0ResponseTerms], b.v[kB1], b.v[kRoResponseTerms]);
      } else {
        const double asum = Ai[kA0ResponseTerms] + Aj[kA0ResponseTerms];
        // Harmonic mean of the two atomic exponents: 2 and 6 give 2*2*6/8 = 3. If either is zero,
        // L is zero and the Slater term below is skipped; the test on the sum prevents 0/0 when
        // both are zero.
        const double L = asum != 0.0 ? 2.0 * Ai[kA0ResponseTerms] * Aj[kA0ResponseTerms] / asum : 0.0;
        const double rc = 0.5 * (Ai[kR0ResponseTerms] + Aj[kR0ResponseTerms]);
        auto add = [&](double f, double v, const double* gv, const double* hv) {
          e += f * v;
          if (gp)
            for (int k = 0; k < 3; ++k) g[k] += f * gv[k];
          if (hp)
            for (int k = 0; k < 6; ++k) h[k] += f * hv[k];
        };
        // These buffers serve three kernels in turn and are not cleared in between, so each kernel
        // has to overwrite them. The add lambda then scales them into the pair's totals.
        double v = 0.0, gv[3] = {0.0, 0.0, 0.0}, hv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        const double cqq = Ai[kCqResponseTerms] * Aj[kCqResponseTerms];
        if (L != 0.0 && cqq != 0.0) {
          mm0_pair_slater_potential(&v, gp ? gv : nullptr, hp ? hv : nullptr, rj, ri, p->nv, L,
                                    rc, 0);
          add(-cqq, v, gv, hv);
        }
        mm0_bond_sech(&v, gp ? gv : nullptr, hp ? hv : nullptr, rj, ri, &b.v[kB0ResponseTerms], b.v[kArResponseTerms],
                      b.v[kRoResponseTerms], rc);
        add(1.0, v, gv, hv);
        // The r^-6 coefficient is the product of two atomic values and enters with a minus sign. A
        // zero product skips the kernel.
        const double X = Ai[kC6] * Aj[kC6];
        if (X != 0.0) {
          mm0_pair_damped_r6(&v, gp ? gv : nullptr, hp ? hv : nullptr, rj, ri, L, rc);
          add(-X, v, gv, hv);
        }
      }
      *a.energy += e;
      if (gp)
        for (int k = 0; k < 3; ++k) {
          // The kernels receive rj as their first point, so g is the derivative by atom j. The
          // energy depends only on the separation, hence atom i gets the opposite sign.
          a.gradient[3 * j + k] += g[k];
          a.gradient[3 * i + k] -= g[k];
        }
      if (hp) {
        // For the same reason both diagonal blocks equal h and the mixed block is -h. As j < i,
        // the mixed block lies wholly in the lower triangle and all nine elements are written.
        add_diagonal(H, i, h);
        add_diagonal(H, j, h);
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y) H[packed_response_terms(3 * i + x, 3 * j + y)] -= h[packed_response_terms(x, y)];
      }
    }
  }
}

// Sums the three-body terms over every centre c and each unordered pair of its listed neighbours.
// A term is dropped as soon as a slot, bond entry or parameter set is absent. The neighbour lists
// are required here, and results are added to the outputs.
void mm0_angle_terms(const mm0_term_args& a) {
  const mm0data_rec* p = a.params;
  const int T = p->type_count, M = p->slot_limit, NK = p->multiplicity_limit;
  auto slot = [&](int tc, int tn, int k) {
    return k < 0 || k >= NK ? -1 : p->slot_map[(T * tc + tn) * NK + k];
  };
  const int W = a.width;
  for (int c = 0; c < a.n; ++c) {
    const int tc = a.types[c];
    const int* row = a.lists + static_cast<std::size_t>(W) * c;
    const int* mrow = a.mults + static_cast<std::size_t>(W) * c;
    for (int pa = 0; pa < W && row[pa] >= 0; ++pa) {
      const int at = row[pa], ka = mrow[pa];
      const int ea = mm0_bond_entry_index(p, tc, a.types[at], ka);
      if (ea < 0) continue;
      // The slot needs its own test: for multiplicity 0 the bond entry always exists, while the
      // slot may still be -1, which must not enter the map index below.
      const int s_ca = slot(tc, a.types[at], ka);
      if (s_ca < 0) continue;
      for (int pb = 0; pb < pa; ++pb) {
        const int bt = row[pb], kb = mrow[pb];
        const int s_cb = slot(tc, a.types[bt], kb);
        if (s_cb < 0) continue;
        const int eb = mm0_bond_entry_index(p, tc, a.types[bt], kb);
        if (eb < 0) continue;
        // The key is ordered, with the leg at the later list position first. With M = 3, tc = 1,
        // s_ca = 2 and s_cb = 0 the index is 9 + 6 + 0 = 15.
        const int number = p->three_body_map[M * M * tc + M * s_ca + s_cb];
        if (number < 0 || !p->ec[number].present) continue;
        const double* B = p->bond[eb].v;
        const double* A = p->bond[ea].v;
        const double c1 = 0.5 * (p->atom[tc][kR0ResponseTerms] + p->atom[a.types[bt]][kR0ResponseTerms]);
        const double c2 = 0.5 * (p->atom[a.types[at]][kR0ResponseTerms] + p->atom[tc][kR0ResponseTerms]);
        double E = 0.0, g1[3], g2[3], g3[3], H11[6], H21[9], H22[6], H31[9], H32[9], H33[6];
        const bool grad = a.gradient != nullptr, hess = grad && a.hessian;
        // The kernel's points 1, 2, 3 are b, a and the centre c. Bond parameters and reference
        // lengths follow the same leg order, and the scatter below depends on it.
        mm0_angle_kernel(&E, grad ? g1 : nullptr, grad ? g2 : nullptr, grad ? g3 : nullptr,
                         hess ? H11 : nullptr, hess ? H21 : nullptr, hess ? H22 : nullptr,
                         hess ? H31 : nullptr, hess ? H32 : nullptr, hess ? H33 : nullptr,
                         a.coords + 3 * bt, a.coords + 3 * at, a.coords + 3 * c, p->ec[number].v,
                         B[kAooResponseTerms], A[kAooResponseTerms], B[kRooResponseTerms], A[kRooResponseTerms], c1, c2);
        *a.energy += E;
        if (!grad) continue;
        for (int k = 0; k < 3; ++k) {
          a.gradient[3 * bt + k] += g1[k];
          a.gradient[3 * at + k] += g2[k];
          a.gradient[3 * c + k] += g3[k];
        }
        if (!hess) continue;
        add_diagonal(a.hessian, bt, H11);
        add_diagonal(a.hessian, at, H22);
        add_diagonal(a.hessian, c, H33);
        // H21 has point 2 as its row and point 1 as its column, hence the row atom is passed
        // first.
        add_block(a.hessian, at, bt, H21);
        add_block(a.hessian, c, bt, H31);
        add_block(a.hessian, c, at, H32);
      }
    }
  }
}

// Takes the column atom u first and the row atom v second, the reverse of add_block, so that M(3a
// + b) is the derivative by coordinate a of v and b of u.
void mm0_hess_add_block(double* H, const double* M, int u, int v) {
  add_block(H, v, u, M);
}

// Adds out-of-plane and torsion terms, both found from the neighbour lists of each atom c. The two
// kinds share the output buffers and the accumulate lambda, so every kernel call must be followed
// by accumulate before the next one overwrites them.
void mm0_four_body_terms(const mm0_term_args& a) {
  if (a.n <= 0 || a.width <= 0) return;
  const mm0data_rec* p = a.params;
  const int T = p->type_count, M = p->slot_limit, NK = p->multiplicity_limit, W = a.width;
  const std::size_t M3 = static_cast<std::size_t>(M) * M * M, M2 = static_cast<std::size_t>(M) * M;
  auto slot = [&](int tc, int tn, int k) {
    return k < 0 || k >= NK ? -1 : p->slot_map[(T * tc + tn) * NK + k];
  };
  auto r0 = [&](int atom) { return p->atom[a.types[atom]][kR0ResponseTerms]; };
  const bool grad = a.gradient != nullptr, hess = grad && a.hessian;
  double E = 0.0, g[4][3], H11[6], H21[9], H22[6], H31[9], H32[9], H33[6], H41[9], H42[9],
         H43[9], H44[6];
  // Adds the outputs of a kernel of atoms (1, 2, 3, 4) = at.
  auto accumulate = [&](const int* at) {
    *a.energy += E;
    if (!grad) return;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 3; ++k) a.gradient[3 * at[j] + k] += g[j][k];
    if (!hess) return;
    add_diagonal(a.hessian, at[0], H11);
    add_diagonal(a.hessian, at[1], H22);
    add_diagonal(a.hessian, at[2], H33);
    add_diagonal(a.hessian, at[3], H44);
    mm0_hess_add_block(a.hessian, H21, at[0], at[1]);
    mm0_hess_add_block(a.hessian, H31, at[0], at[2]);
    mm0_hess_add_block(a.hessian, H32, at[1], at[2]);
    mm0_hess_add_block(a.hessian, H41, at[0], at[3]);
    mm0_hess_add_block(a.hessian, H42, at[1], at[3]);
    mm0_hess_add_block(a.hessian, H43, at[2], at[3]);
  };
  double* G[4] = {grad ? g[0] : nullptr, grad ? g[1] : nullptr, grad ? g[2] : nullptr,
                  grad ? g[3] : nullptr};
  double* Hb[10] = {H11, H21, H22, H31, H32, H33, H41, H42, H43, H44};
  // Null pointers tell the kernels which derivatives to leave out, so a single call form serves
  // energy, gradient and Hessian runs.
  if (!hess) std::fill(Hb, Hb + 10, nullptr);
  for (int c = 0; c < a.n; ++c) {
    const int tc = a.types[c];
    const int* row = a.lists + static_cast<std::size_t>(W) * c;
    const int* mrow = a.mults + static_cast<std::size_t>(W) * c;
    // Out-of-plane terms of the centre c with legs d, b, a (positions l < q < p).
    for (int pa = 0; pa < W && row[pa] >= 0; ++pa) {
      const int at = row[pa], ka = mrow[pa];
      const int ea = mm0_bond_entry_index(p, tc, a.types[at], ka);
      for (int pb = 0; pb < pa; ++pb) {
        const int bt = row[pb], kb = mrow[pb];
        // Budget of legs that may have multiplicity 0. With centre_zero_max = 1, ka = 0 and kb = 1
        // the slack is 0, so leg d must have a nonzero multiplicity. Testing two legs first spares
        // the inner loop.
        const int slack = p->centre_zero_max - (ka == 0) - (kb == 0);
        if (slack < 0) continue;
        const int eb = mm0_bond_entry_index(p, tc, a.types[bt], kb);
        for (int pd = 0; pd < pb; ++pd) {
          const int dt = row[pd], kd = mrow[pd];
          if (slack == 0 && kd == 0) continue;
          const int ed = mm0_bond_entry_index(p, tc, a.types[dt], kd);
          const int s_ca = slot(tc, a.types[at], ka), s_cb = slot(tc, a.types[bt], kb),
                    s_cd = slot(tc, a.types[dt], kd);
          if (s_ca < 0 || s_cb < 0 || s_cd < 0 || ea < 0 || eb < 0 || ed < 0) continue;
          const int number = p->centre_map[M3 * tc + M2 * s_ca + M * s_cb + s_cd];
          if (number < 0 || !p->et[number].present) continue;
          const double *D = p->bond[ed].v, *B = p->bond[eb].v, *A = p->bond[ea].v;
          mm0_out_of_plane_kernel(&E, G[0], G[1], G[2], G[3], Hb[0], Hb[1], Hb[2], Hb[3], Hb[4],
                                  Hb[5], Hb[6], Hb[7], Hb[8], Hb[9], a.coords + 3 * dt,
                                  a.coords + 3 * bt, a.coords + 3 * at, a.coords + 3 * c,
                                  p->et[number].v, D[kAooResponseTerms], B[kAooResponseTerms], A[kAooResponseTerms], D[kRooResponseTerms], B[kRooResponseTerms],
                                  A[kRooResponseTerms], 0.5 * (r0(dt) + r0(c)), 0.5 * (r0(bt) + r0(c)),
                                  0.5 * (r0(c) + r0(at)), 0);
          // This order must match the coordinates passed to the kernel, centre last, because
          // accumulate assigns g[0] to g[3] by position.
          const int atoms[4] = {dt, bt, at, c};
          accumulate(atoms);
        }
      }
    }
    // Torsions d-b-c-a about the central pair c-b, b < c.
    for (int pb = 0; pb < W && row[pb] >= 0; ++pb) {
      const int bt = row[pb], kcb = mrow[pb];
      // Each central pair is handled once, from its higher-numbered atom: the pair 5-2 is taken at
      // c = 5 and skipped at c = 2. Its type thus keys the torsion map, so atom numbering decides
      // from which end the map is read.
      if (bt >= c) continue;
      const int tb = a.types[bt];
      const int ecb = mm0_bond_entry_index(p, tc, tb, kcb);
      const int* brow = a.lists + static_cast<std::size_t>(W) * bt;
      const int* bmrow = a.mults + static_cast<std::size_t>(W) * bt;
      for (int pa = 0; pa < W && row[pa] >= 0; ++pa) {
        const int at = row[pa], kca = mrow[pa];
        if (at == bt) continue;
        const int slack = p->torsion_zero_max - (kca == 0) - (kcb == 0);
        if (slack < 0) continue;
        const int eca = mm0_bond_entry_index(p, tc, a.types[at], kca);
        for (int pd = 0; pd < W && brow[pd] >= 0; ++pd) {
          const int dt = brow[pd], kbd = bmrow[pd];
          // The four atoms must differ. In a three-membered ring the outer atoms d and a would be
          // the same, and that case is skipped.
          if (dt == c || dt == at) continue;
          if (slack == 0 && kbd == 0) continue;
          const int ebd = mm0_bond_entry_index(p, tb, a.types[dt], kbd);
          // Slots belong to a centre type: the b-d slot is looked up from b, the other two from c.
          const int s_cb = slot(tc, tb, kcb), s_bd = slot(tb, a.types[dt], kbd),
                    s_ca = slot(tc, a.types[at], kca);
          if (s_cb < 0 || s_bd < 0 || s_ca < 0 || ecb < 0 || eca < 0 || ebd < 0) continue;
          const int number = p->torsion_map[M3 * tc + M2 * s_cb + M * s_ca + s_bd];
          if (number < 0 || !p->ez[number].present) continue;
          const double *BD = p->bond[ebd].v, *CA = p->bond[eca].v, *CB = p->bond[ecb].v;
          // Points go in as d, a, b, c, the two ends before the central pair and not in chain
          // order. The bond parameters follow as b-d, c-a, c-b, and the atoms array below repeats
          // the point order.
          mm0_torsion_kernel(&E, G[0], G[1], G[2], G[3], Hb[0], Hb[1], Hb[2], Hb[3], Hb[4],
                             Hb[5], Hb[6], Hb[7], Hb[8], Hb[9], a.coords + 3 * dt,
                             a.coords + 3 * at, a.coords + 3 * bt, a.coords + 3 * c,
                             p->ez[number].v, BD[kAooResponseTerms], CA[kAooResponseTerms], CB[kAooResponseTerms], BD[kRooResponseTerms], CA[kRooResponseTerms],
                             CB[kRooResponseTerms], 0.5 * (r0(dt) + r0(bt)), 0.5 * (r0(at) + r0(c)),
                             0.5 * (r0(bt) + r0(c)));
          const int atoms[4] = {dt, at, bt, c};
          accumulate(atoms);
        }
      }
    }
  }
}

// Overwrites out, unlike the loops above that add to their outputs; n = 0 gives 0. Since pair
// coefficients are products, the square of this sum covers all ordered pairs including self pairs:
// 2 and 3 give 25 = 4 + 9 + 2*6.
void mm0_sum_c6(double* out, const int* types, const mm0data_rec* p, int n) {
  *out = 0.0;
  for (int i = 0; i < n; ++i) *out += p->atom[types[i]][kC6];
}

} // namespace talvero
