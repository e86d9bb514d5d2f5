// One-electron radial matrices of a spherical atom. Every kernel visits the
// exponent pairs i >= j once; the symmetric coefficient products restore the
// full double sum, and the diagonal pair carries the weight 1/2.
#include "scf/atom/atom_radial_matrices.hpp"

#include "integrals/hermite/onecentre_coulomb.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// 4 pi int r^n exp(-p r^2) dr. The shared table ends at n = 21, which the
// kinetic and small-component terms of l = 9 shells pass (n = 2l + 4); the
// closed form 2 pi Gamma((n+1)/2) p^(-(n+1)/2) serves beyond it.
inline double radial_radial_matrices(int n, double p) {
  if (n <= 21) return int1e_radial_gauss_integral(n, p);
  // The closed form holds for n > -1 and p > 0. For an l = 9 kinetic term, n = 22 and this gives 2
  // pi Gamma(11.5) p^(-11.5).
  return 2.0 * std::numbers::pi * std::tgamma(0.5 * (n + 1)) * std::pow(p, -0.5 * (n + 1));
}

// One product term of a matrix element: f * P_X(s, t) when Y is null, else
// f * Q_XY(s, t).
struct term {
  // Coefficient tables indexed [exponent * ns + shell]. For the pair (i, j), P_X(s, t) = X_is X_jt
  // + X_js X_it, and Q_XY(s, t) = X_is Y_jt + X_js Y_it + Y_is X_jt + Y_js X_it. Both are
  // symmetric in s and t, so the lower triangle is enough.
  const double* X;
  const double* Y;
  double f;
};

// Adds the terms to the packed triangle of the n shells starting at shell
// `first`, for the exponent rows ri and rj (already multiplied by ns).
template <int NT>
inline void add_terms(double* out, const term (&t)[NT], i64 ri, i64 rj, int first, int n) {
  // Row a of the packed triangle starts at a(a + 1)/2. Shifting the tables by `first` turns shell
  // numbers into ranks within l, which requires the shells of one l to be consecutive.
  for (int a = 0; a < n; ++a) {
    double* row = out + static_cast<i64>(a) * (a + 1) / 2;
    for (int k = 0; k < NT; ++k) {
      const double* X = t[k].X + first;
      const double xia = X[ri + a], xja = X[rj + a];
      const double f = t[k].f;
      if (t[k].Y == nullptr) {
        // With both row factors zero the whole row of this term vanishes. Contraction tables often
        // hold many zeros, so the test saves the inner loop.
        if (xia == 0.0 && xja == 0.0) continue;
        const double* xi = X + ri;
        const double* xj = X + rj;
        for (int b = 0; b <= a; ++b) row[b] += f * (xia * xj[b] + xja * xi[b]);
      } else {
        const double* Y = t[k].Y + first;
        const double yia = Y[ri + a], yja = Y[rj + a];
        const double *xi = X + ri, *xj = X + rj, *yi = Y + ri, *yj = Y + rj;
        for (int b = 0; b <= a; ++b)
          row[b] += f * (xia * yj[b] + xja * yi[b] + yia * xj[b] + yja * xi[b]);
      }
    }
  }
}

void zero_blocks(double* const* out, const shell_set_rec* set, int dirac) {
  const int nb = scf_atom_block_count(set, dirac);
  for (int b = 0; b < nb; ++b) vec_fill(out[b], scf_atom_block_size(set, b, dirac), 0.0);
}

// Calls fn(l, alpha, beta, w, ri, rj, first, n) for every exponent pair
// i >= j and every l = 0 ... max(lmax_i, lmax_j) that has shells. An l in
// which either exponent has no coefficient in any set gives only zero
// products and is passed over.
template <class Fn>
void for_pairs(const shell_set_rec* set, Fn&& fn) {
  // The visitor passes row offsets instead of row pointers because one pair may read several of
  // the tables c1 to c4. Results are only added, so the order of the pairs affects nothing but
  // rounding.
  const int ne = set->ne, ns = set->ns;
  std::vector<unsigned> mask(static_cast<std::size_t>(std::max(ne, 1)));
  scf_atom_exponent_masks(set, mask.data());
  for (int i = 0; i < ne; ++i)
    for (int j = 0; j <= i; ++j) {
      // The masks merge all four sets, so a pair whose exponent i occurs only in c1 and exponent j
      // only in c2 is still visited. The mixed Q terms of the kinetic coupling need such pairs.
      const unsigned both = mask[i] & mask[j];
      if (both == 0) continue;
      const double alpha = set->exponent[i], beta = set->exponent[j];
      // For i == j both halves of P are the same product: P = 2 X_is X_it, and the weight 1/2
      // brings it back to the single term of the double sum.
      const double w = i == j ? 0.5 : 1.0;
      const int top = std::min(std::max(set->exp_lmax[i], set->exp_lmax[j]), set->lmax);
      for (int l = 0; l <= top; ++l) {
        // Parsed as (both >> l) & 1. A set bit also means that at least one shell of l exists, so
        // the callback never sees an l without shells.
        if (!(both >> l & 1u)) continue;
        fn(l, alpha, beta, w, static_cast<i64>(i) * ns, static_cast<i64>(j) * ns, set->l_first[l],
           set->l_count[l]);
      }
    }
}

// Nuclear radial function U_m(p) and the charge factor of the nucleus.
struct nucleus {
  double charge; // Z, times (zeta/pi)^(3/2) for a Gaussian nucleus
  double zeta;
  bool gaussian;
  nucleus(double Z, double z) : charge(Z), zeta(z), gaussian(z != 0.0) {
    // (zeta/pi)^(3/2) makes the Gaussian integrate to one, so the nucleus keeps its total charge Z
    // at any width.
    if (gaussian) charge = Z * std::pow(zeta / std::numbers::pi, 1.5);
  }
  double U(int m, double p) const {
    // The small-component forms ask for m = l - 1, which is -1 for l = 0. That term has a zero
    // factor or is not used there, so any finite value would do.
    if (m < 0) return 0.0;
    // For a point nucleus the integrand r^(2m+2) / r leaves the power 2m + 1. The highest order, m
    // = l + 1 = 10 for l = 9, needs n = 21, the last entry of the shared table.
    return gaussian ? irec_sphgauss_coulomb(m, 0, p, zeta) : radial_radial_matrices(2 * m + 1, p);
  }
};

// Density radial function W_m(p) = sum_k v_k J_m0(p, f_k).
inline double density_W(int m, double p, const double* f, const double* v, int M) {
  // Same convention as the nuclear function: order -1 occurs only for l = 0, where it carries no
  // weight.
  if (m < 0) return 0.0;
  double s = 0.0;
  for (int k = 0; k < M; ++k) s += v[k] * irec_sphgauss_coulomb(m, 0, p, f[k]);
  return s;
}

// Small-component forms of a radial function given at m = l - 1, l, l + 1.
inline double form_G(int l, double ab, double p, double Fm, double F0, double Fp) {
  // A quarter of the product of the gradients of r^l exp(-a r^2) and r^l exp(-b r^2), averaged
  // over angles, with the operator's radial factor inside F. One step in m is a factor r^2.
  // Without an operator, p F0 = (l + 1/2) Fm and the last two terms cancel: for l = 1, p = 2, F0 =
  // 0.75 Fm and -0.75 Fm + 0.75 Fm = 0.
  return ab * Fp - 0.5 * l * p * F0 + 0.5 * l * (l + 0.5) * Fm;
}
inline double form_K(int l, double ab, double p, double Fm, double F0, double Fp) {
  // The j = l - 1/2 form comes from the radial factor (2l + 1)/r - 2 a r, while j = l + 1/2 has
  // only -2 a r and hence just ab Fp. An s shell has only j = 1/2 = l + 1/2, so block 0 must take
  // the short form although it is filled through the "lower" slot.
  if (l == 0) return ab * Fp;
  const double h = l + 0.5;
  return ab * Fp - h * p * F0 + h * h * Fm;
}

// Per-kappa blocks of l: the j = l - 1/2 block (block 0 for l = 0) and the
// j = l + 1/2 block (none for l = 0).
inline int kappa_lower(int l) { return l == 0 ? 0 : 2 * l - 1; }

} // namespace

void scf_atom_exponent_masks(const shell_set_rec* set, unsigned* mask) {
  const int ns = set->ns;
  const double* sets[4] = {set->c1, set->c2, set->c3, set->c4};
  for (int e = 0; e < set->ne; ++e) {
    unsigned m = 0;
    // All four sets are scanned whatever the Hamiltonian, so c2, c3 and c4 must be readable and
    // hold defined values even for a non-relativistic set. Each l must also fit a bit of the mask.
    for (int s = 0; s < ns; ++s)
      for (const double* C : sets)
        if (C[static_cast<i64>(e) * ns + s] != 0.0) m |= 1u << set->shell_l[s];
    mask[e] = m;
  }
}

int scf_atom_block_count(const shell_set_rec* set, int dirac) {
  // A set without shells has no blocks, so clearing the outputs does nothing.
  if (set->lmax < 0) return 0;
  return dirac ? 2 * set->lmax + 1 : set->lmax + 1;
}

int scf_atom_block_size(const shell_set_rec* set, int b, int dirac) {
  // Blocks 2l - 1 and 2l both map to l: b = 3 and b = 4 give l = 2, and b = 0 gives l = 0.
  const int n = set->l_count[dirac ? (b + 1) / 2 : b];
  return n * (n + 1) / 2;
}

void scf_atom_overlap(double* const* out, const shell_set_rec* set) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const term t[1] = {{set->c1, nullptr, w * radial_radial_matrices(2 * l + 2, a + b)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_overlap_sr(double* const* out, const shell_set_rec* set) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    // The small-component metric needs only the r^(2l+4) integral, since the other two terms of
    // form_G cancel for a unit operator.
    const term t[2] = {{set->c1, nullptr, w * radial_radial_matrices(2 * l + 2, p)},
                       {set->c2, nullptr, w * a * b * radial_radial_matrices(2 * l + 4, p)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_overlap_dirac(double* const* out, const shell_set_rec* set) {
  zero_blocks(out, set, 1);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    // Both j share these integrals: the extra terms of form_K also cancel for a unit operator, so
    // the two blocks differ only in their coefficients.
    const double fl = w * radial_radial_matrices(2 * l + 2, p), fs = w * a * b * radial_radial_matrices(2 * l + 4, p);
    const term t1[2] = {{set->c1, nullptr, fl}, {set->c2, nullptr, fs}};
    add_terms(out[kappa_lower(l)], t1, ri, rj, first, n);
    if (l > 0) {
      const term t2[2] = {{set->c3, nullptr, fl}, {set->c4, nullptr, fs}};
      add_terms(out[2 * l], t2, ri, rj, first, n);
    }
  });
}

void scf_atom_kinetic(double* const* out, const shell_set_rec* set) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const term t[1] = {{set->c1, nullptr, w * 2.0 * a * b * radial_radial_matrices(2 * l + 4, a + b)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_kinetic_sr(double* const* out, const shell_set_rec* set, double c) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double T = w * c * 2.0 * a * b * radial_radial_matrices(2 * l + 4, a + b);
    // The second term equals -2c^2 times the small-component metric, the rest-energy shift. With
    // c2 = c1/c the sum is 2T/c - T/c = T/c, which is exactly the non-relativistic kinetic energy.
    const term t[2] = {{set->c1, set->c2, T}, {set->c2, nullptr, -c * T}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_kinetic_dirac(double* const* out, const shell_set_rec* set, double c) {
  zero_blocks(out, set, 1);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double T = w * c * 2.0 * a * b * radial_radial_matrices(2 * l + 4, a + b);
    const term t1[2] = {{set->c1, set->c2, T}, {set->c2, nullptr, -c * T}};
    add_terms(out[kappa_lower(l)], t1, ri, rj, first, n);
    if (l > 0) {
      const term t2[2] = {{set->c3, set->c4, T}, {set->c4, nullptr, -c * T}};
      add_terms(out[2 * l], t2, ri, rj, first, n);
    }
  });
}

void scf_atom_nuclear(double* const* out, const shell_set_rec* set, double Z, double zeta) {
  // Adds to what `out` holds, so it has to follow a kernel that clears, such as the kinetic one;
  // called first, it would need cleared blocks.
  const nucleus nuc(Z, zeta);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const term t[1] = {{set->c1, nullptr, -nuc.charge * w * nuc.U(l, a + b)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_nuclear_sr(double* const* out, const shell_set_rec* set, double Z, double zeta) {
  const nucleus nuc(Z, zeta);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    const double U0 = nuc.U(l, p);
    const double G = form_G(l, a * b, p, nuc.U(l - 1, p), U0, nuc.U(l + 1, p));
    const double f = -nuc.charge * w;
    const term t[2] = {{set->c1, nullptr, f * U0}, {set->c2, nullptr, f * G}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_nuclear_dirac(double* const* out, const shell_set_rec* set, double Z,
                            double zeta) {
  // Unlike the two per-l forms this one clears its blocks, so it must run before the density
  // potential is added and cannot share an output with the kinetic matrix.
  zero_blocks(out, set, 1);
  const nucleus nuc(Z, zeta);
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    const double Um = nuc.U(l - 1, p), U0 = nuc.U(l, p), Up = nuc.U(l + 1, p);
    const double f = -nuc.charge * w;
    const term t1[2] = {{set->c1, nullptr, f * U0},
                        {set->c2, nullptr, f * form_K(l, a * b, p, Um, U0, Up)}};
    add_terms(out[kappa_lower(l)], t1, ri, rj, first, n);
    if (l > 0) {
      const term t2[2] = {{set->c3, nullptr, f * U0}, {set->c4, nullptr, f * a * b * Up}};
      add_terms(out[2 * l], t2, ri, rj, first, n);
    }
  });
}

void scf_atom_density_potential(double* const* out, const shell_set_rec* set, const double* f,
                                const double* v, int M) {
  // An empty density leaves the outputs as they were; they are not cleared.
  if (M <= 0) return;
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const term t[1] = {{set->c1, nullptr, w * density_W(l, a + b, f, v, M)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_density_potential_sr(double* const* out, const shell_set_rec* set,
                                   const double* f, const double* v, int M) {
  if (M <= 0) return;
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    const double W0 = density_W(l, p, f, v, M);
    const double G =
        form_G(l, a * b, p, density_W(l - 1, p, f, v, M), W0, density_W(l + 1, p, f, v, M));
    const term t[2] = {{set->c1, nullptr, w * W0}, {set->c2, nullptr, w * G}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_density_potential_dirac(double* const* out, const shell_set_rec* set,
                                      const double* f, const double* v, int M) {
  // Returning here also leaves the Dirac blocks untouched, so they must already hold the nuclear
  // part or zeros.
  if (M <= 0) return;
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    const double Wm = density_W(l - 1, p, f, v, M), W0 = density_W(l, p, f, v, M),
                 Wp = density_W(l + 1, p, f, v, M);
    const term t1[2] = {{set->c1, nullptr, w * W0},
                        {set->c2, nullptr, w * form_K(l, a * b, p, Wm, W0, Wp)}};
    add_terms(out[kappa_lower(l)], t1, ri, rj, first, n);
    if (l > 0) {
      const term t2[2] = {{set->c3, nullptr, w * W0}, {set->c4, nullptr, w * a * b * Wp}};
      add_terms(out[2 * l], t2, ri, rj, first, n);
    }
  });
}

void scf_atom_ecp_matrix(double* const* out, const shell_set_rec* set, const ecp_atom_rec* ecp) {
  if (ecp == nullptr) return;
  if (ecp->kind > 0) {
    if (ecp->ncore == 0) return;
    const int nloc = ecp->nterms[0];
    const int nchan = std::min(ecp->lmax, ECP_MAX_CHANNELS);
    for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
      const double p = a + b;
      double E = 0.0;
      // The operator term is r^(power-2) exp(-expo r^2), so with the r^(2l+2) of orbitals and
      // volume the power becomes 2l + power. Row 0 acts on every l.
      for (int m = 0; m < nloc; ++m)
        E += ecp->coef[0][m] * radial_radial_matrices(2 * l + ecp->power[0][m], p + ecp->expo[0][m]);
      // Row l + 1 is added on top of the local part. With lmax = 2, l = 0 and 1 read rows 1 and 2,
      // and higher l feel only row 0.
      if (l < nchan)
        for (int m = 0; m < ecp->nterms[l + 1]; ++m)
          E += ecp->coef[l + 1][m] * radial_radial_matrices(2 * l + ecp->power[l + 1][m], p + ecp->expo[l + 1][m]);
      const term t[1] = {{set->c1, nullptr, w * E}};
      add_terms(out[l], t, ri, rj, first, n);
    });
    return;
  }
  // Kinetic-energy correction: the local terms run on through the rows of
  // the channels (term m at flat position m).
  const int nloc = std::min(ecp->nterms[0], ECP_MAX_KINETIC_TERMS);
  const double* cm = &ecp->coef[0][0];
  const double* am = &ecp->expo[0][0];
  for_pairs(set, [&](int l, double a, double b, double w, i64 ri, i64 rj, int first, int n) {
    const double p = a + b;
    double E = 0.0;
    for (int m = 0; m < nloc; ++m) {
      const double q = p + am[m];
      // Twice form_G with exponent q in the integrals but p in the middle factor, because p comes
      // from differentiating the orbitals alone. The last two terms therefore cancel only for am =
      // 0, where the sum becomes cm times the kinetic energy.
      E += cm[m] * (2.0 * a * b * radial_radial_matrices(2 * l + 4, q) - l * p * radial_radial_matrices(2 * l + 2, q) +
                    (l + 0.5) * l * radial_radial_matrices(2 * l, q));
    }
    const term t[1] = {{set->c1, nullptr, w * E}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_rpower(double* const* out, const shell_set_rec* set, int a) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double al, double be, double w, i64 ri, i64 rj, int first, int n) {
    const term t[1] = {{set->c1, nullptr, w * radial_radial_matrices(a + 2 * l + 2, al + be)}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_rpower_sr(double* const* out, const shell_set_rec* set, int a) {
  zero_blocks(out, set, 0);
  for_pairs(set, [&](int l, double al, double be, double w, i64 ri, i64 rj, int first, int n) {
    const double p = al + be;
    const double F0 = radial_radial_matrices(a + 2 * l + 2, p);
    // form_G steps by r^2, so for a = 2 and l = 1 the powers are 4, 6 and 8. For a = 0 the result
    // is the scalar-relativistic overlap.
    const double G = form_G(l, al * be, p, radial_radial_matrices(a + 2 * l, p), F0, radial_radial_matrices(a + 2 * l + 4, p));
    const term t[2] = {{set->c1, nullptr, w * F0}, {set->c2, nullptr, w * G}};
    add_terms(out[l], t, ri, rj, first, n);
  });
}

void scf_atom_radial_moments(double* const* out, const double* const* orbitals,
                             const shell_set_rec* set, const int* counts, int a, int ltop) {
  const int top = std::min(ltop, set->lmax);
  if (top < 0) return;
  // One packed matrix and one work vector per l, all l of the set (the
  // kernels fill every l), in one block.
  const int nl = set->lmax + 1;
  i64 total = 0;
  for (int l = 0; l < nl; ++l) {
    const i64 n = set->l_count[l];
    total += n * (n + 1) / 2 + n;
  }
  auto** mats = static_cast<double**>(mem(nullptr, 8 * static_cast<i64>(nl), 1));
  double* space = mem_take_doubles(std::max<i64>(total, 1));
  double* at = space;
  for (int l = 0; l < nl; ++l) {
    const i64 n = set->l_count[l];
    mats[l] = at;
    at += n * (n + 1) / 2;
  }
  double* work = at;
  if (set->four != 0)
    scf_atom_rpower_sr(mats, set, a);
  else
    scf_atom_rpower(mats, set, a);
  for (int l = 0; l <= top; ++l) {
    const int n = set->l_count[l];
    const int count = std::min(counts[l], n);
    for (int k = 0; k < count; ++k) {
      // The value is c^T R c without division by a norm, so the orbitals must be normalised in the
      // overlap that matches the chosen matrix. Entries from min(counts[l], n_l) on are not
      // written.
      const double* c = orbitals[l] + static_cast<i64>(k) * n;
      mat_vec_mult(mats[l], c, work, n, n, 0, 1.0, 0.0);
      out[l][k] = vec_dot(c, work, n);
    }
  }
  // Blocks go back in reverse order of allocation, as a stack requires.
  mem(space, 0, -1);
  mem(mats, 0, -1);
}

} // namespace talvero
