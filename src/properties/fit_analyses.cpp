// Fit-basis analyses: penalised multipole scan and fit-basis response.
#include "properties/fit_analyses.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Two independent analyses in the fit basis. The multipole scan solves for fit coefficients again
// and again while a growing weight penalises the non-spherical functions of a group, and prints
// energies and multipoles per weight. The response routine applies each fit function, then a
// uniform field, as a perturbation of the orbitals and projects the uncoupled first-order
// densities back onto the fit basis. Both keep their large arrays on the master, yet the ranks
// have to enter the matrix products, diagonalisations and integral calls together. Symmetric
// matrices are stored as packed lower triangles.
constexpr double kDropEigen = 1e-10;
constexpr double kProjectionThreshold = 5.421010862427522e-20;  // 2^-64
// Perturbations handled at once. It sizes D and proj, which also take the three field components,
// so it must not go below 3.
constexpr int kChargeBlock = 32;

// Doubles as the row offset: element (i, j) with j <= i sits at packed_size(i) + j, for example
// (3, 1) at 6 + 1 = 7.
i64 packed_size(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Each function has four integers; entry 0 is its group and entry 1 its l. A pair counts when both
// belong to the same group and neither has l = 0, so monopole functions stay free.
bool penalised(const int* fit_l, int i, int j) {
  return fit_l[4 * i] == fit_l[4 * j] && fit_l[4 * i + 1] != 0 && fit_l[4 * j + 1] != 0;
}

// 0.5 c^T (pattern of X) c over the penalised pairs.
double penalty_energy(const double* X, const int* fit_l, const double* c, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      if (!penalised(fit_l, i, j)) continue;
      const double x = X[packed_size(i) + j] * c[i] * c[j];
      // Only the lower triangle is walked, so an off-diagonal pair counts twice.
      s += i == j ? x : 2.0 * x;
    }
  return 0.5 * s;
}

// The same half quadratic form as penalty_energy, but over the full matrix.
double quadratic(const double* A, const double* c, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double x = A[packed_size(i) + j] * c[i] * c[j];
      s += i == j ? x : 2.0 * x;
    }
  return 0.5 * s;
}

// Master work of one scan pass after the diagonalisation: the pseudo-inverse
// over the kept eigenvectors is formed by the caller; here the coefficients,
// energies and the multipole table.
struct ScanData {
  // The pointers refer to buffers owned by the scan and are set on the master only. L is the
  // highest l and Nr the number of groups.
  int Nfit, L, Nr;
  const double *A, *B, *v, *q, *Q;
  const int* fit_l;
};

void pass_report(const ScanData& s, const double* Minv, double w, double hmin, double hmax,
                 double x, double* c, double* table) {
  const int n = s.Nfit;
  for (int i = 0; i < n; ++i) {
    double t = 0.0;
    // Reads Minv by columns; it is symmetric, so the order of the indices does not matter.
    for (int j = 0; j < n; ++j) t += Minv[static_cast<i64>(j) * n + i] * s.v[j];
    c[i] = t;
  }
  // Taken with the plain A, without the penalty, so that the energies of different weights can be
  // compared.
  const double e1 = quadratic(s.A, c, n);
  const double s1 = penalty_energy(s.A, s.fit_l, c, n);
  const double s2 = penalty_energy(s.B, s.fit_l, c, n);
  std::printf("\n w = %14.8e: h = %14.8e, %14.8e; e = %14.8e; v = %14.8e, s = %14.8e\n", w, hmin,
              hmax, x - e1, s1, s2);
  const int L2 = (s.L + 1) * (s.L + 1);
  std::fill(table, table + static_cast<i64>(L2) * s.Nr, 0.0);
  // The l = 0 entry of each group starts from Q; the fitted functions are then subtracted from the
  // table.
  for (int g = 0; g < s.Nr; ++g) table[static_cast<i64>(L2) * g] = s.Q[g];
  for (int i = 0; i < n; ++i) {
    // A negative group label falls into group 0. The slot is l*l + k within a group: with L = 2, l
    // = 2 and k = 3 in group 1 land at 9 + 7 = 16.
    const int g = std::max(s.fit_l[4 * i], 0), l = s.fit_l[4 * i + 1], k = s.fit_l[4 * i + 3];
    // Keeps functions with an l or component outside the table from writing beyond it.
    if (l < 0 || l > s.L || k < 0 || k > 2 * l) continue;
    table[l * l + k + static_cast<i64>(L2) * g] += -c[i] * s.q[i];
  }
  prop_print_fit_multipoles(table, s.L, s.Nr);
}

} // namespace

// Changes M in place and only at penalised pairs; w = 0 leaves it as it was. When X is the matrix
// M was copied from, those elements are scaled by 1 + w.
void prop_fit_penalty_add(double* M, const double* X, const int* fit_l, int Nfit, double w) {
  for (int i = 0; i < Nfit; ++i)
    for (int j = 0; j <= i; ++j)
      if (penalised(fit_l, i, j)) M[packed_size(i) + j] += w * X[packed_size(i) + j];
}

void prop_print_fit_multipoles(const double* table, int L, int Nr) {
  const int L2 = (L + 1) * (L + 1);
  double total = 0.0;
  for (int g = 0; g < Nr; ++g) {
    const double* t = table + static_cast<i64>(L2) * g;
    std::printf(" %2d %12.8lf", g + 1, t[0]);
    total += t[0];
    for (int l = 1; l <= L; ++l) {
      // Root of the summed squares of the 2l + 1 components, one figure per l; l = 0 is printed
      // with its sign instead.
      double s = 0.0;
      for (int k = 0; k <= 2 * l; ++k) s += t[l * l + k] * t[l * l + k];
      std::printf(" %12.8lf", std::sqrt(s));
    }
    std::printf("\n");
  }
  std::printf(" q =%12.8lf\n", total);
  out_print_matrix(table, Nr, -L2, 0);
}

void prop_fit_multipole_scan(record_name<double> fit_A, record_name<double> fit_v, record_name<double> fit_Q,
                             record_name<double> fit_q, record_name<int> fit_l, int Nfit, double x, int flag) {
  const bool master = run_state.master != 0;
  const i64 P = packed_size(Nfit);
  const i64 nn = static_cast<i64>(Nfit) * Nfit;
  std::vector<int> labels;
  ScanData s{Nfit, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Holds A and then B, P doubles each, as they lie in the record; v likewise holds the right-hand
  // side and then q.
  double* AB = mem_take_doubles_master(2 * P + 1);
  double* v = mem_take_doubles_master(2 * static_cast<i64>(Nfit) + 1);
  double* M = mem_take_doubles_master(P + 1);
  double* V = mem_take_doubles_master(nn + 1);
  double* Minv = mem_take_doubles_master(nn + 1);
  double* h = mem_take_doubles_master(Nfit + 1);
  double* c = mem_take_doubles_master(Nfit + 1);
  std::vector<double> Q, table;
  int passes = 24;
  if (master) {
    labels.resize(4 * static_cast<std::size_t>(Nfit) + 1);
    rec_read(fit_l, 0, labels.data(), 16 * static_cast<i64>(Nfit));
    for (int i = 0; i < Nfit; ++i) {
      // Nr and L come from the labels and size both the read of Q and the table, so this loop has
      // to run first.
      s.Nr = std::max(s.Nr, std::max(labels[4 * i], 0) + 1);
      s.L = std::max(s.L, std::max(labels[4 * i + 1], 0));
    }
    std::printf("\nL=%d Nr=%d\n", s.L, s.Nr);
    rec_read(fit_A, 0, AB, 2 * P * 8);
    rec_read(fit_v, 0, v, static_cast<i64>(Nfit) * 8);
    rec_read(fit_q, 0, v + Nfit, static_cast<i64>(Nfit) * 8);
    Q.resize(s.Nr);
    rec_read(fit_Q, 0, Q.data(), static_cast<i64>(s.Nr) * 8);
    table.resize(static_cast<std::size_t>((s.L + 1) * (s.L + 1)) * s.Nr);
    s.A = AB;
    s.B = AB + P;
    s.v = v;
    s.q = v + Nfit;
    s.Q = Q.data();
    s.fit_l = labels.data();
  }
  message(&passes, 1, MSG_INT, 0, 'b');
  // w = 0, then 2^-16 ... 2^8.
  for (int pass = 0; pass < passes + 2; ++pass) {
    // Pass 1 gives 2^-16 and the last, pass 25, gives 2^8.
    const double w = pass == 0 ? 0.0 : std::ldexp(1.0, pass - 17);
    if (master) {
      // A fresh copy per pass: the penalty is added in place, so the weights would otherwise pile
      // up.
      std::copy(AB, AB + P, M);
      prop_fit_penalty_add(M, flag == 1 ? AB : AB + P, labels.data(), Nfit, w);
    }
    // The steps below rely on ascending eigenvalues: dropping stops at the first one kept, and the
    // first and last are printed as the extremes.
    eig_sym_mpi(M, V, h, Nfit);
    int dropped = 0;
    if (master) {
      while (dropped < Nfit && h[dropped] < kDropEigen) ++dropped;
      if (dropped > 0) std::printf("n=%d\n", dropped);
      for (int k = dropped; k < Nfit; ++k) {
        // Scaling each vector by h^-1/2 turns V V^T into the pseudo-inverse: h = 4 gives a factor
        // 0.5, squared 1/4. The cut at kDropEigen has already removed zero and negative h.
        const double f = 1.0 / std::sqrt(h[k]);
        for (int i = 0; i < Nfit; ++i) V[static_cast<i64>(k) * Nfit + i] *= f;
      }
    }
    // The other ranks need the count, as it sets the product's dimensions and whether they enter
    // it at all.
    message(&dropped, 1, MSG_INT, 0, 'b');
    const int kept = Nfit - dropped;
    if (kept > 0) {
      // Minv = V_kept V_kept^T.
      const double* Vk = master ? V + static_cast<i64>(dropped) * Nfit : nullptr;
      mat_mult(Vk, Vk, Minv, Nfit, kept, Nfit, 1.0, 0.0, 1, -1, 1);
    } else if (master) {
      // With nothing kept the coefficients become 0 and the printed energy is x itself.
      std::fill(Minv, Minv + nn, 0.0);
    }
    if (master)
      pass_report(s, Minv, w, Nfit > 0 ? h[0] : 0.0, Nfit > 0 ? h[Nfit - 1] : 0.0, x, c,
                  table.data());
  }
  if (master) std::fflush(stdout);
  // AB is the first of the seven blocks taken, and the only one given back by name.
  mem_give_master(AB);
}

void prop_fit_response(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<basis_rec> fit_name,
                       record_name<double> orbitals, record_name<double> energies, record_name<double> fit_A,
                       record_name<double> fit_v, record_name<double> fit_s, record_name<double> fit_W, int Na, int four) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* fit = bas_load(1, fit_name, mol);
  const int m = basis->nf, M = fit->nf, nv = m - Na;
  if (Na < 1 || Na > m) {
    if (master) std::printf("\n fit-basis response: %d occupied orbitals among %d\n", Na, m);
    run_stop_all();
  }
  const i64 P = packed_size(m), PM = packed_size(M);
  if (master) std::printf("\n M = %d + 3\n", M);
  double* X = mem_take_doubles_master(static_cast<i64>(m) * m + 1);
  double* e = mem_take_doubles_master(m + 1);
  // Scratch used three times: for the metric, the four moment columns, and last the packed
  // response. The moments need more room than a packed matrix when M is below 7.
  double* A = mem_take_doubles_master(std::max<i64>(PM, 4 * static_cast<i64>(M)) + 1);
  double* D = mem_take_doubles_master(P * kChargeBlock + 1);
  double* R = mem_take_doubles_master(static_cast<i64>(m) * Na + 1);
  double* Z = mem_take_doubles_master(static_cast<i64>(nv) * Na + 1);
  double* Wfull = mem_take_doubles_master(static_cast<i64>(M) * M + 1);
  double* vcols = mem_take_doubles_master(4 * static_cast<i64>(M) + 1);
  double* proj = mem_take_doubles_master(static_cast<i64>(M) * kChargeBlock + 1);
  double* unit = mem_take_doubles_master(static_cast<i64>(M) * kChargeBlock + 1);
  double* Y = mem_take_doubles_master(static_cast<i64>(m) * m + 1);
  if (master) {
    rec_read(orbitals, 0, X, static_cast<i64>(m) * m * 8);
    rec_read(energies, 0, e, static_cast<i64>(m) * 8);
  }
  // Metric and the charge and first moments of the fit functions.
  int2e_aux_coulomb_metric(A, fit, 0, 0.0);
  if (master) {
    rec_alloc(fit_A, PM * 8);
    rec_write(fit_A, 0, A, PM * 8);
    // Overwrites the metric in A, which is why that is written to its record first.
    int1e_function_moments(fit, A);
    rec_alloc(fit_s, 4 * static_cast<i64>(M) * 8);
    rec_write(fit_s, 0, A, 4 * static_cast<i64>(M) * 8);
  }
  // Density 2 X_o X_o^T and its projections.
  mat_mult(X, X, D, m, Na, m, 2.0, 0.0, 1, -1, 0);
  // The relativistic Hamiltonian: one component per density and vector.
  const auto project = [&](double* out, int count) {
    // The same switch on four selects the potential and dipole integrals below, so the three steps
    // stay in one Hamiltonian.
    if (four != 0)
      int2e_coulomb_fit_rhs_rel(D, out, basis, fit, count, 1, kProjectionThreshold);
    else
      int2e_coulomb_fit_rhs(D, out, basis, fit, count, 0.0, kProjectionThreshold);
  };
  // Column 0 of fit_v is the projection of the unperturbed density. It has to be taken now,
  // because D is reused for the perturbations.
  project(vcols, 1);
  if (master) std::fill(vcols + M, vcols + 4 * static_cast<i64>(M), 0.0);

  // One block of perturbations: V (nb packed matrices in D) turned into the
  // first-order densities, numbered from first.
  const auto respond = [&](int nb, int first) {
    // Each matrix is replaced by its own first-order density, so D holds densities when the block
    // is projected.
    for (int b = 0; b < nb; ++b) {
      double* V = master ? D + b * P : nullptr;
      const double* Xv = master ? X + static_cast<i64>(m) * Na : nullptr;
      mat_mult(V, X, R, m, m, Na, 1.0, 0.0, 0, 1, 1);     // R = V X_o
      mat_mult(Xv, R, Z, nv, m, Na, 1.0, 0.0, -1, 1, 1);  // Z = X_v^T R
      if (master) {
        double a = 0.0;
        for (int i = 0; i < Na; ++i)
          for (int k = 0; k < nv; ++k) {
            double& z = Z[static_cast<i64>(i) * nv + k];
            // First-order mixing of occupied i with virtual k, without feedback of the density on
            // the potential. With z = 0.2 and a gap of 0.5, u = 0.4 and a grows by 0.08.
            const double u = z / (e[Na + k] - e[i]);
            a += u * z;
            z = u;  // Z now holds U
          }
        // -4 a is the trace of the first-order density with its own perturbation; the example
        // above would contribute -0.32.
        std::printf(" m = %4d: a = %12.8lf\n", first + b + 1, -4.0 * a);
        std::fflush(stdout);
      }
      mat_mult(Xv, Z, R, m, nv, Na, -1.0, 0.0, 1, 1, 1);  // R = -X_v U
      // D1 = 2 R X_o^T + 2 X_o R^T (packed).
      mat_mult(R, X, Y, m, Na, m, 2.0, 0.0, 1, -1, 1);
      // Y holds 2 R X_o^T; adding its transpose supplies the second half and makes the density
      // symmetric.
      if (master)
        for (int i = 0; i < m; ++i)
          for (int j = 0; j <= i; ++j)
            V[packed_size(i) + j] = Y[static_cast<i64>(j) * m + i] + Y[static_cast<i64>(i) * m + j];
    }
    project(proj, nb);
  };

  // Runs over the fit functions in blocks, the last one possibly shorter: M = 70 gives 32, 32 and
  // 6.
  for (int q0 = 0; q0 < M; q0 += kChargeBlock) {
    const int nb = std::min(kChargeBlock, M - q0);
    if (master) {
      std::fill(unit, unit + static_cast<i64>(M) * nb, 0.0);
      // Column b is the unit vector of fit function q0 + b, so the matrix built from it is the
      // potential of that single function.
      for (int b = 0; b < nb; ++b) unit[static_cast<i64>(b) * M + q0 + b] = 1.0;
      std::fill(D, D + P * nb, 0.0);
    }
    if (four != 0)
      int2e_coulomb_fit_jmat_rel(D, unit, basis, fit, nb, 1, kProjectionThreshold);
    else
      int2e_coulomb_fit_jmat(D, unit, basis, fit, nb, 0.0, kProjectionThreshold);
    respond(nb, q0);
    if (master)
      std::copy(proj, proj + static_cast<i64>(M) * nb, Wfull + static_cast<i64>(q0) * M);
  }
  // The uniform field: minus the dipole matrices.
  if (master) std::fill(D, D + 3 * P, 0.0);
  if (four != 0)
    int1e_moments_rel(D, basis, 1, 1e-10);
  else
    int1e_dipole(D, basis, 1e-10);
  if (master)
    for (i64 k = 0; k < 3 * P; ++k) D[k] = -D[k];
  // The numbering restarts, so the printed m = 1 to 3 are now the field directions.
  respond(3, 0);
  if (master) {
    // Columns 1 to 3 of fit_v receive the field responses behind the density column.
    std::copy(proj, proj + 3 * static_cast<i64>(M), vcols + M);
    rec_alloc(fit_v, 4 * static_cast<i64>(M) * 8);
    rec_write(fit_v, 0, vcols, 4 * static_cast<i64>(M) * 8);
    // Takes the triangle with row i >= column j, where column j is the answer to fit function j;
    // the other half of Wfull is not used.
    for (int i = 0; i < M; ++i)
      for (int j = 0; j <= i; ++j) A[packed_size(i) + j] = Wfull[static_cast<i64>(j) * M + i];
    rec_alloc(fit_W, PM * 8);
    rec_write(fit_W, 0, A, PM * 8);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
