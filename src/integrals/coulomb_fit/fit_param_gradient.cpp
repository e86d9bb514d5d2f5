// Fit-basis parameter derivatives through the uncontracted primitives.
#include "integrals/coulomb_fit/fit_param_gradient.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/one_electron/overlap3c.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 tri_param_gradient(i64 n) { return n * (n + 1) / 2; }

// One primitive shell of the uncontracted basis: its source (gradient
// slots, first fit function), its L, exponent and coefficient.
struct PrimShell {
  int first_u;  // first function in the uncontracted basis
  int first_p;  // first function of its contracted fit shell
  int L;
  double q, c;
  i64 slot_e, slot_c;
};

// Every (exponent, shell) of the fit basis with a nonzero coefficient as a
// shell of its own, coefficient kept, on the memory stack (released by the
// caller with everything taken after `mark`).
struct PrimBasis {
  void* mark = nullptr;
  basis_rec* basis = nullptr;
  std::vector<PrimShell> shells;
  std::vector<int> fit_of;  // per uncontracted function, its fit function

  explicit PrimBasis(const basis_rec* fit) {
    mark = mem(nullptr, 8, 1);
    const int natom = fit->natom;
    std::vector<const shell_set_rec*> sets(natom);
    std::vector<int> index(natom);
    i64 off_e = 0, off_c = 0;
    for (int k = 0; k < natom; ++k) {
      const shell_set_rec* set = fit->sets[k];
      std::vector<shell_input_rec> in;
      std::vector<PrimShell> atom_shells;
      for (int s = 0; s < set->ns; ++s)
        for (int e = 0; e < set->ne; ++e) {
          const double c = set->c1[i64{e} * set->ns + s];
          if (c == 0.0) continue;
          shell_input_rec r{};
          r.L = set->shell_l[s];
          r.n = 1;
          r.exponent[0] = set->exponent[e];
          r.coef[0][0] = c;
          in.push_back(r);
          atom_shells.push_back({0, fit->atom_first[k] + set->shell_first[s], r.L,
                                 set->exponent[e], c, off_e + e,
                                 off_c + i64{e} * set->ns + s});
        }
      sets[k] = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
      index[k] = k;
      // The builder orders shells by L, keeping input order within one L;
      // the input already runs by L.
      for (int t = 0; t < sets[k]->ns; ++t)
        if (sets[k]->shell_l[t] != atom_shells[t].L) {
          std::printf("\n fit-basis derivatives: shells of atom %d out of order\n", k + 1);
          run_abort();
        }
      shells.insert(shells.end(), atom_shells.begin(), atom_shells.end());
      off_e += set->ne;
      off_c += i64{set->ne} * set->ns;
    }
    basis = bas_build(natom, index.data(), sets.data(), fit->coords);
    fit_of.resize(basis->nf);
    std::size_t t = 0;
    for (int k = 0; k < natom; ++k) {
      const shell_set_rec* set = basis->sets[k];
      for (int s = 0; s < set->ns; ++s, ++t) {
        PrimShell& ps = shells[t];
        ps.first_u = basis->atom_first[k] + set->shell_first[s];
        for (int m = 0; m < 2 * ps.L + 1; ++m) fit_of[ps.first_u + m] = ps.first_p + m;
      }
    }
  }
  ~PrimBasis() { mem(mark, 0, -1); }
  PrimBasis(const PrimBasis&) = delete;
  PrimBasis& operator=(const PrimBasis&) = delete;
};

// Adds one primitive's terms: value part A (the Coulomb sum over its
// functions with its coefficient) and overlap part O.
void add_terms(const PrimShell& ps, double A, double O, double* gE, double* gC) {
  gC[ps.slot_c] += A / ps.c;
  gE[ps.slot_e] += -(ps.L + 1.5) / ps.q * A + std::numbers::pi / (ps.q * ps.q) * O;
}

} // namespace

void int2e_fitbasis_grad_2c(const basis_rec* fit, const double* M, double* gE, double* gC) {
  const PrimBasis U(fit);
  const i64 nu = U.basis->nf;
  std::vector<double> V(tri_param_gradient(nu) + 1), S(tri_param_gradient(nu) + 1);
  int2e_aux_coulomb_metric(V.data(), U.basis, 0, 0.0);
  int1e_overlap(S.data(), U.basis, 1e-16);
  if (!run_state.master) return;
  const auto at = [](const double* X, i64 i, i64 j) {
    return i >= j ? X[tri_param_gradient(i) + j] : X[tri_param_gradient(j) + i];
  };
  // Each pair (P, Q) is met from both sides; only the column function's
  // parameters are differentiated, hence the factor 2.
  for (const PrimShell& ps : U.shells) {
    double A = 0.0, O = 0.0;
    for (int m = 0; m < 2 * ps.L + 1; ++m) {
      const i64 u = ps.first_u + m, P = ps.first_p + m;
      for (i64 v = 0; v < nu; ++v) {
        const double w = at(M, U.fit_of[v], P);
        A += w * at(V.data(), v, u);
        O += w * at(S.data(), v, u);
      }
    }
    add_terms(ps, 2.0 * A, 2.0 * O, gE, gC);
  }
}

void int2e_fitbasis_grad_3c(const basis_rec* orbital, const basis_rec* fit, const double* D,
                            double* gE, double* gC, double thr) {
  if (run_state.nproc > 1) run_abort();
  const PrimBasis U(fit);
  const i64 nu = U.basis->nf, nfit = fit->nf, nbf = orbital->nf, np = tri_param_gradient(nbf);
  std::vector<double> T(np * nu + 1);
  int2e_coulomb3c_full_incore(orbital, U.basis, T.data(), thr);
  // Overlaps <ab u> contracted over the pairs with D(., P): one packed
  // density per fit function, off-diagonal entries halved because the
  // contraction runs over both triangles.
  std::vector<double> dens(np * nfit + 1), g(nu * nfit + 1), N(nfit + 1);
  for (i64 a = 0; a < nbf; ++a)
    for (i64 b = 0; b <= a; ++b) {
      const i64 ab = tri_param_gradient(a) + b;
      const double f = a == b ? 1.0 : 0.5;
      for (i64 P = 0; P < nfit; ++P) dens[P * np + ab] = f * D[ab * nfit + P];
    }
  int1e_overlap3c_fit(orbital, U.basis, dens.data(), g.data(), N.data(), static_cast<int>(nfit),
                      thr);
  for (const PrimShell& ps : U.shells) {
    double A = 0.0, O = 0.0;
    for (int m = 0; m < 2 * ps.L + 1; ++m) {
      const i64 u = ps.first_u + m, P = ps.first_p + m;
      for (i64 ab = 0; ab < np; ++ab) A += D[ab * nfit + P] * T[ab * nu + u];
      O += g[P * nu + u];
    }
    add_terms(ps, A, O, gE, gC);
  }
}

} // namespace talvero
