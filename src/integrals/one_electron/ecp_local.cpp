// Local term of the effective core potentials, V_C(r) = sum_i c_i
// |r - C|^(n_i - 2) exp(-a_i |r - C|^2) with n_i = 1 or 2: the primitive
// kernel over pair Hermite expansions, the matrix (summed or per atom), the
// density-traced gradient and second derivatives and the derivative
// matrices of a block of atoms. Each atom's potential is accumulated into
// the pair buffers, so an atom pair needs one contraction however many
// atoms carry a potential.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/one_electron/potential_strips.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace row_density;

constexpr const char* kMatrixTimerEcpLocal = "One-Electron Integrals";
constexpr const char* kGradTimerEcpLocal = "ECP Gradient";
constexpr const char* kDerivTimerEcpLocal = "ECP 1st Derivatives";
constexpr const char* kHessTimerEcpLocal = "ECP 2nd Derivatives";

// Scaled radial derivatives S_m = (2 d/dR2)^m f(R2), m = 0..L, of the
// integral f of a unit Hermite Gaussian (exponent p, centre P, R2 = |P - C|^2)
// with one local term of exponent a: power 2 gives exp(-a r^2), power 1
// exp(-a r^2)/r. False when the term is negligible (mu' R2 >= 40).
bool local_term_sequence(double* S, double* B, int L, int power, double p, double a, double R2) {
  const double s = p + a;
  const double mu = p * a / s;
  if (mu * R2 >= 40.0) return false;
  const double E = std::exp(-mu * R2);
  if (power == 2) {
    double v = std::pow(std::numbers::pi / s, 1.5) * E;
    for (int m = 0; m <= L; ++m) {
      S[m] = v;
      v *= -2.0 * mu;
    }
    return true;
  }
  // exp(-mu' R2) times the Coulomb integral of the combined Gaussian of
  // exponent s, whose centre lies at distance p/s |P - C| from C.
  const double q = p * p / s;
  gint_boys(B, L, R2, q, 1.0 / std::sqrt(q)); // B_j = (-2q)^j F_j(q R2)
  double G[41];
  G[0] = 2.0 * std::numbers::pi / s * E;
  for (int k = 1; k <= L; ++k) G[k] = G[k - 1] * (-2.0 * mu);
  for (int m = 0; m <= L; ++m) {
    double sum = 0.0, binom = 1.0;
    for (int k = 0; k <= m; ++k) {
      sum += binom * G[k] * B[m - k];
      binom = binom * (m - k) / (k + 1);
    }
    S[m] = sum;
  }
  return true;
}

bool carries_potential(const ecp_atom_rec& rec) { return !(rec.kind > 0 && rec.ncore == 0); }

bool has_local_terms(const ecp_atom_rec& rec) {
  return carries_potential(rec) && rec.nterms[0] > 0;
}

} // namespace

void int1e_primitive_kernel(prim_pair_rec* pairs, double* out, const double* C,
                            const ecp_atom_rec* rec, int npairs, int nout, int block, int zero) {
  if (nout > 0) vec_fill(out, nout, 0.0);
  if (npairs <= 0 || !carries_potential(*rec)) return;
  const int nt = rec->nterms[0];
  // The local terms: powers 1 and 2 only (kinetic corrections run on through
  // the channel rows).
  const int* power = &rec->power[0][0];
  const double* coef = &rec->coef[0][0];
  const double* expo = &rec->expo[0][0];
  for (int i = 0; i < nt; ++i)
    if (power[i] != 1 && power[i] != 2) {
      std::fprintf(stdout, "\n local ECP term of power %d: only 1 and 2 are allowed\n", power[i]);
      run_abort();
    }
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + 41 + kCartTripleCount);
  double* seq = work;
  double* table = work + 41;
  double* boys = table + HERMITE_TABLE_DOUBLES;
  double* gathered = boys + 41;
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const int L = r.Lsum;
    const int len = gint_ncomp(L);
    if (nout == 0 && zero != 0) vec_fill(r.buf2 + static_cast<i64>(block) * len, len, 0.0);
    const double PC[3] = {r.P[0] - C[0], r.P[1] - C[1], r.P[2] - C[2]};
    const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
    const double scale = r.K * r.p * std::sqrt(r.p) / kTwoPi52; // exp(-ab|A-B|^2/p)
    for (int i = 0; i < nt; ++i) {
      if (!local_term_sequence(seq, boys, L, power[i], r.p, expo[i], R2)) continue;
      irec_hermite_r(table, seq, PC, L);
      const double w = coef[i] * scale;
      if (nout == 0) {
        irec_gather_dot(r.buf2 + static_cast<i64>(block) * len, table, &w, codes, len, 1);
      } else {
        for (int g = 0; g < len; ++g) gathered[g] = table[codes[g]];
        const irec_dot_fn dot = irec_dot_kernels[L];
        for (int x = 0; x < nout; ++x)
          out[x] += w * dot(r.buf + static_cast<i64>(block + x) * len, gathered);
      }
    }
  }
  mem(work, 0, -1);
}

namespace {

// The matrix drivers: per_atom 0 sums every atom's potential into one packed
// matrix, 1 puts atom C's into matrix C.
void local_matrix_driver(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                         int per_atom, double threshold) {
  timer_op(kMatrixTimerEcpLocal, '-');
  const int natom = basis->natom;
  const double* xyz = basis->coords;
  strip_plan plan;
  plan.raise = 0;
  plan.nblocks = per_atom != 0 ? natom : 1;
  plan.ncomp = per_atom != 0 ? natom : 1;
  plan.nwork = plan.ncomp;
  plan.accumulate = true;
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        for (int e = 0; e < natom; ++e)
          int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0,
                                 per_atom != 0 ? e : 0, 0);
        gint_prim_2c_value_b(pairs, nullptr, xyz + 3 * c, xyz + 3 * d, basis->sets[c],
                             basis->sets[d], block, npairs, plan.ncomp);
      },
      [](int) { return 0; });
  timer_op(kMatrixTimerEcpLocal, '+');
}

// Gradient (nout 6) or second derivatives (nout 21) of sum D_mn <m|V|n>.
void local_density_driver(double* target, const double* D, const basis_rec* basis,
                          const ecp_atom_rec* ecp, int nout) {
  const bool hess = nout == 21;
  const char* timer = hess ? kHessTimerEcpLocal : kGradTimerEcpLocal;
  timer_op(timer, '-');
  const int natom = basis->natom;
  const i64 N3 = 3 * static_cast<i64>(natom);
  bool any = false;
  for (int e = 0; e < natom; ++e) any = any || has_local_terms(ecp[e]);
  SummedArray G(target, hess ? N3 * (N3 + 1) / 2 : N3);
  if (any) {
    const double* mats[1] = {D};
    const int codes[1] = {0};
    const double* xyz = basis->coords;
    density_rows(basis, mats, codes, 1, [&](int c, int d, double* blocks) {
      const Pairs P(basis, c, d, hess ? 2 : 1, nout, 1e-16);
      if (P.n == 0) return;
      const double* A = xyz + 3 * c;
      const double* B = xyz + 3 * d;
      if (hess)
        gint_prim_2c_hess(P.list, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1, 0);
      else
        gint_prim_2c_grad(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1,
                          0);
      double* g = G.data();
      for (int e = 0; e < natom; ++e) {
        if (!has_local_terms(ecp[e])) continue;
        double v[21];
        int1e_primitive_kernel(P.list, v, xyz + 3 * e, ecp + e, P.n, nout, 0, 0);
        if (hess) {
          gint_hess_add_pair_full(g, v, 3 * c, 3 * d, 3 * e);
          continue;
        }
        for (int i = 0; i < 3; ++i) {
          g[3 * c + i] += v[i];
          g[3 * d + i] += v[3 + i];
          g[3 * e + i] -= v[i] + v[3 + i];
        }
      }
    });
  }
  G.finish();
  G.release();
  timer_op(timer, '+');
}

} // namespace

void ecp_local_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp) {
  local_matrix_driver(out, basis, ecp, 0, 1e-12);
}

void ecp_local_matrix_by_atom(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                              double threshold) {
  local_matrix_driver(out, basis, ecp, 1, threshold);
}

void ecp_local_grad(double* grad, const double* D, const basis_rec* basis,
                    const ecp_atom_rec* ecp) {
  local_density_driver(grad, D, basis, ecp, 6);
}

void ecp_local_deriv2(double* hess, const double* D, const basis_rec* basis,
                      const ecp_atom_rec* ecp) {
  local_density_driver(hess, D, basis, ecp, 21);
}

void ecp_local_deriv1(double* out, const basis_rec* basis, const ecp_atom_rec* ecp, int f, int m) {
  if (m <= 0) return;
  timer_op(kDerivTimerEcpLocal, '-');
  const int natom = basis->natom;
  const double* xyz = basis->coords;
  strip_plan plan;
  plan.raise = 1;
  plan.nblocks = 1;
  plan.ncomp = 3 * m;
  plan.nwork = 3 * m + 6;
  plan.accumulate = true;
  const auto in_block = [&](int k) { return k >= f && k < f + m; };
  strip_driver(
      out, basis, plan, 1e-16,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        const i64 nb = static_cast<i64>(basis->atom_first[c + 1] - basis->atom_first[c]) *
                       (basis->atom_first[d + 1] - basis->atom_first[d]);
        double* six = block + 3 * static_cast<i64>(m) * nb;
        vec_fill(block, 3 * static_cast<i64>(m) * nb, 0.0);
        const double* A = xyz + 3 * c;
        const double* B = xyz + 3 * d;
        const auto add = [&](int atom, int part, double s) {
          for (int i = 0; i < 3; ++i)
            vec_axpy(block + (3 * static_cast<i64>(atom - f) + i) * nb, six + (3 * part + i) * nb,
                     nb, s);
        };
        if (in_block(c) || in_block(d)) {
          // Potentials of the atoms outside the block move with neither
          // basis atom's derivative slot of C.
          bool any = false;
          for (int e = 0; e < natom; ++e)
            if (!in_block(e) && has_local_terms(ecp[e])) {
              if (!any)
                for (int k = 0; k < npairs; ++k)
                  vec_fill(pairs[k].buf2, gint_ncomp(pairs[k].Lsum), 0.0);
              any = true;
              int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0, 0, 0);
            }
          if (any) {
            gint_prim_2c_deriv_b(pairs, A, B, basis->sets[c], basis->sets[d], six, npairs, 1, 0);
            if (in_block(c)) add(c, 0, 1.0);
            if (in_block(d)) add(d, 1, 1.0);
          }
        }
        for (int e = f; e < f + m; ++e) {
          if (!has_local_terms(ecp[e])) continue;
          int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0, 0, 1);
          gint_prim_2c_deriv_b(pairs, A, B, basis->sets[c], basis->sets[d], six, npairs, 1, 0);
          if (in_block(c)) add(c, 0, 1.0);
          if (in_block(d)) add(d, 1, 1.0);
          add(e, 0, -1.0);
          add(e, 1, -1.0);
        }
      },
      [](int) { return 0; });
  timer_op(kDerivTimerEcpLocal, '+');
}

} // namespace talvero
