// Restricted open-shell second derivatives over four-centre integrals: the
// terms at fixed orbitals come from the chain's set-up, the orbital-basis
// algebra (derivative Fock and overlap matrices, right-hand sides, orbital
// Hessian products, assembly) is the master's, and every process takes part
// in the integral builds and the response Fock matrices.
#include "scf/response/hessian_open_shell.hpp"

#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/response/hessian_exchange.hpp"
#include "scf/response/hessian_one_electron.hpp"
#include "scf/response/krylov_subspace_solver.hpp"
#include "scf/steps/scf_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kChainTimerOpenShell = "ANALYTIC SECOND DERIVATIVES";

constexpr i64 packed_open_shell(i64 n) { return n * (n + 1) / 2; }

struct Shape {
  int N = 0, n3 = 0, P = 0, n = 0, Na = 0, Nb = 0, B = 3;
  int no[2] = {0, 0};
  i64 L = 0, nn = 0, np = 0, nao = 0; // nao = n Na
  scf_rotation_layout lay{};
};

Shape shape_of(const scf_data_rec& scf) {
  Shape z;
  z.N = scf.natom;
  z.n3 = 3 * z.N;
  z.P = z.n3 + 3;
  z.n = scf.nbasis;
  z.Na = scf.na;
  z.Nb = scf.nb;
  z.no[0] = z.Na;
  z.no[1] = z.Nb;
  z.B = scf_hessian_batch(scf, 0);
  z.nn = static_cast<i64>(z.n) * z.n;
  z.np = packed_open_shell(z.n);
  z.nao = static_cast<i64>(z.n) * z.Na;
  z.lay = scf_rotation_layout_of(z.n, z.Na, z.Nb, 1);
  z.L = z.lay.length;
  return z;
}

// Column-major dense product C = beta C + alpha op(A) op(B).
void mm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
        double beta, int codeA, int codeB) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

// f = C^T F C for a packed F (T: n x n work).
void to_orbitals(const double* F, const double* C, double* T, double* f, int n) {
  mat_mult_blocked(F, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mm(C, T, f, n, n, n, 1.0, 0.0, -1, 1);
}

// Every non-redundant pair (upper p, lower q) with its rotation index.
template <class Visit>
void for_pairs(const Shape& z, Visit&& visit) {
  for (int b = 0; b < z.lay.nblocks; ++b) {
    const scf_rotation_block& k = z.lay.block[b];
    for (int i = 0; i < k.lower_count; ++i)
      for (int a = 0; a < k.upper_count; ++a)
        visit(k.offset + a + static_cast<i64>(k.upper_count) * i, k.upper_first + a,
              k.lower_first + i);
  }
}

// Pair values M_pq - M_qp of an n x Na matrix (zero columns beyond Na).
void pair_values(const Shape& z, const double* M, double* v) {
  const i64 n = z.n;
  for_pairs(z, [&](i64 idx, int p, int q) {
    v[idx] = M[p + n * q] - (p < z.Na ? M[q + n * p] : 0.0);
  });
}

// Master: orbitals and spin Fock matrices in the orbital basis, and the
// symmetric occupied block of Z = 2 (f^a N^a + f^b N^b).
struct Reference {
  std::vector<double> C, f[2], Zoo;
};

Reference read_reference(const scf_hessian_records& r, const Shape& z) {
  Reference o;
  o.C.resize(z.nn);
  rec_read(r.Ca, 0, o.C.data(), 8 * z.nn);
  std::vector<double> F(z.np), T(z.nn);
  const char* Fock[2] = {rec::Fa, rec::Fb};
  for (int s = 0; s < 2; ++s) {
    o.f[s].resize(z.nn);
    rec_read(Fock[s], 0, F.data(), 8 * z.np);
    to_orbitals(F.data(), o.C.data(), T.data(), o.f[s].data(), z.n);
  }
  const int Na = z.Na;
  const i64 n = z.n;
  o.Zoo.assign(static_cast<std::size_t>(Na) * Na, 0.0);
  auto Z = [&](int p, int q) {
    return 2.0 * (o.f[0][p + n * q] + (q < z.Nb ? o.f[1][p + n * q] : 0.0));
  };
  for (int q = 0; q < Na; ++q)
    for (int p = 0; p < Na; ++p) o.Zoo[p + static_cast<i64>(Na) * q] = 0.5 * (Z(p, q) + Z(q, p));
  return o;
}

// Master: per perturbation the occupied columns (n x Na) of S^x, Zx^x and X^x.
struct Perturbed {
  std::vector<double> S, Zx, X;
  double* at(std::vector<double>& v, const Shape& z, int p) { return v.data() + p * z.nao; }
};

// Master: the quantities of perturbation p from its derivative Fock
// matrices fx (orbital basis, per spin) and overlap derivative S (orbital
// basis, null for a field).
void store_perturbation(Perturbed& q, const Shape& z, const Reference& o, int p,
                        const double* const fx[2], const double* S) {
  const i64 n = z.n;
  double* Sp = q.at(q.S, z, p);
  double* Zp = q.at(q.Zx, z, p);
  double* Xp = q.at(q.X, z, p);
  if (S)
    vec_copy(Sp, S, z.nao);
  else
    vec_fill(Sp, z.nao, 0.0);
  for (int c = 0; c < z.Na; ++c)
    for (int r = 0; r < z.n; ++r) {
      const i64 k = r + n * c;
      Zp[k] = 2.0 * (fx[0][k] + (c < z.Nb ? fx[1][k] : 0.0));
    }
  vec_copy(Xp, Zp, z.nao);
  if (!S) return;
  for (int s = 0; s < 2; ++s) {
    mm(S, o.f[s].data(), Xp, z.n, z.n, z.no[s], -1.0, 1.0, 1, 1);
    mm(o.f[s].data(), S, Xp, z.n, z.n, z.no[s], -1.0, 1.0, 1, 1);
  }
}

// Collective: the response Fock matrices of the count first-order orbital
// slots in Ca1/Cb1 (Cb1: the first Nb columns of each Ca1 slot), then on
// the master 2 g^s, g^s = C^T G^s C_occ,s of slot j, added to the first
// columns of the n x Na matrix target(j).
template <class Target>
void add_response(const scf_hessian_records& r, const scf_data_rec& scf, const Shape& z,
                  const Reference& o, int count, Target&& target) {
  timer_op("Coulomb-type Integrals", '-');
  scf_hessian_response_products(r, scf, 0, count);
  timer_op("Coulomb-type Integrals", '+');
  if (!run_state.master) return;
  const char* FC[2] = {r.F1Ca, r.F1Cb};
  std::vector<double> T(z.nao);
  for (int j = 0; j < count; ++j) {
    double* M = target(j);
    for (int s = 0; s < 2; ++s) {
      const i64 len = static_cast<i64>(z.n) * z.no[s];
      if (len == 0) continue;
      rec_read(FC[s], 8 * j * len, T.data(), 8 * len);
      mm(o.C.data(), T.data(), M, z.n, z.n, z.no[s], 2.0, 1.0, -1, 1);
    }
  }
}

// Master: first-order orbitals C U(:, occ) of slot j into Ca1 and Cb1.
void write_orbital_change(const scf_hessian_records& r, const Shape& z, const Reference& o,
                          int j, const double* U, double alpha, double* work) {
  mm(o.C.data(), U, work, z.n, z.n, z.Na, alpha, 0.0, 1, 1);
  rec_write(r.Ca1, 8 * j * z.nao, work, 8 * z.nao);
  const i64 nb = static_cast<i64>(z.n) * z.Nb;
  if (nb > 0) rec_write(r.Cb1, 8 * j * nb, work, 8 * nb);
}

// The derivative Fock and overlap matrices of every perturbation, the
// response to the overlap part of the orbital change, and the right-hand
// sides into r.Y.
void first_order(const scf_hessian_records& r, const scf_data_rec& scf, const Shape& z,
                 const Reference& o, Perturbed& q) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  const ecp_atom_rec* potentials = scf_core_potential_mode(r.ecp, z.N) != 0
                                       ? scf_load_potential_records(r.ecp, z.N)
                                       : nullptr;
  const double cut = scf.cutij[0];
  const i64 np = z.np, nn = z.nn;
  double* M = mem_take_doubles_master(6 * np + np + 4 * nn);
  double* Sd = master ? M + 3 * np : nullptr;
  double* F = master ? Sd + 3 * np : nullptr;
  double* T = master ? F + np : nullptr;
  double* fa = master ? T + nn : nullptr;
  double* fb = master ? fa + nn : nullptr;
  double* S = master ? fb + nn : nullptr;
  const double* fx[2] = {fa, fb};
  const char* Fx[2] = {r.Fax, r.Fbx};
  timer_op("One-Electron 1st Derivatives", '0');
  for (int A = 0; A < z.N; ++A) {
    timer_op("One-Electron 1st Derivatives", '-');
    int1e_kinetic_deriv1(M, basis, A, 1, cut);
    int1e_potential_deriv1(M, basis, mol, A, 1, cut);
    if (potentials != nullptr && potentials[0].kind < 0) {
      int1e_kinetic_correction_deriv1(M, basis, potentials, A, 1, cut);
    } else if (potentials != nullptr) {
      ecp_semilocal_deriv1(M, basis, potentials, A, 1);
      ecp_local_deriv1(M, basis, potentials, A, 1);
    }
    int1e_overlap_deriv1(Sd, basis, A, 1, cut);
    timer_op("One-Electron 1st Derivatives", '+');
    if (!master) continue;
    for (int k = 0; k < 3; ++k) {
      const int p = 3 * A + k;
      for (int s = 0; s < 2; ++s) {
        rec_read(Fx[s], 8 * p * np, F, 8 * np);
        vec_axpy(F, M + k * np, np, 1.0);
        to_orbitals(F, o.C.data(), T, s == 0 ? fa : fb, z.n);
      }
      to_orbitals(Sd + k * np, o.C.data(), T, S, z.n);
      store_perturbation(q, z, o, p, fx, S);
    }
  }
  timer_op("One-Electron 1st Derivatives", 'r');
  // The field operator -r, the same for both spins.
  int1e_dipole(M, basis, cut);
  if (master)
    for (int k = 0; k < 3; ++k) {
      vec_scale(M + k * np, np, -1.0);
      to_orbitals(M + k * np, o.C.data(), T, fa, z.n);
      const double* same[2] = {fa, fa};
      store_perturbation(q, z, o, z.n3 + k, same, nullptr);
    }
  // Response to the orbital change -C S^x / 2 of the nuclear perturbations.
  for (int p0 = 0; p0 < z.n3; p0 += z.B) {
    const int b = std::min(z.B, z.n3 - p0);
    if (master)
      for (int j = 0; j < b; ++j) write_orbital_change(r, z, o, j, q.at(q.S, z, p0 + j), -0.5, T);
    add_response(r, scf, z, o, b, [&](int j) { return q.at(q.X, z, p0 + j); });
  }
  if (master) {
    std::vector<double> v(std::max<i64>(z.L, 1));
    for (int p = 0; p < z.P; ++p) {
      pair_values(z, q.at(q.X, z, p), v.data());
      if (z.L > 0) rec_write(r.Y, 8 * p * z.L, v.data(), 8 * z.L);
    }
  }
  mem_give_master(M);
  mem(mol, 0, -1);
}

// Master: the terms of the orbital-basis algebra at fixed rotations,
// symmetrised over the pair of perturbations, added to H.
void fixed_rotation_terms(double* H, const Shape& z, const Reference& o, Perturbed& q) {
  const int P = z.P;
  std::vector<double> SZ(static_cast<std::size_t>(P) * z.nao), E(static_cast<std::size_t>(P) * P);
  for (int x = 0; x < P; ++x)
    mm(q.at(q.S, z, x), o.Zoo.data(), SZ.data() + x * z.nao, z.n, z.Na, z.Na, 1.0, 0.0, 1, 1);
  for (int x = 0; x < P; ++x)
    for (int y = 0; y < P; ++y) {
      const double* Sy = q.at(q.S, z, y);
      E[static_cast<i64>(x) * P + y] = -0.5 * vec_dot(q.at(q.S, z, x), q.at(q.X, z, y), z.nao) -
                                        0.5 * vec_dot(q.at(q.Zx, z, x), Sy, z.nao) +
                                        0.5 * vec_dot(SZ.data() + x * z.nao, Sy, z.nao);
    }
  for (int x = 0; x < P; ++x)
    for (int y = 0; y <= x; ++y)
      H[packed_open_shell(x) + y] += 0.5 * (E[static_cast<i64>(x) * P + y] + E[static_cast<i64>(y) * P + x]);
}

// Master: the inverse of the diagonal of the orbital Hessian without its
// response part, 2 sum_s (f^s_pp - f^s_qq)(n^s_q - n^s_p), shifted up to at
// least 0.25.
void preconditioner(const char* out, const Shape& z, const Reference& o) {
  std::vector<double> d(std::max<i64>(z.L, 1));
  const i64 n = z.n;
  double dmin = 0.0;
  bool first = true;
  for_pairs(z, [&](i64 idx, int p, int qq) {
    double t = 0.0;
    for (int s = 0; s < 2; ++s) {
      const int occ_q = qq < z.no[s] ? 1 : 0, occ_p = p < z.no[s] ? 1 : 0;
      t += 2.0 * (o.f[s][p + n * p] - o.f[s][qq + n * qq]) * (occ_q - occ_p);
    }
    d[idx] = t;
    dmin = first ? t : std::min(dmin, t);
    first = false;
  });
  const double shift = std::max(0.0, 0.25 - dmin);
  for (i64 k = 0; k < z.L; ++k) d[k] = 1.0 / (d[k] + shift);
  if (z.L > 0) rec_write(out, 0, d.data(), 8 * z.L);
}

// Master: the antisymmetric n x n rotation matrix of a rotation vector.
void rotation_matrix(const Shape& z, const double* v, double* K) {
  vec_fill(K, z.nn, 0.0);
  const i64 n = z.n;
  for_pairs(z, [&](i64 idx, int p, int q) {
    K[p + n * q] = v[idx];
    K[q + n * p] = -v[idx];
  });
}

// Collective: products A v of the new trial vectors first .. first+count-1
// of the subspace record, in batches of the response slots.
void orbital_hessian_products(const scf_hessian_records& r, const scf_data_rec& scf,
                              const Shape& z, const Reference& o, const char* trial,
                              const char* product, int first, int count) {
  const bool master = run_state.master != 0;
  std::vector<double> v, K, W, Y;
  if (master) {
    v.resize(std::max<i64>(z.L, 1));
    K.resize(z.nn);
    W.resize(z.nao);
    Y.resize(static_cast<std::size_t>(z.B) * z.nao);
  }
  for (int k0 = first; k0 < first + count; k0 += z.B) {
    const int b = std::min(z.B, first + count - k0);
    if (master) {
      std::fill(Y.begin(), Y.end(), 0.0);
      for (int j = 0; j < b; ++j) {
        rec_read(trial, 8 * (k0 + j) * z.L, v.data(), 8 * z.L);
        rotation_matrix(z, v.data(), K.data());
        write_orbital_change(r, z, o, j, K.data(), 1.0, W.data());
      }
    }
    add_response(r, scf, z, o, b, [&](int j) { return Y.data() + j * z.nao; });
    if (!master) continue;
    for (int j = 0; j < b; ++j) {
      rec_read(trial, 8 * (k0 + j) * z.L, v.data(), 8 * z.L);
      rotation_matrix(z, v.data(), K.data());
      double* Yj = Y.data() + j * z.nao;
      for (int s = 0; s < 2; ++s) {
        mm(o.f[s].data(), K.data(), Yj, z.n, z.n, z.no[s], 2.0, 1.0, 1, 1);
        mm(K.data(), o.f[s].data(), Yj, z.n, z.n, z.no[s], -2.0, 1.0, 1, 1);
      }
      pair_values(z, Yj, v.data());
      rec_write(product, 8 * (k0 + j) * z.L, v.data(), 8 * z.L);
    }
  }
}

// Subspace solution of A K^x = -b^x for every perturbation at once; the
// solutions land in r.X.
void solve_response(const scf_hessian_records& r, const scf_data_rec& scf, const Shape& z,
                    const Reference& o) {
  const bool master = run_state.master != 0;
  const int P = z.P;
  const i64 Kmax = static_cast<i64>(P) * (std::max(scf.iterations[1], 0) + 1);
  if (master) {
    rec_alloc(rec::scfH, 8 * z.L);
    rec_alloc(rec::scfG, 8 * z.L * Kmax);
    rec_alloc(rec::scfX, 8 * z.L * Kmax);
    rec_alloc(rec::scfXAX, 8 * packed_open_shell(Kmax));
    rec_alloc(rec::scfXY, 8 * Kmax * P);
    preconditioner(rec::scfH, z, o);
    std::vector<double> zero(static_cast<std::size_t>(z.L) * P, 0.0);
    rec_write(r.X, 0, zero.data(), 8 * z.L * P);
  }
  const lri_krylov_records kr{r.X,        r.Y,          rec::scfX, rec::scfG,
                              rec::scfH,  rec::scfXAX,  rec::scfXY};
  std::vector<double> rnorm(P, 0.0);
  const double threshold = scf.convergence[1];
  int K = 0, m = 0, iterations = 0;
  double g_last = 0.0;
  lri_krylov_subspace_solver(kr, nullptr, rnorm.data(), &threshold, nullptr, &K, &m, P,
                             static_cast<int>(z.L));
  for (int it = 0; K + m + P < Kmax && m > 0; ++it) {
    iterations = it + 1;
    orbital_hessian_products(r, scf, z, o, rec::scfX, rec::scfG, K, m);
    lri_krylov_subspace_solver(kr, nullptr, rnorm.data(), &threshold, nullptr, &K, &m, P,
                               static_cast<int>(z.L));
    if (master) {
      double g[2] = {0.0, 0.0};
      for (int p = 0; p < P; ++p) g[p < z.n3 ? 0 : 1] += rnorm[p] * rnorm[p];
      std::printf(" It=%2d: K=%4d g=%10.8lf,%10.8lf\n", it, K, std::sqrt(g[0]), std::sqrt(g[1]));
      g_last = 0.0;
      for (int p = 0; p < P; ++p) g_last = std::max(g_last, rnorm[p]);
      if (m == 0) std::printf(" converged!\n");
      std::fflush(stdout);
    }
  }
  // A full subspace with new vectors still wanted: the current solutions
  // are no answer. m is known to every process.
  if (m > 0)
    run_stop_not_converged("open-shell response equations", iterations, "iterations",
                           "subspace of the second value of key iterations of the scf group",
                           iterations > 0 ? g_last : -1.0);
  if (master)
    for (const char* name : {rec::scfXY.text, rec::scfXAX.text, rec::scfX.text, rec::scfG.text,
                             rec::scfH.text})
      rec_free(name);
}

// Master: H(x, y) += (b^x . K^y + b^y . K^x) / 2.
void response_terms(double* H, const scf_hessian_records& r, const Shape& z) {
  const int P = z.P;
  const i64 L = z.L;
  if (L == 0) return;
  std::vector<double> b(static_cast<std::size_t>(L) * P), K(b.size());
  rec_read(r.Y, 0, b.data(), 8 * L * P);
  rec_read(r.X, 0, K.data(), 8 * L * P);
  for (int x = 0; x < P; ++x)
    for (int y = 0; y <= x; ++y)
      H[packed_open_shell(x) + y] += 0.5 * (vec_dot(b.data() + x * L, K.data() + y * L, L) +
                                 vec_dot(b.data() + y * L, K.data() + x * L, L));
}

// Master: the second derivatives with the dipole derivatives (3N x 3) and
// the polarisability (xx, yx, yy, zx, zy, zz) read off the field rows.
void write_results(const scf_hessian_records& r, const Shape& z, const std::vector<double>& H) {
  rec_write(r.hessian, 0, H.data(), 8 * static_cast<i64>(H.size()));
  std::vector<double> dx(static_cast<std::size_t>(z.n3) * 3);
  for (int i = 0; i < z.n3; ++i)
    for (int k = 0; k < 3; ++k) dx[3 * static_cast<i64>(i) + k] = H[packed_open_shell(z.n3 + k) + i];
  rec_write(r.dipole_deriv, 0, dx.data(), 8 * static_cast<i64>(dx.size()));
  double a[6];
  int m = 0;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) a[m++] = H[packed_open_shell(z.n3 + k) + z.n3 + l];
  rec_write(r.polariz, 0, a, sizeof a);
}

} // namespace

void scf_hessian_restricted_open(const scf_hessian_records& r, const scf_data_rec& scf,
                                 const functional_rec& functional) {
  const bool master = run_state.master != 0;
  const Shape z = shape_of(scf);
  // The callers hand over restricted open shells of the non-relativistic
  // four-centre Hartree-Fock chain only (the scalar-relativistic Hamiltonian
  // and the fitted density stop before the SCF).
  if (!r.hartree_fock || scf.restrict_ == 0 || z.Na <= z.Nb || scf.four != 0) run_abort();
  // Terms at fixed orbitals (one-electron, Coulomb, exchange,
  // exchange-correlation, C6) and the work records Fax, Fbx, Dax, Dbx.
  scf_hessian_setup(r, scf, functional, 0);
  scf_hess_hf_deriv_matrices(r, scf);
  Reference o;
  Perturbed q;
  if (master) {
    o = read_reference(r, z);
    const std::size_t size = static_cast<std::size_t>(z.P) * z.nao;
    q.S.resize(size);
    q.Zx.resize(size);
    q.X.resize(size);
    const i64 vecs = 8 * std::max<i64>(z.L, 1) * z.P;
    rec_alloc(r.Y, vecs);
    rec_alloc(r.X, vecs);
    rec_alloc(r.Ca1, 8 * z.nao * z.B);
    rec_alloc(r.F1Ca, 8 * z.nao * z.B);
    rec_alloc(r.Cb1, 8 * std::max<i64>(static_cast<i64>(z.n) * z.Nb * z.B, 1));
    rec_alloc(r.F1Cb, 8 * std::max<i64>(static_cast<i64>(z.n) * z.Nb * z.B, 1));
  }
  timer_op("Coulomb-type Integrals", '0');
  first_order(r, scf, z, o, q);
  std::vector<double> H;
  if (master) {
    H.resize(packed_open_shell(z.P));
    rec_read(r.hessian, 0, H.data(), 8 * packed_open_shell(z.P));
    fixed_rotation_terms(H.data(), z, o, q);
  }
  if (z.L > 0) solve_response(r, scf, z, o);
  timer_op("Coulomb-type Integrals", 'r');
  if (master) {
    response_terms(H.data(), r, z);
    write_results(r, z, H);
    for (const char* name : {r.F1Cb, r.Cb1, r.F1Ca, r.Ca1}) rec_free(name);
  }
  timer_op(kChainTimerOpenShell, '+');
  timer_op(kChainTimerOpenShell, 'r');
}

} // namespace talvero
