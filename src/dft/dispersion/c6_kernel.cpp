// Nonlocal C6 kernels: the local operations dispatched by form and the pair
// operations, which deal the 64-point block pairs out over the processes.
#include "dft/dispersion/c6_kernel.hpp"

#include "dft/dispersion/c6_forms.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Calls visit(J, I, nJ, nI) for the block pairs of this process: block pair
// number c (J <= I, in order) belongs to rank c mod P.
template <class Visit>
void for_own_block_pairs(int n, Visit&& visit) {
  // With no points no block is visited, so the outputs of every pair operation stay as the caller
  // left them.
  if (n <= 0) return;
  // Both are 64-bit so that the remainder below is taken in the same type as the pair counter,
  // which grows with the square of the block count.
  const std::int64_t P = run_state.nproc, rank = run_state.rank;
  std::int64_t c = 0;
  for (int I = 0; I < n; I += kC6Block) {
    const int nI = std::min(kC6Block, n - I);
    for (int J = 0; J <= I; J += kC6Block) {
      // With n = 150 the blocks start at 0, 64 and 128 and hold 64, 64 and 22 points, giving six
      // pairs. On four processes rank 1 gets number 1 (J = 0, I = 64) and number 5 (J = I = 128).
      if (c % P == rank) visit(J, I, std::min(kC6Block, n - J), nI);
      // Counted for skipped pairs too. Every rank then gives a pair the same number, and each pair
      // is done by exactly one rank without communication.
      ++c;
    }
  }
}

} // namespace

// Adds the symmetric 3 x 3 matrix h, stored as its lower triangle by rows (xx, yx, yy, zx, zy,
// zz), to the diagonal block of atom t. The product is formed in 64 bits before halving. For t = 1
// the three rows start at elements 9, 13 and 18 of H.
void c6_hessian_add_diagonal(double* H, int t, const double* h) {
  double* b = H + static_cast<std::int64_t>(3 * t) * (3 * t + 1) / 2 + 3 * t;
  // Rows 3t, 3t + 1, 3t + 2 of the packed triangle, columns 3t onwards.
  b[0] += h[0];
  // From (r, 3t) to (r + 1, 3t) in the packed triangle is r + 1 elements, hence a step of 3t + 1
  // here and 3t + 2 for the last row.
  b += 3 * t + 1;
  b[0] += h[1];
  b[1] += h[2];
  b += 3 * t + 2;
  b[0] += h[3];
  b[1] += h[4];
  b[2] += h[5];
}

// Subtracts h from the block coupling the two atoms and adds it to the diagonal block of ta only;
// the block of tb is left to the caller. ta and tb must differ: for equal atoms the full 3 x 3
// block would run past the diagonal into the next packed row.
void c6_hessian_scatter_one_side(double* H, int ta, int tb, const double* h) {
  // Only the lower triangle is stored, so the larger atom index supplies the rows. Since h is
  // symmetric, exchanging the atoms needs no transpose.
  const int u = ta > tb ? ta : tb, l = ta > tb ? tb : ta;
  const double full[3][3] = {{h[0], h[1], h[3]}, {h[1], h[2], h[4]}, {h[3], h[4], h[5]}};
  for (int k = 0; k < 3; ++k) {
    const std::int64_t r = 3 * u + k;
    double* row = H + r * (r + 1) / 2 + 3 * l;
    for (int m = 0; m < 3; ++m) row[m] -= full[k][m];
  }
  c6_hessian_add_diagonal(H, ta, h);
}

// With both diagonal blocks added, the contributions in each row of H sum to zero (h - h), so
// moving both atoms together changes nothing.
void c6_hessian_scatter(double* H, int ta, int tb, const double* h) {
  c6_hessian_scatter_one_side(H, ta, tb, h);
  c6_hessian_add_diagonal(H, tb, h);
}

// ---------------------------------------------------------------- local

void xc_c6_local(double* out, const c6_point_rec& point, const c6_params& params, int form,
                 int mode, double w) {
  switch (form) {
  case 1:
    xc_c6_form1_local(out, point, params);
    // The form 1 routine takes no weight, so its single quantity is scaled here; the other forms
    // receive w themselves.
    out[0] *= w;
    break;
  case 2: xc_c6_form2_local(out, point, params, mode, w); break;
  case 3: xc_c6_form3_local(out, point, params, w); break;
  case 4: xc_c6_form4_local(out, point, params, mode, w); break;
  default: break;
  }
}

void xc_c6_local_d1(double* out, const c6_point_rec& point, const double* pot,
                    const c6_params& params, int form, int mode, double w) {
  switch (form) {
  // No weight is passed: the quantity is linear in w, so its derivative per unit weight does not
  // depend on w.
  case 1: xc_c6_form1_local_d1(out, point, pot, params); break;
  case 2: xc_c6_form2_local_d1(out, point, pot, params, mode, w); break;
  case 3: xc_c6_form3_local_d1(out, point, pot, params, w); break;
  case 4: xc_c6_form4_local_d1(out, point, pot, params, mode, w); break;
  default: break;
  }
}

void xc_c6_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                    const double* pot, const c6_params& params, double w, int form, int mode) {
  switch (form) {
  case 1:
    xc_c6_form1_local_d2(o1, o2, point, pot, params);
    // For the same reason the weight derivative of o1 vanishes. It is set explicitly because the
    // form 1 routine does not receive o3.
    o3[0] = o3[1] = o3[2] = o3[3] = 0.0;
    break;
  case 2: xc_c6_form2_local_d2(o1, o2, o3, point, pot, params, w, mode); break;
  case 3: xc_c6_form3_local_d2(o1, o2, o3, point, pot, params, w); break;
  case 4: xc_c6_form4_local_d2(o1, o2, o3, point, pot, params, w, mode); break;
  default: break;
  }
}

// ---------------------------------------------------------------- pair operations

void xc_c6_pair_potential(double* A, const c6_pair_args& in) {
  const double* Q = in.Q;
  const double* R = in.R;
  const int v = in.variant;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    case 1: xc_c6_form1_block_potential(A, Q, R, v, J, I, nJ, nI, a); break;
    case 2: xc_c6_form2_block_potential(A, Q, R, v, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_potential(A, Q, R, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_potential(A, Q, R, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

void xc_c6_pair_cross_response(double* Y, const double* X, int E, const c6_pair_args& in) {
  const double* Q = in.Q;
  const double* R = in.R;
  const int v = in.variant;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    // Q is not passed: a pair energy linear in each point's quantity has mixed second derivatives
    // that depend on the positions alone.
    case 1: xc_c6_form1_block_cross_response(Y, X, R, v, E, J, I, nJ, nI, a); break;
    case 2: xc_c6_form2_block_cross_response(Y, X, Q, R, v, E, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_cross_response(Y, X, Q, R, E, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_cross_response(Y, X, Q, R, E, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

// Form 1 has no same-point second derivatives (its pair energy is linear in
// each point's quantity); its potential is added to A all the same, so that
// every form leaves the complete potential in A.
void xc_c6_pair_response(double* A, double* B, const c6_pair_args& in) {
  // Returns before the block loop, so B is never touched and the switch below needs no case 1.
  if (in.form == 1) {
    xc_c6_pair_potential(A, in);
    return;
  }
  const double* Q = in.Q;
  const double* R = in.R;
  const int v = in.variant;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    case 2: xc_c6_form2_block_diagonal(A, B, Q, R, v, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_diagonal(A, B, Q, R, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_diagonal(A, B, Q, R, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

// Potential and gradient come from one pass over the pairs, so a caller wanting both should not
// also add xc_c6_pair_potential into the same A.
void xc_c6_pair_gradient(double* A, double* G, const c6_pair_args& in) {
  const double* Q = in.Q;
  const double* R = in.R;
  const std::int32_t* atom = in.atom;
  const int v = in.variant;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    case 1: xc_c6_form1_block_gradient(A, G, Q, R, atom, v, J, I, nJ, nI, a); break;
    case 2: xc_c6_form2_block_gradient(A, G, Q, R, atom, v, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_gradient(A, G, Q, R, atom, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_gradient(A, G, Q, R, atom, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

// The atom count sets the stride of D, which needs 3 natoms np values per point. With 3 atoms and
// np = 2, point 1, atom 2, coordinate 1, quantity 0 is element ((1*3 + 2)*3 + 1)*2 = 32.
void xc_c6_pair_potential_nuc_d1(double* D, const c6_pair_args& in) {
  const double* Q = in.Q;
  const double* R = in.R;
  const std::int32_t* atom = in.atom;
  const int v = in.variant, na = in.natoms;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    case 1: xc_c6_form1_block_potential_nuc_d1(D, Q, R, atom, v, na, J, I, nJ, nI, a); break;
    case 2: xc_c6_form2_block_potential_nuc_d1(D, Q, R, atom, v, na, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_potential_nuc_d1(D, Q, R, atom, na, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_potential_nuc_d1(D, Q, R, atom, na, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

// D and H are filled in the same pass and must both be zeroed beforehand. H has 3N(3N + 1)/2
// elements, 45 for three atoms.
void xc_c6_pair_hessian(double* D, double* H, const c6_pair_args& in) {
  const double* Q = in.Q;
  const double* R = in.R;
  const std::int32_t* atom = in.atom;
  const int v = in.variant, na = in.natoms;
  const double a = in.a;
  for_own_block_pairs(in.n, [&](int J, int I, int nJ, int nI) {
    switch (in.form) {
    case 1: xc_c6_form1_block_hessian(D, H, Q, R, atom, v, na, J, I, nJ, nI, a); break;
    case 2: xc_c6_form2_block_hessian(D, H, Q, R, atom, v, na, J, I, nJ, nI, a); break;
    case 3: xc_c6_form3_block_hessian(D, H, Q, R, atom, na, J, I, nJ, nI); break;
    case 4: xc_c6_form4_block_hessian(D, H, Q, R, atom, na, J, I, nJ, nI, a); break;
    default: break;
    }
  });
}

bool xc_c6_damping_needed(int form, int mode, int variant) {
  if (form == 1 || form == 4) return true;
  // For example, mode 1 with variant 2 does without the damping length, while mode 1 with variant
  // 3 or mode 2 with any variant needs it.
  if (form == 2) return mode >= 2 || mode < 0 || variant < 0 || variant > 2;
  return false;
}

void xc_c6_check_params(int form, int mode, int variant, const c6_params& params) {
  // Zero, negative values, infinities and NaN all count as bad.
  auto bad = [](double x) { return !(std::isfinite(x) && x > 0.0); };
  const char* what = nullptr;
  double value = 0.0;
  // Tested first, so when both parameters are bad only the damping length is reported.
  if (xc_c6_damping_needed(form, mode, variant) && bad(params.a)) {
    what = "damping length";
    value = params.a;
  } else if ((form == 2 || form == 4) && mode != 0 && mode != 1 && bad(params.s)) {
    what = "blend width";
    value = params.s;
  }
  if (!what) return;
  if (run_state.master)
    std::printf("\n nonlocal C6 correlation: the %s %g is not a positive number\n", what, value);
  // Outside the master test on purpose: one process prints, but every process has to reach the
  // stop.
  run_stop_all();
}

} // namespace talvero
