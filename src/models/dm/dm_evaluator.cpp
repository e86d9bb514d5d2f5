// The DM model's dispatcher, its standard charge and multipole response
// evaluator, and the DM_1 job.
//
// Standard evaluator: with transfer variables s (q = q0 + A s) and the
// multipoles m, the energy is the explicit pair, coordination and site
// terms plus the stationary value over (s, m) of
//   chi . q + q^T V q / 2 + mu . m + m^T U q + m^T B m / 2
//   + (c_t/2) s^T A s + (c_s/2n) (sum_i s_i)^2,
// a quadratic form with the response matrix
//   H = [[A V A + c_t A + (c_s/n) 1 1^T, (U A)^T], [U A, B]]
// and gradient [A g_q; g_m], g = [chi + V q0; mu + U q0] at s = 0, m = 0.
// A annihilates the constant vector, so a uniform shift of s moves no
// charge; the shift c_s acts on that direction alone (eigenvalue c_s) and
// lifts it without touching the others: q, m, E and every derivative are
// independent of c_s > 0. Fragments that no switch joins (A block
// diagonal) have one such direction each, and c_s lifts each of them (the
// term (c_s/n_f) 1_f 1_f^T per fragment f), so that a molecule of
// separate fragments has no null direction in H either.
// H is factorised once (Cholesky when definite, else an eigen
// decomposition); the energy is stationary in s and m, so the gradient
// needs only the explicit derivatives at the solution.
#include "models/dm/dm_evaluator.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_charge_relax.hpp"
#include "models/dm/dm_charge_terms.hpp"
#include "models/dm/dm_exports.hpp"
#include "models/dm/dm_moment_terms.hpp"
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_pair_values.hpp"
#include "models/dm/dm_potential.hpp"
#include "models/dm/dm_std_kernels.hpp"
#include "models/dm/dm_typing.hpp"
#include "models/dm_pair/dm_pair_evaluators.hpp"
#include "models/model_jobs.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using ivec = std::vector<int>;

long tri(long i, long j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

[[noreturn]] void dm_stop(const char* text) {
  std::printf("%s\n", text);
  run_abort();
}

} // namespace

void dm_require_electrons(const int* levels, int n, int Q) {
  int valence = 0;
  for (int a = 0; a < n; ++a) valence += levels[2 * a + 1];
  if (valence - Q > 0) return;
  std::printf("DM model: the charge %d leaves %d electrons (the atoms have %d valence"
              " electrons): the model needs at least one\n",
              Q, valence - Q, valence);
  run_abort();
}

void dm_require_types(int* tix, int* levels, const int* Z, const dmdata_rec* dm, int n) {
  int total = 0;
  if (dm_atom_types(tix, levels, &total, Z, dm, n) >= 0) return;
  for (int i = 0; i < n; ++i)
    if (dm_type_index(dm, Z[i]) < 0) {
      char text[96];
      std::snprintf(text, sizeof text, "DM model: element %d of atom %d has no type!", Z[i],
                    i + 1);
      dm_stop(text);
    }
  dm_stop("DM model: an element has no type!");
}

void dm_require_distinct(const double* R, int n) {
  // Every pair term divides by the distance.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = R[3 * i + k] - R[3 * j + k];
        d2 += d * d;
      }
      if (d2 < 1e-16) {
        char text[96];
        std::snprintf(text, sizeof text, "DM model: atoms %d and %d coincide!", j + 1, i + 1);
        dm_stop(text);
      }
    }
}

void dm_require_named(int* named, int* bonds, const int* tix, const double* R, const int* Z,
                      const dmdata_rec* dm, int n) {
  dm_bond_matrix(bonds, tix, R, dm->rb, n);
  const int missing = dm_env_code_match(named, Z, bonds, dm, n);
  if (missing > 0) {
    // Typing follows the bonds of the geometry at hand (pairs closer than
    // their switch distance rb): an optimisation step that stretches a bond
    // past it leaves its atoms without a type. Name them and their bonds.
    for (int a = 0; a < n; ++a) {
      if (named[a] >= 0) continue;
      std::printf("DM model: atom %d (element %d) with %d bond(s) within the switch distances"
                  " matches no environment pattern\n",
                  a + 1, Z[a], [&] {
                    int c = 0;
                    for (int b = 0; b < n; ++b) c += bonds[a + b * n] != 0;
                    return c;
                  }());
    }
    std::printf(" (the environment patterns are the 'k' records of the named types, fields id, count, element,"
                " level, previous, same and next, within the depth of the 'm' record; the bonds are the pairs"
                " closer than the distance 'r' of their 'rb' record, by default the mean of the 'ra' radii)\n");
    char text[96];
    std::snprintf(text, sizeof text, "DM model: %d atom(s) without an environment type!", missing);
    dm_stop(text);
  }
}

namespace {

// The records of the standard evaluator whose default 0 leaves the model
// without a meaning, for the types, named types and type pairs of the
// molecule: a level spacing of 0 ("un") puts all of an atom's levels at one
// energy, so that ties between atoms, not the set, place the electrons; a
// switch steepness of 0 ("sa", "ob") keeps every pair switch at 1/2 at any
// distance; a Coulomb width of 0 ("ua", its third value) removes the
// screening of the core charges, which then repel as bare point charges at
// any distance; a multipole self coefficient of 0 ("va") leaves the
// multipoles unbound. Each stops the run, naming the record.
// The m levels (k - v) spacing - shift of an atom's ladder are all
// different numbers: a spacing too small beside the shift rounds them onto
// one another, which is a spacing of 0 in effect.
bool ladder_levels_distinct(double shift, double spacing, int m, int v) {
  for (int k = 1; k < m; ++k)
    if ((k - v) * spacing - shift == (k - 1 - v) * spacing - shift) return false;
  return true;
}

void dm_require_records(const int* tix, const int* named, const int* levels, const dmdata_rec* dm,
                        int n) {
  char text[400];
  auto stop = [&] { dm_stop(text); };
  for (int a = 0; a < n; ++a) {
    const int t = tix[a], id = dm->type[t].id;
    const double* un = dm->un[named[a]];
    const char* name = dm->named[named[a]].name;
    if (un[1] == 0) {
      std::snprintf(text, sizeof text,
                    "DM model: the named type '%s' of atom %d has no level spacing (the record 'un %s' is missing or"
                    " its second value, field 'c', is 0): its levels would all lie at one energy!",
                    name, a + 1, name);
      stop();
    }
    if (!ladder_levels_distinct(un[0], un[1], levels[2 * a], levels[2 * a + 1])) {
      std::snprintf(text, sizeof text,
                    "DM model: the level spacing %g of the named type '%s' of atom %d (the record 'un %s') is too"
                    " small beside its shift %g: its levels would lie at one energy!",
                    un[1], name, a + 1, name, un[0]);
      stop();
    }
    if (dm->sa[t][0] == 0) {
      std::snprintf(text, sizeof text,
                    "DM model: type %d of atom %d has no switch steepness (the record 'sa %d' is missing or its first"
                    " value, field 'a', is 0): its pair switches would stay at 1/2 at any distance!",
                    id, a + 1, id);
      stop();
    }
    if (dm->ua[t][2] == 0) {
      std::snprintf(text, sizeof text,
                    "DM model: type %d of atom %d has no Coulomb width (the record 'ua %d' is missing or its third"
                    " value, field 'a', is 0): its core charges would repel as bare point charges at any distance!",
                    id, a + 1, id);
      stop();
    }
    for (int l = 1; l <= dm->type[t].kmax; ++l)
      if (dm->va[t][l - 1] == 0 && dm->va[t][3 + l - 1] == 0) {
        std::snprintf(text, sizeof text,
                      "DM model: type %d of atom %d has no rank-%d multipole self coefficient (the record 'va %d %d'"
                      " is missing or its fields 'v' and 'vs' are 0): its multipoles would not be bound!",
                      id, a + 1, l, id, l);
        stop();
      }
    for (int b = 0; b < a; ++b) {
      const double* o = dm->ob[dm_pair_index(t, tix[b])];
      if (o[0] != 0) continue;
      const int lo = std::min(id, dm->type[tix[b]].id), hi = std::max(id, dm->type[tix[b]].id);
      std::snprintf(text, sizeof text,
                    "DM model: the types %d and %d of atoms %d and %d have no pair switch steepness (the record 'ob %d"
                    " %d' is missing or its first value, field 'a', is 0): their switch would stay at 1/2 at any"
                    " distance!",
                    lo, hi, b + 1, a + 1, lo, hi);
      stop();
    }
    // The environment terms of a 'ub' record fall off with the harmonic
    // mean of the two types' damping steepnesses: 0 keeps them at any
    // distance.
    for (int b = 0; b < n; ++b) {
      const int u = tix[b], T = dm->nt;
      const double* ub = dm->ub[t + u * T];
      if (b == a || (ub[0] == 0 && ub[1] == 0 && ub[2] == 0 && ub[3] == 0)) continue;
      for (const int d : {t, u}) {
        if (dm->ua[d][3] > 0) continue;
        std::snprintf(text, sizeof text,
                      "DM model: type %d has no damping steepness (the record 'ua %d' is missing or its fourth"
                      " value, field 'b', is 0), which damps the environment terms of the record 'ub %d %d' of"
                      " atoms %d and %d: they would act at any distance!",
                      dm->type[d].id, dm->type[d].id, id, dm->type[u].id, a + 1, b + 1);
        stop();
      }
    }
  }
}

// Atom facts of the evaluation: types, environments, ranks and sizes.
struct dm_atoms {
  int n = 0, Nm = 0, E = 0, Ns = 0, Nr = 0;
  ivec tix, levels, named, rank_m, rank_s, bonds;
};

dm_atoms classify_atoms(const dm_energy_args& a) {
  const dmdata_rec* dm = a.params;
  dm_atoms t;
  const int n = t.n = a.n_atoms;
  t.tix.assign(n, 0);
  t.levels.assign(2 * n, 0);
  t.named.assign(n, -1);
  t.rank_m.assign(n, 0);
  t.rank_s.assign(n, 0);
  t.bonds.assign(static_cast<std::size_t>(n) * n, 0);
  dm_require_types(t.tix.data(), t.levels.data(), a.atomic_numbers, dm, n);
  dm_require_distinct(a.coordinates, n);
  int psum = 0;
  dm_atom_kmax(t.rank_m.data(), &t.Nm, &psum, t.tix.data(), dm, n);
  dm_atom_lmax(t.rank_s.data(), &t.Ns, &t.Nr, t.tix.data(), dm, n);
  t.E = n + t.Nm;
  dm_require_named(t.named.data(), t.bonds.data(), t.tix.data(), a.coordinates, a.atomic_numbers,
                   dm, n);
  dm_require_records(t.tix.data(), t.named.data(), t.levels.data(), dm, n);
  return t;
}

// The solved response problem: start and final charges, multipoles,
// transfer variables, the inverse G of H and the pieces the derivatives
// reuse.
struct dm_solution {
  dvec q0, q, m, s, chi, eta, mu, cn, site, corr, I, dEdI, dEdcn, A, V, U, Dp;
  // A definite H keeps its packed Cholesky factor L (H = L L^T); any other
  // keeps the dense inverse G from its eigen decomposition.
  bool definite = false;
  dvec L, G;
  double energy = 0;
};

// In-place Cholesky factor of the packed symmetric n x n matrix (rows of the
// packed lower triangle are contiguous, so every update is a row dot
// product); false when a pivot is not positive.
bool cholesky_packed(double* L, int n) {
  for (int i = 0; i < n; ++i) {
    double* Li = L + static_cast<std::size_t>(i) * (i + 1) / 2;
    for (int j = 0; j <= i; ++j) {
      const double* Lj = L + static_cast<std::size_t>(j) * (j + 1) / 2;
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      int k = 0;
      for (; k + 3 < j; k += 4) {
        s0 += Li[k] * Lj[k];
        s1 += Li[k + 1] * Lj[k + 1];
        s2 += Li[k + 2] * Lj[k + 2];
        s3 += Li[k + 3] * Lj[k + 3];
      }
      for (; k < j; ++k) s0 += Li[k] * Lj[k];
      const double v = Li[j] - ((s0 + s1) + (s2 + s3));
      if (j < i) {
        Li[j] = v / Lj[j];
      } else {
        if (!(v > 0)) return false;
        Li[i] = std::sqrt(v);
      }
    }
  }
  return true;
}

// x = H^-1 x for the factor of cholesky_packed.
void cholesky_solve(const double* L, double* x, int n) {
  for (int i = 0; i < n; ++i) {
    const double* Li = L + static_cast<std::size_t>(i) * (i + 1) / 2;
    double s = x[i];
    for (int k = 0; k < i; ++k) s -= Li[k] * x[k];
    x[i] = s / Li[i];
  }
  for (int i = n - 1; i >= 0; --i) {
    x[i] /= L[static_cast<std::size_t>(i) * (i + 1) / 2 + i];
    const double* Li = L + static_cast<std::size_t>(i) * (i + 1) / 2;
    for (int k = 0; k < i; ++k) x[k] -= Li[k] * x[i];
  }
}

// x = G x with G = H^-1.
void apply_inverse(const dm_solution& z, double* x, int E) {
  if (z.definite) {
    cholesky_solve(z.L.data(), x, E);
    return;
  }
  dvec y(E, 0.0);
  for (int i = 0; i < E; ++i) {
    const double* Gi = z.G.data() + static_cast<std::size_t>(i) * E;
    double s = 0;
    for (int j = 0; j < E; ++j) s += Gi[j] * x[j];
    y[i] = s;
  }
  std::copy(y.begin(), y.end(), x);
}

// The dense G = H^-1 (row-major).
dvec dense_inverse(const dm_solution& z, int E) {
  if (!z.definite) return z.G;
  dvec G(static_cast<std::size_t>(E) * E, 0.0), col(E);
  for (int j = 0; j < E; ++j) {
    std::fill(col.begin(), col.end(), 0.0);
    col[j] = 1;
    cholesky_solve(z.L.data(), col.data(), E);
    for (int i = 0; i < E; ++i) G[static_cast<std::size_t>(i) * E + j] = col[i];
  }
  return G;
}

// Dense y = M x for a packed symmetric n x n M.
void packed_times(double* y, const double* M, const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += M[tri(i, j)] * x[j];
    y[i] = s;
  }
}

} // namespace

std::vector<double> dm_response_matrix(const std::vector<double>& A, const std::vector<double>& V,
                                       const std::vector<double>& U, const std::vector<double>& B,
                                       int n, int Nm, double ct, double cs) {
  const int E = n + Nm;
  dvec Ad(static_cast<std::size_t>(n) * n), AV(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Ad[i * n + j] = A[tri(i, j)];
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double aik = Ad[i * n + k];
      if (aik == 0) continue;
      for (int j = 0; j < n; ++j) AV[i * n + j] += aik * V[tri(k, j)];
    }
  // The fragments that no switch joins (A has no element between them):
  // each one's uniform transfer direction moves no charge, and c_s times
  // its projector lifts it, so that none is a null direction of H.
  std::vector<int> part(n), size(n, 0);
  for (int i = 0; i < n; ++i) part[i] = i;
  const auto root = [&part](int i) {
    while (part[i] != i) i = part[i] = part[part[i]];
    return i;
  };
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (Ad[i * n + j] != 0) part[root(i)] = root(j);
  for (int i = 0; i < n; ++i) ++size[root(i)];
  dvec H(static_cast<std::size_t>(E) * (E + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += AV[i * n + k] * Ad[k * n + j];
      const int c = root(i);
      H[tri(i, j)] = s + ct * Ad[i * n + j] + (c == root(j) ? cs / size[c] : 0.0);
    }
  for (int r = 0; r < Nm; ++r) {
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += U[r + static_cast<std::size_t>(k) * Nm] * Ad[k * n + j];
      H[tri(n + r, j)] = s;
    }
    for (int c = 0; c <= r; ++c) H[tri(n + r, n + c)] = B[tri(r, c)];
  }
  return H;
}

namespace {

void print_singular_response(const dvec& A, const dvec& V, const dvec& H, const dvec& h,
                             const dvec& C, int n, int E) {
  std::printf("A:\n");
  out_print_matrix(A.data(), n, 0, 0);
  std::printf("V:\n");
  out_print_matrix(V.data(), n, 0, 0);
  std::printf("H:\n");
  out_print_matrix(H.data(), E, 0, 0);
  std::printf("h:\n");
  out_print_matrix(h.data(), 1, E, 0);
  std::printf("C:\n");
  out_print_matrix(C.data(), E, E, 0);
}

// Builds and solves the response problem; fills everything the outputs
// and the gradient need.
dm_solution solve_std(const dm_energy_args& a, const dm_atoms& t) {
  const dmdata_rec* dm = a.params;
  const double* R = a.coordinates;
  const int n = t.n, Nm = t.Nm, E = t.E;
  const int* tix = t.tix.data();
  const int* named = t.named.data();
  const double ct = dm->ws[0], cs = dm->ws[1];
  if (cs == 0)
    dm_stop("DM model: the transfer shift (record 'ws', field 'shift') is 0, which makes the response singular!");
  dm_solution z;

  // Start charges from the level filling.
  dvec valence(n), lv(2 * static_cast<std::size_t>(n));
  z.q0.assign(n, 0.0);
  dm_atom_valence(valence.data(), tix, dm, n);
  dm_named_type_levels(lv.data(), named, dm, n);
  dm_require_electrons(t.levels.data(), n, a.charge);
  const int unplaced = dm_fill_levels(z.q0.data(), lv.data(), t.levels.data(), n, a.charge);
  if (unplaced > 0) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "DM model: %d electron(s) find no level (charge %d is too negative; the levels of an atom are"
                  " the field 'levels' of its type's 'n' record)!", unplaced, a.charge);
    dm_stop(text);
  }

  // Environment: coordination numbers, site vectors and invariants.
  z.cn.assign(n, 0.0);
  dm_coord_numbers(z.cn.data(), nullptr, R, tix, dm, n);
  z.site.assign(t.Ns, 0.0);
  z.corr.assign(t.Nr, 0.0);
  dm_pair_mpole_energy(z.site.data(), z.corr.data(), nullptr, nullptr, R, tix, named, dm, n);
  z.I.assign(t.Nr, 0.0);
  dm_site_invariants(z.I.data(), z.site.data(), t.rank_s.data(), n);
  for (int k = 0; k < t.Nr; ++k) z.I[k] += z.corr[k];

  // Explicit terms.
  double Eexp = 0;
  dm_reference_energy(&Eexp, tix, dm, n);
  dm_core_energy(&Eexp, R, tix, dm, n);
  z.dEdcn.assign(n, 0.0);
  dm_cn_pair_energy(&Eexp, z.dEdcn.data(), z.cn.data(), R, tix, dm, n);
  z.dEdI.assign(t.Nr, 0.0);
  dm_site_inv_energy(&Eexp, z.dEdI.data(), z.dEdcn.data(), z.I.data(), z.cn.data(), tix, dm, n);

  // Linear coefficients.
  z.chi.assign(n, 0.0);
  z.eta.assign(n, 0.0);
  dm_atom_ua_uv(z.chi.data(), z.eta.data(), tix, dm, n);
  dm_bond_switch_sums(z.chi.data(), z.eta.data(), z.cn.data(), R, tix, dm, n);
  dm_za_contract(z.chi.data(), nullptr, z.I.data(), nullptr, tix, dm, n, 0);
  z.mu.assign(Nm, 0.0);
  if (Nm > 0) dm_env_field(z.mu.data(), z.cn.data(), R, tix, named, dm, n);
  z.Dp.assign(3 * static_cast<std::size_t>(Nm), 0.0);
  if (Nm > 0) dm_dipole_matrix(z.Dp.data(), t.rank_m.data(), n);
  if (a.field) {
    const double* F = a.field;
    for (int i = 0; i < n; ++i)
      z.chi[i] -= R[3 * i] * F[0] + R[3 * i + 1] * F[1] + R[3 * i + 2] * F[2];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < Nm; ++r) z.mu[r] += z.Dp[c * Nm + r] * F[c];
  }

  // Matrices.
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  z.A.assign(np, 0.0);
  dm_switch_laplacian(z.A.data(), R, tix, dm, n);
  z.V.assign(np, 0.0);
  dm_coulomb_matrix(z.V.data(), R, tix, dm, n);
  for (int i = 0; i < n; ++i) z.V[tri(i, i)] += z.eta[i];
  z.U.assign(static_cast<std::size_t>(Nm) * n, 0.0);
  dvec B(static_cast<std::size_t>(Nm) * (Nm + 1) / 2, 0.0);
  if (Nm > 0) {
    dm_charge_moment_matrix(z.U.data(), R, tix, named, dm, n);
    dm_moment_moment_matrix(B.data(), R, tix, dm, n);
    int psum = 0, msum = 0;
    ivec k(n);
    dm_atom_kmax(k.data(), &msum, &psum, tix, dm, n);
    dvec Qb(psum, 0.0);
    dm_moment_self_blocks(Qb.data(), z.cn.data(), tix, dm, n);
    dm_moment_blocks_assemble(B.data(), Qb.data(), t.rank_m.data(), n);
  }

  // Response problem: a Cholesky factor when H is definite, otherwise the
  // inverse through the eigen decomposition H = C diag(h) C^T, dividing by
  // every eigenvalue (an indefinite H is reported, not refused).
  dvec H = dm_response_matrix(z.A, z.V, z.U, B, n, Nm, ct, cs);
  z.L = H;
  z.definite = cholesky_packed(z.L.data(), E);
  if (z.definite) {
    if (a.status) *a.status = 0;
  } else {
    z.L.clear();
    dvec Hw = H, C(static_cast<std::size_t>(E) * E), h(E);
    eig_sym(Hw.data(), C.data(), h.data(), E);
    if (a.status) *a.status = E > 0 && h[0] < 0 ? 1 : 0;
    if (a.print && E > 0 && h[0] < 0) print_singular_response(z.A, z.V, H, h, C, n, E);
    for (int k = 0; k < E; ++k)
      if (h[k] == 0 || !std::isfinite(h[k]))
        dm_stop("DM model: the response matrix is singular!");
    z.G.assign(static_cast<std::size_t>(E) * E, 0.0);
    for (int k = 0; k < E; ++k) {
      const double* ck = C.data() + static_cast<std::size_t>(k) * E;
      const double f = 1.0 / h[k];
      for (int i = 0; i < E; ++i) {
        const double ci = f * ck[i];
        double* Gi = z.G.data() + static_cast<std::size_t>(i) * E;
        for (int j = 0; j < E; ++j) Gi[j] += ci * ck[j];
      }
    }
  }

  // g = [chi + V q0; mu + U q0]; the solution [s; m] = -G [A g_q; g_m].
  dvec gq(n), gm(Nm), rhs(E), sol(E, 0.0);
  packed_times(gq.data(), z.V.data(), z.q0.data(), n);
  for (int i = 0; i < n; ++i) gq[i] += z.chi[i];
  for (int r = 0; r < Nm; ++r) {
    double s = z.mu[r];
    for (int j = 0; j < n; ++j) s += z.U[r + static_cast<std::size_t>(j) * Nm] * z.q0[j];
    gm[r] = s;
  }
  packed_times(rhs.data(), z.A.data(), gq.data(), n);
  std::copy(gm.begin(), gm.end(), rhs.begin() + n);
  apply_inverse(z, rhs.data(), E);
  for (int i = 0; i < E; ++i) sol[i] = -rhs[i];
  z.s.assign(sol.begin(), sol.begin() + n);
  z.m.assign(sol.begin() + n, sol.end());
  z.q.assign(n, 0.0);
  packed_times(z.q.data(), z.A.data(), z.s.data(), n);
  for (int i = 0; i < n; ++i) z.q[i] += z.q0[i];

  // E += g . [q; m] / 2 + chi . q0 / 2.
  double Eq = 0;
  for (int i = 0; i < n; ++i) Eq += 0.5 * (gq[i] * z.q[i] + z.chi[i] * z.q0[i]);
  for (int r = 0; r < Nm; ++r) Eq += 0.5 * gm[r] * z.m[r];
  z.energy = Eexp + Eq;
  return z;
}

// The packed transformed inverse R = [[A G_ss A, A G_sm], [G_ms A, G_mm]].
dvec transformed_inverse(const dm_solution& z, int n, int E) {
  const dvec G = dense_inverse(z, E);
  dvec T(static_cast<std::size_t>(E) * E); // T = M G with M = diag(A, I)
  for (int i = 0; i < E; ++i)
    for (int j = 0; j < E; ++j) {
      double s = 0;
      if (i < n)
        for (int k = 0; k < n; ++k) s += z.A[tri(i, k)] * G[static_cast<std::size_t>(k) * E + j];
      else
        s = G[static_cast<std::size_t>(i) * E + j];
      T[static_cast<std::size_t>(i) * E + j] = s;
    }
  dvec R(static_cast<std::size_t>(E) * (E + 1) / 2);
  for (int i = 0; i < E; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      if (j < n)
        for (int k = 0; k < n; ++k) s += T[static_cast<std::size_t>(i) * E + k] * z.A[tri(k, j)];
      else
        s = T[static_cast<std::size_t>(i) * E + j];
      R[tri(i, j)] = s;
    }
  return R;
}

// Adjoints at the solution that the Hessian reuses: the potentials phi
// (with the transfer penalty), dE/dI, dE/dsite and the complete dE/dcn.
struct dm_adjoints {
  dvec phi, dEdI, dEdsite, dEdcn;
};

void std_gradient(double* G, dm_adjoints& adj, const dm_energy_args& a, const dm_atoms& t,
                  dm_solution& z) {
  const dmdata_rec* dm = a.params;
  const double* R = a.coordinates;
  const int n = t.n, Nm = t.Nm;
  const int* tix = t.tix.data();
  const int* named = t.named.data();
  std::fill_n(G, 3 * n, 0.0);

  // Potentials at the solution: phi = dE/dq, plus the transfer penalty.
  dvec phi(n), half_q2(n);
  packed_times(phi.data(), z.V.data(), z.q.data(), n);
  for (int i = 0; i < n; ++i) {
    phi[i] += z.chi[i] + 0.5 * dm->ws[0] * z.s[i];
    for (int r = 0; r < Nm; ++r) phi[i] += z.U[r + static_cast<std::size_t>(i) * Nm] * z.m[r];
    half_q2[i] = 0.5 * z.q[i] * z.q[i];
  }
  dvec dEdI = z.dEdI, dEdcn = z.dEdcn, dEdsite(t.Ns, 0.0);
  dm_za_expand(dEdI.data(), z.q.data(), tix, dm, n);
  dm_site_inv_chain(dEdsite.data(), dEdI.data(), z.site.data(), t.rank_s.data(), n);
  if (Nm > 0) {
    int psum = 0, msum = 0;
    ivec k(n);
    dm_atom_kmax(k.data(), &msum, &psum, tix, dm, n);
    dvec Wb(psum, 0.0);
    dm_moment_outer_blocks(Wb.data(), z.m.data(), t.rank_m.data(), n);
    dm_moment_self_dx(dEdcn.data(), Wb.data(), tix, dm, n);
  }

  dm_cn_pair_grad(G, z.cn.data(), R, tix, dm, n);
  dm_core_grad(G, R, tix, dm, n);
  dm_bond_switch_grad(G, dEdcn.data(), z.q.data(), half_q2.data(), z.cn.data(), R, tix, dm, n);
  if (Nm > 0) {
    dm_env_field_grad(G, dEdcn.data(), z.m.data(), z.cn.data(), R, tix, named, dm, n);
    dm_charge_moment_grad(G, z.q.data(), z.m.data(), R, tix, named, dm, n);
    dm_moment_moment_grad(G, z.m.data(), R, tix, dm, n);
  }
  dm_coulomb_grad(G, z.q.data(), R, tix, dm, n);
  dm_switch_laplacian_grad(G, phi.data(), z.s.data(), R, tix, dm, n);
  dm_pair_mpole_grad(G, dEdsite.data(), dEdI.data(), R, tix, named, dm, n);
  dm_coord_gradient(G, dEdcn.data(), R, tix, dm, n);
  if (a.field)
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) G[3 * i + c] -= a.field[c] * z.q[i];
  adj = {std::move(phi), std::move(dEdI), std::move(dEdsite), std::move(dEdcn)};
}


// Row r of a 3n-row matrix of width w.
inline double* row_evaluator(dvec& M, int r, int w) { return M.data() + static_cast<std::size_t>(r) * w; }

// The analytic Hessian at the solution (x = (s, m) stationary):
// the second derivatives at fixed x with q = q0 + A s following A, minus
// b^T G b with b the coordinate derivatives of dE/dx; the coordination
// numbers and the site invariants enter by the chain rule. Also the dipole
// derivatives from dx/dR = -G b.
void std_hessian(double* H, double* dipole_deriv, const dm_adjoints& adj,
                 const dm_energy_args& a, const dm_atoms& t, const dm_solution& z) {
  const dmdata_rec* dm = a.params;
  const double* R = a.coordinates;
  const int n = t.n, Nm = t.Nm, E = t.E, Ns = t.Ns, Nr = t.Nr, K = 3 * n;
  const int* tix = t.tix.data();
  const int* named = t.named.data();
  std::fill_n(H, static_cast<std::size_t>(K) * (K + 1) / 2, 0.0);
  auto at = [H](long p, long q) -> double& { return H[tri(p, q)]; };

  // Coordinate derivatives of cn, the site vectors and the invariants.
  dvec J(static_cast<std::size_t>(K) * n, 0.0), tmp(n, 0.0);
  dm_coord_numbers(tmp.data(), J.data(), R, tix, dm, n);
  dvec Dsite(static_cast<std::size_t>(K) * Ns, 0.0), Dcorr(static_cast<std::size_t>(K) * Nr, 0.0);
  {
    dvec v(Ns, 0.0), c(Nr, 0.0);
    dm_pair_mpole_energy(v.data(), c.data(), Dsite.data(), Dcorr.data(), R, tix, named, dm, n);
  }
  dvec DI = Dcorr;
  for (int r = 0; r < K; ++r) {
    int so = 0, io = 0;
    for (int i = 0; i < n; ++i) {
      for (int l = 0; l <= t.rank_s[i]; ++l) {
        double d = 0;
        for (int c = 0; c < 2 * l + 1; ++c)
          d += z.site[so + l * l + c] * Dsite[static_cast<std::size_t>(r) * Ns + so + l * l + c];
        DI[static_cast<std::size_t>(r) * Nr + io + l] += 2 * d;
      }
      if (t.rank_s[i] >= 0) {
        so += (t.rank_s[i] + 1) * (t.rank_s[i] + 1);
        io += t.rank_s[i] + 1;
      }
    }
  }

  // Lq, Lm: coordinate derivatives of dE/dq and dE/dm at fixed q, m (the cn
  // chain included); X: of dE/dcn at fixed cn; C: d2E/dcn2.
  dvec Lq(static_cast<std::size_t>(K) * n, 0.0), Lm(static_cast<std::size_t>(K) * Nm, 0.0);
  dvec X(static_cast<std::size_t>(K) * n, 0.0), C(static_cast<std::size_t>(n) * n, 0.0);
  dvec P(static_cast<std::size_t>(K) * n, 0.0), half_q2(n);
  for (int i = 0; i < n; ++i) half_q2[i] = 0.5 * z.q[i] * z.q[i];
  dm_cn_pair_hess(H, X.data(), C.data(), z.cn.data(), R, tix, dm, n);
  dm_core_hess(H, R, tix, dm, n);
  dm_bond_switch_hess(H, Lq.data(), P.data(), X.data(), z.q.data(), half_q2.data(), z.cn.data(),
                      J.data(), R, tix, dm, n);
  for (int r = 0; r < K; ++r)
    for (int i = 0; i < n; ++i) row_evaluator(Lq, r, n)[i] += row_evaluator(P, r, n)[i] * z.q[i];
  dm_coulomb_hess(H, Lq.data(), z.q.data(), R, tix, dm, n);
  if (Nm > 0) {
    dm_moment_self_chain(Lm.data(), J.data(), z.m.data(), tix, dm, n);
    dm_env_field_hess(H, Lm.data(), X.data(), z.m.data(), z.cn.data(), J.data(), R, tix, named, dm,
                      n);
    dm_charge_moment_hess(H, Lq.data(), Lm.data(), z.q.data(), z.m.data(), R, tix, named, dm, n);
    dm_moment_moment_hess(H, Lm.data(), z.m.data(), R, tix, dm, n);
  }
  // chi gains w3 . I: into Lq; E gains cn w2 . I: into X.
  dm_za_contract(nullptr, Lq.data(), nullptr, DI.data(), tix, dm, n, K);
  for (int r = 0; r < K; ++r) {
    int io = 0;
    for (int i = 0; i < n; ++i) {
      const double* w2 = dm->za[tix[i]] + 4;
      for (int l = 0; l <= t.rank_s[i]; ++l)
        row_evaluator(X, r, n)[i] += w2[l] * DI[static_cast<std::size_t>(r) * Nr + io + l];
      io += t.rank_s[i] + 1;
    }
  }
  if (a.field)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) row_evaluator(Lq, 3 * i + k, n)[i] -= a.field[k];

  // The dependence of A at fixed s.
  dvec Ds(static_cast<std::size_t>(K) * n, 0.0), Dq(static_cast<std::size_t>(K) * n, 0.0);
  dm_switch_laplacian_hess(H, Ds.data(), Dq.data(), adj.phi.data(), z.s.data(), R, tix, dm, n);
  dvec VDq(static_cast<std::size_t>(K) * n);
  for (int r = 0; r < K; ++r) {
    packed_times(row_evaluator(VDq, r, n), z.V.data(), row_evaluator(Dq, r, n), n);
    for (int i = 0; i < n; ++i) {
      row_evaluator(Ds, r, n)[i] += 0.5 * dm->ws[0] * row_evaluator(Dq, r, n)[i];
      row_evaluator(Lq, r, n)[i] += row_evaluator(VDq, r, n)[i];
    }
    for (int m = 0; m < Nm; ++m) {
      double u = 0;
      for (int i = 0; i < n; ++i) u += z.U[m + static_cast<std::size_t>(i) * Nm] * row_evaluator(Dq, r, n)[i];
      row_evaluator(Lm, r, Nm)[m] += u;
    }
  }
  // Dq^T (Lq - V Dq / 2) and its transpose.
  for (int r1 = 0; r1 < K; ++r1)
    for (int r2 = 0; r2 <= r1; ++r2) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        s += row_evaluator(Dq, r1, n)[i] * (row_evaluator(Lq, r2, n)[i] - 0.5 * row_evaluator(VDq, r2, n)[i]) +
             row_evaluator(Dq, r2, n)[i] * (row_evaluator(Lq, r1, n)[i] - 0.5 * row_evaluator(VDq, r1, n)[i]);
      at(r1, r2) += s;
    }

  // Response: b = [Ds + A Lq; Lm], Y = -G b, Hessian += b^T Y.
  dvec b(static_cast<std::size_t>(K) * E), Y(static_cast<std::size_t>(K) * E);
  for (int r = 0; r < K; ++r) {
    double* br = row_evaluator(b, r, E);
    packed_times(br, z.A.data(), row_evaluator(Lq, r, n), n);
    for (int i = 0; i < n; ++i) br[i] += row_evaluator(Ds, r, n)[i];
    std::copy_n(row_evaluator(Lm, r, Nm), Nm, br + n);
    double* yr = row_evaluator(Y, r, E);
    std::copy_n(br, E, yr);
    apply_inverse(z, yr, E);
    for (int k = 0; k < E; ++k) yr[k] = -yr[k];
  }
  for (int r1 = 0; r1 < K; ++r1)
    for (int r2 = 0; r2 <= r1; ++r2) {
      double s = 0;
      for (int k = 0; k < E; ++k) s += row_evaluator(b, r1, E)[k] * row_evaluator(Y, r2, E)[k];
      at(r1, r2) += s;
    }

  // Site vectors: their second derivatives, and 2 dE/dI |Dsite|^2.
  dm_pair_mpole_hess(H, adj.dEdsite.data(), adj.dEdI.data(), R, tix, named, dm, n);
  {
    dvec w(Ns, 0.0);
    int so = 0, io = 0;
    for (int i = 0; i < n; ++i) {
      for (int l = 0; l <= t.rank_s[i]; ++l)
        for (int c = 0; c < 2 * l + 1; ++c) w[so + l * l + c] = 2 * adj.dEdI[io + l];
      if (t.rank_s[i] >= 0) {
        so += (t.rank_s[i] + 1) * (t.rank_s[i] + 1);
        io += t.rank_s[i] + 1;
      }
    }
    for (int r1 = 0; r1 < K; ++r1)
      for (int r2 = 0; r2 <= r1; ++r2) {
        double s = 0;
        for (int k = 0; k < Ns; ++k) s += w[k] * row_evaluator(Dsite, r1, Ns)[k] * row_evaluator(Dsite, r2, Ns)[k];
        at(r1, r2) += s;
      }
  }

  // Coordination numbers: dE/dcn d2cn, X J^T + J X^T and J C J^T.
  dm_coord_hessian(H, adj.dEdcn.data(), R, tix, dm, n);
  dvec JC(static_cast<std::size_t>(K) * n, 0.0);
  for (int r = 0; r < K; ++r)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int j = 0; j < n; ++j) s += row_evaluator(J, r, n)[j] * C[static_cast<std::size_t>(j) * n + i];
      row_evaluator(JC, r, n)[i] = s;
    }
  for (int r1 = 0; r1 < K; ++r1)
    for (int r2 = 0; r2 <= r1; ++r2) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        s += row_evaluator(X, r1, n)[i] * row_evaluator(J, r2, n)[i] + row_evaluator(J, r1, n)[i] * row_evaluator(X, r2, n)[i] +
             row_evaluator(JC, r1, n)[i] * row_evaluator(J, r2, n)[i];
      at(r1, r2) += s;
    }

  // Dipole derivatives: dq/dR = Dq + A Y_s, dm/dR = Y_m.
  if (dipole_deriv) {
    dvec dq(n);
    for (int r = 0; r < K; ++r) {
      packed_times(dq.data(), z.A.data(), row_evaluator(Y, r, E), n);
      for (int i = 0; i < n; ++i) dq[i] += row_evaluator(Dq, r, n)[i];
      for (int k = 0; k < 3; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d -= dq[i] * R[3 * i + k];
        for (int m = 0; m < Nm; ++m) d += z.Dp[k * Nm + m] * row_evaluator(Y, r, E)[n + m];
        dipole_deriv[3 * r + k] = d;
      }
    }
    dm_block3_sub_diag(dipole_deriv, z.q.data(), n);
  }
}
} // namespace

void dm_eval_std(const dm_energy_args& a) {
  const dm_atoms t = classify_atoms(a);
  dm_solution z = solve_std(a, t);
  const int n = t.n, Nm = t.Nm, E = t.E;
  const double* R = a.coordinates;
  const dmdata_rec* dm = a.params;

  if (a.energy) *a.energy += z.energy;
  if (a.print) {
    std::printf("E = %15.8lf\n", z.energy);
    dm_print_atoms(z.cn.data(), z.q0.data(), z.q.data(), Nm > 0 ? z.m.data() : nullptr,
                   t.rank_m.data(), t.tix.data(), t.named.data(), dm, n);
  }
  if (a.populations)
    for (int i = 0; i < n; ++i)
      a.populations[i] = dm->me == -1 ? -z.q0[i] : dm->type[t.tix[i]].charge + z.q[i];
  if (a.multipoles && a.export_ranks)
    dm_export_multipoles(a.multipoles, z.q.data(), z.m.data(), a.export_ranks, t.rank_m.data(), n);
  if (a.response && a.export_ranks) {
    const dvec Rinv = transformed_inverse(z, n, E);
    dm_export_response(a.response, Rinv.data(), a.export_ranks, t.rank_m.data(), n);
  }
  if (a.point_potentials && a.points && a.n_points > 0)
    dm_model_potential(a.point_potentials, a.points, R, z.q.data(), z.m.data(), t.rank_m.data(),
                       n, a.n_points);
  if (a.dipole)
    for (int c = 0; c < 3; ++c) {
      double d = 0;
      for (int i = 0; i < n; ++i) d -= z.q[i] * R[3 * i + c];
      for (int r = 0; r < Nm; ++r) d += z.Dp[c * Nm + r] * z.m[r];
      a.dipole[c] = d;
    }
  if (a.field_response) {
    // -P^T R P with P = [-r; D^T]: with w_c = [A (-r_c); D_c], -w_c^T G w_d.
    std::vector<dvec> w(3, dvec(E));
    for (int c = 0; c < 3; ++c) {
      dvec rc(n);
      for (int i = 0; i < n; ++i) rc[i] = -R[3 * i + c];
      packed_times(w[c].data(), z.A.data(), rc.data(), n);
      for (int r = 0; r < Nm; ++r) w[c][n + r] = z.Dp[c * Nm + r];
    }
    for (int c = 0; c < 3; ++c) {
      dvec Gw = w[c];
      apply_inverse(z, Gw.data(), E);
      for (int d = 0; d <= c; ++d) {
        double s = 0;
        for (int i = 0; i < E; ++i) s += w[d][i] * Gw[i];
        a.field_response[tri(c, d)] = -s;
      }
    }
  }
  if (a.gradient || a.hessian) {
    dm_adjoints adj;
    dvec scratch(a.gradient ? 0 : 3 * static_cast<std::size_t>(n));
    std_gradient(a.gradient ? a.gradient : scratch.data(), adj, a, t, z);
    if (a.hessian) std_hessian(a.hessian, a.dipole_deriv, adj, a, t, z);
  }
}

bool dm_energy(const dm_energy_args& a) {
  const int code = a.params->me;
  switch (code) {
  case -32:
    dm_eval_m32(a.pair_values, a.coordinates, a.atomic_numbers, a.params, a.n_atoms, a.print);
    return false;
  case -17:
  case -16:
    dm_eval_charge_relax(a.populations, a.coordinates, a.atomic_numbers, a.status, a.params,
                         a.charge, a.n_atoms, a.print);
    return false;
  case -9:
  case -3:
  case -2: {
    const dm_pair_model_args m{.density = a.pair_results,
                               .populations = a.populations,
                               .pair_orders = a.pair_values,
                               .positions = a.coordinates,
                               .element_numbers = a.atomic_numbers,
                               .status = a.status,
                               .params = a.params,
                               .total_charge = a.charge,
                               .n = a.n_atoms,
                               .layout = code == -3 ? 1 : 0,
                               .option = a.option,
                               .print = a.print};
    if (code == -9)
      dm_eval_m9(m);
    else
      dm_eval_m3(m);
    return false;
  }
  case -8: {
    dm_eval_model8({.energy = a.energy,
                    .dipole = a.dipole,
                    .gradient = a.gradient,
                    .hessian = a.hessian,
                    .dipole_deriv = a.dipole_deriv,
                    .field_response = a.field_response,
                    .pair = {.density = a.pair_results,
                             .populations = a.populations,
                             .pair_orders = a.pair_values,
                             .positions = a.coordinates,
                             .element_numbers = a.atomic_numbers,
                             .status = a.status,
                             .params = a.params,
                             .total_charge = a.charge,
                             .n = a.n_atoms,
                             .layout = 0,
                             .option = a.option,
                             .print = a.print},
                    .field = a.field});
    return true;
  }
  default: dm_eval_std(a); return true;
  }
}

void dm_evaluate(int mode, int variant) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* head = static_cast<char*>(mem(nullptr, 184, 1));
  if (run_state.master) rec_read(rec::dmdata, 0, head, 184);
  message(head, 184, MSG_CHAR, 0, 'b');
  const int nd = reinterpret_cast<dmdata_rec*>(head)->nd;
  auto* record = static_cast<dmdata_rec*>(mem(head, nd, 1));
  if (run_state.master) rec_read(rec::dmdata, 0, record, nd);
  message(record, nd, MSG_CHAR, 0, 'b');
  dm_dmdata_layout(record);
  if (variant != 0) {
    if (run_state.master) std::printf("\n DM model: no evaluation of variant %d\n", variant);
    run_stop_all();
  }
  // The master evaluates alone: a stop of its evaluation ends the waiting
  // processes with it.
  run_master_alone();
  if (run_state.master) {
    const int n = mol->natom;
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(n);
    const bool second = mode >= 2;
    // Results start cleared, so that nothing unset is ever written.
    std::vector<double> grad(n3 > 0 ? n3 : 1, 0.0), hess(second ? n3 * (n3 + 1) / 2 + 1 : 0, 0.0),
        dipole_x(second ? 3 * n3 + 1 : 0, 0.0);
    double field[3] = {0, 0, 0}, dipole[3] = {0, 0, 0}, E = 0;
    int status = 0;
    if (rec_exists(rec::field)) rec_read(rec::field, 0, field, sizeof field);
    const bool computed = dm_energy({.energy = &E,
                                     .gradient = grad.data(),
                                     .dipole = dipole,
                                     .hessian = second ? hess.data() : nullptr,
                                     .dipole_deriv = second ? dipole_x.data() : nullptr,
                                     .field = field,
                                     .coordinates = mol->coords,
                                     .atomic_numbers = mol->z,
                                     .status = &status,
                                     .params = record,
                                     .charge = mol->frag_charge[0],
                                     .n_atoms = n,
                                     .print = mode <= 0 ? 1 : 0});
    if (!computed) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "DM model: model code %d computes no energy, dipole or gradient!",
                    record->me);
      dm_stop(text);
    }
    // Code -8 at a point where the pair-coordinate minimisation failed has
    // no stationary objective: its energy and derivatives mean nothing.
    if (record->me == -8 && (status & 2) != 0)
      dm_stop("DM model: the pair-coordinate minimisation did not converge in 128 iterations;"
              " no energy is stored!");
    rec_write(rec::Energy, 0, &E, sizeof E);
    rec_write(rec::Dipole, 0, dipole, sizeof dipole);
    rec_write(rec::Gradient, 0, grad.data(), n3 * 8);
    rec_write(rec::Hessian, 0, second ? hess.data() : nullptr, second ? n3 * (n3 + 1) / 2 * 8 : 0);
    rec_write(rec::DipoleX, 0, second ? dipole_x.data() : nullptr, second ? 3 * n3 * 8 : 0);
    if (mode < 0)
      dm_check_model_derivatives(field, mol->coords, mol->z, record, mol->frag_charge[0], n);
  }
  run_master_done();
  mem(record, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
