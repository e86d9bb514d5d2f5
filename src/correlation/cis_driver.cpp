// CI singles over the stored AO integrals.
#include "correlation/cis_driver.hpp"

#include "correlation/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/symmetric_eigen.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimers[] = {"CI-Singles", "Integral Transformation", "Fock Matrix",
                                   "Matrix Multiply"};

// Applies one operation to every name in the list; both drivers pass '0' on entry and 'r' before
// returning.
void timers(int op) {
  for (const char* t : kTimers) timer_op(t, op);
}

// One spin block of the singles vectors: its orbitals (N x N, column-major,
// master) and energies, occupied and virtual counts and where the block
// starts in a vector.
struct Block {
  const double* C = nullptr;
  const double* e = nullptr;
  int no = 0, nv = 0;
  i64 off = 0;
  i64 size() const { return i64{no} * nv; }
  const double* Co() const { return C; }
  // The virtual columns follow the no occupied ones, and no + nv equals N. C stays null in the
  // spin-flip block, which takes its orbitals from SigmaBuild instead.
  const double* Cv() const { return C ? C + i64{no} * (no + nv) : nullptr; }
};

// Orbitals and energies of both spins, read on the master.
struct Orbitals {
  int N = 0;
  std::vector<double> Ca, Cb, ea, eb;
  // The arrays are sized on every process but filled on the master only.
  Orbitals(int n, bool beta, bool same = false) : N(n) {
    const i64 n2 = i64{n} * n;
    Ca.resize(n2);
    ea.resize(n);
    if (beta) {
      Cb.resize(n2);
      eb.resize(n);
    }
    if (!run_state.master) return;
    rec_read(rec::Ca, 0, Ca.data(), 8 * n2);
    rec_read(rec::ea, 0, ea.data(), 8 * i64{n});
    // A restricted reference has one set of orbitals for both spins.
    if (beta) {
      rec_read(same ? rec::Ca : rec::Cb, 0, Cb.data(), 8 * n2);
      rec_read(same ? rec::ea : rec::eb, 0, eb.data(), 8 * i64{n});
    }
  }
};

// Collective: T = C_v X C_o^T (N x N column-major) of one block of x.
void transition_density(const Block& b, int N, const double* x, double* T, double* work) {
  mat_mult(b.Cv(), x + b.off, work, N, b.nv, b.no, 1.0, 0.0, 1, 1, 1);
  mat_mult(work, b.Co(), T, N, b.no, N, 1.0, 0.0, 1, -1, 1);
}

// Collective: s = C_v^T F C_o (nv x no) into the block of s.
void project(const Block& b, int N, const double* F, double* s, double* work) {
  mat_mult(b.Cv(), F, work, b.nv, N, N, 1.0, 0.0, -1, 1, 1);
  mat_mult(work, b.Co(), s + b.off, b.nv, N, b.no, 1.0, 0.0, 1, 1, 1);
}

// A record is treated as an array of vectors of len doubles, so slot k starts at byte 8 * k * len.
// The caller must pass the same len for all accesses to one record.
void read_slot(const char* name, i64 k, double* v, i64 len) {
  rec_read(name, 8 * k * len, v, 8 * len);
}
void write_slot(const char* name, i64 k, const double* v, i64 len) {
  rec_write(name, 8 * k * len, v, 8 * len);
}

// The driver's sizes and spin blocks.
struct Problem {
  int N = 0, M = 0, Kmax = 0;
  i64 Nvo = 0;
  bool closed = true;
  std::vector<Block> blocks;
};

// Kmax is not set here; each driver sets it once Nvo and M are known.
Problem make_problem(const mcscf_cis_args& a, const Orbitals& o, bool spin_flip) {
  Problem p;
  p.N = a.N;
  if (spin_flip) {
    // Alpha occupied times beta virtual: the occupied columns of "Ca", the
    // virtual ones of "Cb". Kept as one block with its own orbital matrix.
    p.closed = false;
    Block b;
    b.no = a.Na;
    b.nv = a.N - a.Nb;
    p.blocks.push_back(b);
    p.Nvo = b.size();
  } else {
    // In the closed case the alpha block stands for both spins. With N = 5 and Na = Nb = 2 there
    // is one block of 2 * 3 = 6 elements; otherwise the beta block starts at offset 6 and Nvo is
    // 12.
    p.closed = a.restricted != 0 && a.Na == a.Nb;
    Block alpha{o.Ca.data(), o.ea.data(), a.Na, a.N - a.Na, 0};
    p.blocks.push_back(alpha);
    if (!p.closed) {
      Block beta{o.Cb.data(), o.eb.data(), a.Nb, a.N - a.Nb, alpha.size()};
      p.blocks.push_back(beta);
    }
    p.Nvo = 0;
    for (const Block& b : p.blocks) p.Nvo += b.size();
  }
  // At least one state is sought, and no more than there are single excitations, so the M start
  // vectors can be distinct unit vectors.
  p.M = static_cast<int>(std::min<i64>(std::max(a.states, 1), p.Nvo));
  return p;
}

// Master: orbital-energy differences e(no + a) - e(i) of every block.
void differences(const Problem& p, double* De) {
  for (const Block& b : p.blocks)
    for (int i = 0; i < b.no; ++i)
      for (int v = 0; v < b.nv; ++v) De[b.off + i64{i} * b.nv + v] = b.e[b.no + v] - b.e[i];
}

// Collective: sigma vectors of trial vectors K .. K+n-1 of `trial` into the
// same slots of `sigma` (transition densities into "DaT"/"DbT" blocks
// 0 .. n-1, response matrices into "FaT"/"FbT").
struct SigmaBuild {
  const Problem& p;
  const char* integrals;
  const double* De; // master
  double* x;        // Nvo
  double* s;        // Nvo
  double* T;        // N^2
  double* work;     // N^2
  bool spin_flip = false;
  const double* Ca = nullptr; // spin flip: occupied alpha, virtual beta
  const double* Cb = nullptr;

  // Called on every process, with record access confined to the master. All n densities are
  // written first, so that one pass over the stored integrals serves the whole batch; the second
  // loop then projects each response matrix and adds the diagonal. Callers keep n at or below M,
  // the number of matrices the records are sized for.
  void run(const char* trial, const char* sigma, int K, int n) const {
    const int N = p.N;
    const i64 n2 = i64{N} * N;
    for (int b = 0; b < n; ++b) {
      if (run_state.master) read_slot(trial, K + b, x, p.Nvo);
      if (spin_flip) {
        // Here nv is N - Nb, so the column offset N - nv skips the Nb occupied beta orbitals.
        mat_mult(Cb + i64{N} * (N - p.blocks[0].nv), x, work, N, p.blocks[0].nv, p.blocks[0].no,
                 1.0, 0.0, 1, 1, 1);
        mat_mult(work, Ca, T, N, p.blocks[0].no, N, 1.0, 0.0, 1, -1, 1);
        if (run_state.master) rec_write(rec::DaT, 8 * b * n2, T, 8 * n2);
        continue;
      }
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        transition_density(p.blocks[q], N, x, T, work);
        if (run_state.master) rec_write(q == 0 ? rec::DaT : rec::DbT, 8 * b * n2, T, 8 * n2);
      }
    }
    timer_op("Integral Transformation", '-');
    // The spin-flip density joins an occupied alpha with a virtual beta orbital, so only the
    // exchange part contributes.
    if (spin_flip)
      gint_stored_exchange_general(rec::FaT, rec::DaT, integrals, N, n);
    else if (p.closed)
      gint_stored_fock_general(rec::FaT, rec::DaT, integrals, N, n);
    else
      gint_stored_fock_general_uhf(rec::FaT, rec::FbT, rec::DaT, rec::DbT, integrals, N, n);
    timer_op("Integral Transformation", '+');
    for (int b = 0; b < n; ++b) {
      if (spin_flip) {
        if (run_state.master) rec_read(rec::FaT, 8 * b * n2, T, 8 * n2);
        const Block& bl = p.blocks[0];
        mat_mult(Cb + i64{N} * (N - bl.nv), T, work, bl.nv, N, N, 1.0, 0.0, -1, 1, 1);
        mat_mult(work, Ca, s, bl.nv, N, bl.no, 1.0, 0.0, 1, 1, 1);
      } else {
        for (std::size_t q = 0; q < p.blocks.size(); ++q) {
          if (run_state.master) rec_read(q == 0 ? rec::FaT : rec::FbT, 8 * b * n2, T, 8 * n2);
          project(p.blocks[q], N, T, s, work);
        }
      }
      if (!run_state.master) continue;
      // The trial vector must be read again: the first loop reused x for the whole batch and left
      // the last vector in it.
      read_slot(trial, K + b, x, p.Nvo);
      // De holds the orbital-energy differences in the same order as x, so this adds the diagonal
      // part of the matrix to the two-electron part already in s.
      for (i64 i = 0; i < p.Nvo; ++i) s[i] += De[i] * x[i];
      write_slot(sigma, K + b, s, p.Nvo);
    }
  }
};

// Master: orthonormalises the new vectors in place (one pass against the K
// old trial vectors, then among themselves), dropping those whose norm
// falls below 0.01 eps; returns how many are kept (moved to the front).
int orthonormalise(double* v, int n, const char* trial, int K, i64 len, double eps, double* b) {
  for (int i = 0; i < K; ++i) {
    read_slot(trial, i, b, len);
    for (int l = 0; l < n; ++l) vec_axpy(v + l * len, b, len, -vec_dot(b, v + l * len, len));
  }
  int kept = 0;
  for (int l = 0; l < n; ++l) {
    double* x = v + l * len;
    for (int q = 0; q < kept; ++q) vec_axpy(x, v + q * len, len, -vec_dot(v + q * len, x, len));
    const double nu = std::sqrt(vec_dot(x, x, len));
    // The negated test also drops a vector whose norm is not a number.
    if (!(nu >= 0.01 * eps)) continue;
    vec_scale(x, len, 1.0 / nu);
    // Since kept never exceeds l, the copy cannot overwrite a vector still to be processed. If the
    // second of three is dropped, the third moves into slot 1.
    if (kept != l) std::copy_n(x, len, v + kept * len);
    ++kept;
  }
  return kept;
}

// Master arrays of the CIS subspace iteration.
struct Subspace {
  // H is the packed upper triangle with element (i, j), i <= j, at i + j (j + 1) / 2. V holds the
  // eigenvectors as columns of length K, and is resized in each pass as the subspace grows.
  std::vector<double> H, V, w, omega, rmax;
};

// The subspace iteration: on return "TCIS" holds the states, "DaT"/"FaT"
// (and beta) their transition densities and response matrices, omega the
// Rayleigh quotients (master).
void cis_iterations(const Problem& p, const SigmaBuild& build, double eps, Subspace& S) {
  const i64 L = p.Nvo;
  const int M = p.M;
  S.H.assign(static_cast<std::size_t>(i64{p.Kmax} * (p.Kmax + 1) / 2), 0.0);
  S.omega.assign(M, 0.0);
  S.rmax.assign(M, 0.0);
  // Only the master works with these vectors, so the other processes allocate a single double.
  MemDoubles vectors(run_state.master ? (i64{2} * M + 2) * L : 1);
  double* X = vectors.data();      // M Ritz vectors
  double* R = X + i64{M} * L;      // M residuals / new vectors
  double* t = R + i64{M} * L;      // one vector
  double* u = t + L;               // one vector
  int K = 0, n = M, final_pass = 0, iteration = 0;
  for (;;) {
    build.run(rec::TCISM, rec::YCISM, K, n);
    const double cpu = timer_op("CI-Singles", 't'); // collective
    int added = 0;
    if (run_state.master) {
      // Rows of the new columns.
      for (int j = K; j < K + n; ++j) {
        read_slot(rec::YCISM, j, u, L);
        for (int i = 0; i <= j; ++i) {
          read_slot(rec::TCISM, i, t, L);
          // Earlier columns stay valid as the subspace grows. For j = 2 the column fills elements
          // 3, 4 and 5.
          S.H[i + i64{j} * (j + 1) / 2] = vec_dot(t, u, L);
        }
      }
      K += n;
      S.V.assign(static_cast<std::size_t>(i64{K} * K), 0.0);
      S.w.assign(K, 0.0);
      // The trial vectors are now the Ritz vectors, so V is set to the identity rather than
      // diagonalising again. This keeps state m matched to density block m, on which the state
      // table relies.
      if (final_pass) {
        for (int m = 0; m < M; ++m) {
          S.V[i64{m} * K + m] = 1.0;
          S.w[m] = S.H[m + i64{m} * (m + 1) / 2];
        }
      } else {
        // Diagonalising a copy keeps H intact for the columns of later passes.
        std::vector<double> copy(S.H.begin(), S.H.begin() + i64{K} * (K + 1) / 2);
        eig_sym(copy.data(), S.V.data(), S.w.data(), K);
      }
      // Ritz vectors and residuals.
      std::fill_n(X, 2 * i64{M} * L, 0.0);
      for (int i = 0; i < K; ++i) {
        read_slot(rec::TCISM, i, t, L);
        read_slot(rec::YCISM, i, u, L);
        for (int m = 0; m < M; ++m) {
          // X and R gather the same combinations of trial and sigma vectors, so R holds the matrix
          // applied to each Ritz vector until omega times X is subtracted.
          vec_axpy(X + m * L, t, L, S.V[i64{m} * K + i]);
          vec_axpy(R + m * L, u, L, S.V[i64{m} * K + i]);
        }
      }
      int nr = 0;
      for (int m = 0; m < M; ++m) {
        S.omega[m] = S.w[m];
        write_slot(rec::TCIS, m, X + m * L, L);
        // The sigma vector has to be saved before the next steps turn R into the residual in
        // place.
        write_slot(rec::YCIS, m, R + m * L, L);
        double* r = R + m * L;
        vec_axpy(r, X + m * L, L, -S.omega[m]);
        S.rmax[m] = vec_max_abs(r, L);
        if (eps > S.rmax[m]) continue;
        // Slot M lies behind the M sigma vectors and holds the orbital-energy differences, used
        // here as the preconditioner.
        read_slot(rec::YCIS, M, t, L);
        // New vectors are packed to the front of R. As nr is at most m, this overwrites only
        // residuals already dealt with.
        double* dst = R + nr * L;
        for (i64 i = 0; i < L; ++i) dst[i] = r[i] / t[i];
        ++nr;
      }
      added = orthonormalise(R, nr, rec::TCISM, K, L, eps, t);
      if (K + added <= p.Kmax)
        for (int l = 0; l < added; ++l) write_slot(rec::TCISM, K + l, R + l * L, L);
      double worst = 0.0;
      for (int m = 0; m < M; ++m) worst = std::max(worst, S.rmax[m]);
      std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, K,
                  worst, cpu);
      std::printf(" E:");
      for (int m = 0; m < M; ++m) std::printf("%8.5lf", S.omega[m]);
      std::printf("\n r:");
      for (int m = 0; m < M; ++m) std::printf(" %6.0e ", S.rmax[m]);
      std::printf("\n");
      std::fflush(stdout);
    }
    if (final_pass) break;
    int control[3] = {K, added, 0};
    // The iteration stops when no new direction is left or when the new ones do not fit. With Kmax
    // = 12, K = 11 and added = 2 it goes to the final pass, even if some residuals are still above
    // eps. Resetting K to 0 makes that pass overwrite the first M trial slots.
    if (run_state.master && (added == 0 || K + added > p.Kmax)) {
      for (int m = 0; m < M; ++m) {
        read_slot(rec::TCIS, m, t, L);
        write_slot(rec::TCISM, m, t, L);
      }
      control[0] = 0;
      control[1] = M;
      control[2] = 1;
    }
    // Only the master knows K and added, so the broadcast is what keeps all processes in the same
    // collective calls and lets them leave the loop together.
    message(control, 3, MSG_INT, 0, 'b');
    K = control[0];
    n = control[1];
    final_pass = control[2];
    ++iteration;
  }
}

// Master: the state table and the dominant configurations.
void report(const Problem& p, const double* E, int Na) {
  const int N = p.N, M = p.M;
  const i64 n2 = i64{N} * N, np = i64{N} * (N + 1) / 2;
  std::vector<double> S(3 * np), T(n2), x(p.Nvo);
  rec_read(rec::Sxyz, 0, S.data(), 8 * 3 * np);
  std::printf("\n st.      Total       Excitation   Wavelength   Transition\n"
              " No.      Energy      Energy         (nm)       Moment    \n");
  for (int k = 0; k < M; ++k) {
    double R[3] = {0.0, 0.0, 0.0};
    for (std::size_t q = 0; q < p.blocks.size(); ++q) {
      rec_read(q == 0 ? rec::DaT : rec::DbT, 8 * k * n2, T.data(), 8 * n2);
      // In the closed case one normalised block represents both spins: each carries 1 / sqrt(2) of
      // the amplitude, and the two add up to a factor sqrt(2).
      const double f = p.closed ? 0.7071067811865476 * 2.0 : 1.0;
      for (int c = 0; c < 3; ++c) {
        double tr = 0.0;
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            // The dipole integrals are packed triangles while T is a full, generally unsymmetric
            // matrix, so both (r, s) and (s, r) are summed against the same element. For r = 2, s
            // = 1 that is element 4.
            const i64 e = r >= s ? i64{r} * (r + 1) / 2 + s : i64{s} * (s + 1) / 2 + r;
            tr += S[c * np + e] * T[r + i64{s} * N];
          }
        R[c] += f * tr;
      }
    }
    const double dE = E[k + 1] - E[0];
    std::printf(" %3d %14.8lf %12.8lf %12.6lf %12.8lf\n", k + 1, E[k + 1], dE,
                1e7 / (219474.6 * dE), std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]));
  }
  std::printf("\n dominant configurations:\n");
  const Block& a = p.blocks[0];
  for (int k = 0; k < M; ++k) {
    std::printf("\n st. %2d : E = %11.7lf\n\n", k + 1, E[k + 1] - E[0]);
    read_slot(rec::TCIS, k, x.data(), p.Nvo);
    double sum = 0.0;
    // Prints the largest remaining coefficient and zeroes it, until the squares sum to 0.99.
    // Coefficients 0.9 and 0.42 give 0.9864, so a third line follows.
    do {
      i64 q = 0;
      for (i64 i = 1; i < p.Nvo; ++i)
        if (std::fabs(x[i]) > std::fabs(x[q])) q = i;
      const double c = x[q];
      if (p.closed) {
        // Undoes the index v + nv * i and counts orbitals from 1. With nv = 4 and Na = 3, q = 6
        // prints 2 -> 6.
        std::printf(" %3d -> %4d : %10.7lf\n", static_cast<int>(q / a.nv) + 1,
                    Na + static_cast<int>(q % a.nv) + 1, c);
      } else if (q < a.size()) {
        std::printf(" %3da -> %4da : %10.7lf\n", static_cast<int>(q / a.nv) + 1,
                    a.no + static_cast<int>(q % a.nv) + 1, c);
      } else {
        const Block& b = p.blocks[1];
        const i64 r = q - a.size();
        std::printf(" %3db -> %4db : %10.7lf\n", static_cast<int>(r / b.nv) + 1,
                    b.no + static_cast<int>(r % b.nv) + 1, c);
      }
      sum += c * c;
      x[q] = 0.0;
      // A vector that is not a number ends after its first line.
      if (!(sum == sum)) break;
    } while (sum < 0.99);
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace

// Must agree with the M that make_problem finds without spin flip, since mcscf_cis_driver writes
// a.energies[1] to a.energies[M].
int mcscf_cis_state_count(const mcscf_cis_args& a) {
  const i64 nvo = a.restricted != 0 && a.Na == a.Nb
                      ? i64{a.Na} * (a.N - a.Na)
                      : i64{a.Na} * (a.N - a.Na) + i64{a.Nb} * (a.N - a.Nb);
  return static_cast<int>(std::min<i64>(std::max(a.states, 1), nvo));
}

void mcscf_cis_driver(const mcscf_cis_args& a) {
  timers('0');
  timer_op("CI-Singles", '-');
  if (a.restricted != 0 && a.Na != a.Nb) {
    if (run_state.master) std::printf("\n N.Y.I.\n");
    run_abort();
  }
  // Beta orbitals are read only for an unrestricted reference. After the check above, a restricted
  // one is always closed and has no beta block.
  const Orbitals o(a.N, a.restricted == 0);
  Problem p = make_problem(a, o, false);
  const int N = a.N, M = p.M;
  const i64 L = p.Nvo, n2 = i64{N} * N;
  p.Kmax = static_cast<int>(std::min<i64>(L, i64{std::max(a.factor, 1)} * M));
  const char* work_records[] = {rec::TCIS, rec::YCIS, rec::TCISM, rec::YCISM, rec::FaT, rec::FbT};
  if (run_state.master) {
    std::printf("\n Configuration Interaction with Single Substitutions:\n"
                " N = %4d, Na = %3d, Nb = %3d, Nvo = %6lld\n",
                N, a.Na, a.Nb, static_cast<long long>(L));
    // "YCIS" gets more than M slots because slot M keeps the energy differences for the
    // preconditioner.
    const i64 sizes[] = {M * L, (M + 3) * L, p.Kmax * L, p.Kmax * L, M * n2, M * n2};
    for (int r = 0; r < 6; ++r) rec_alloc(work_records[r], 8 * sizes[r]);
  }
  MemDoubles De(run_state.master ? L : 1);
  if (run_state.master) {
    differences(p, De.data());
    write_slot(rec::YCIS, M, De.data(), L);
    // Start vectors at the smallest differences (first among equals).
    std::vector<double> copy(De.data(), De.data() + L), unit(L, 0.0);
    for (int m = 0; m < M; ++m) {
      const i64 q = std::min_element(copy.begin(), copy.end()) - copy.begin();
      // The large value takes this element out of the search, so that each start vector gets a
      // different excitation.
      copy[q] = 1e8;
      unit[q] = 1.0;
      write_slot(rec::TCISM, m, unit.data(), L);
      unit[q] = 0.0;
    }
  }
  // One allocation is split into x and s of length L, then T and work of N^2 each.
  MemDoubles vec(2 * L + 2 * n2);
  const SigmaBuild build{p, a.integrals, De.data(), vec.data(), vec.data() + L,
                         vec.data() + 2 * L, vec.data() + 2 * L + n2};
  Subspace S;
  cis_iterations(p, build, a.eps, S);
  if (run_state.master) {
    // The caller supplies the reference energy in energies[0]; omega holds excitation energies
    // only.
    for (int k = 1; k <= M; ++k) a.energies[k] = a.energies[0] + S.omega[k - 1];
    report(p, a.energies, a.Na);
    for (int r = 5; r >= 0; --r) rec_free(work_records[r]);
  }
  timer_op("CI-Singles", '+');
  timers('r');
}

// Shares SigmaBuild with the singles driver but leaves the subspace work to
// corr_davidson_subspace_step, with its own trial and sigma records.
void mcscf_spin_flip_cis_driver(const mcscf_cis_args& a, double* energies) {
  timers('0');
  timer_op("CI-Singles", '-');
  const Orbitals o(a.N, true, a.restricted != 0);
  Problem p = make_problem(a, o, true);
  const int N = a.N, M = p.M;
  const i64 L = p.Nvo, n2 = i64{N} * N;
  p.Kmax = static_cast<int>(std::min<i64>(L, i64{32} * M));
  const char* records[] = {rec::TCIS, rec::cis_Evo, rec::DaT, rec::FaT, rec::cis_TK, rec::cis_GK,
                           rec::cis_HKK};
  if (run_state.master) {
    std::printf("\n CIS: N=%4d, Na=%3d, Nb=%3d, Nvo=%6lld\n", N, a.Na, a.Nb,
                static_cast<long long>(L));
    const i64 sizes[] = {M * L, L, M * n2, M * n2, p.Kmax * L, p.Kmax * L,
                         i64{p.Kmax} * p.Kmax};
    for (int r = 0; r < 7; ++r) rec_alloc(records[r], 8 * sizes[r]);
  }
  MemDoubles De(run_state.master ? L : 1);
  if (run_state.master) {
    const Block& b = p.blocks[0];
    for (int i = 0; i < b.no; ++i)
      for (int v = 0; v < b.nv; ++v)
        De[i64{i} * b.nv + v] = o.eb[a.Nb + v] - o.ea[i];
    write_slot(rec::cis_Evo, 0, De.data(), L);
  }
  corr_initial_unit_vectors(rec::cis_TK, rec::cis_Evo, static_cast<int>(L), M);
  MemDoubles vec(2 * L + 2 * n2);
  SigmaBuild build{p, a.integrals, De.data(), vec.data(), vec.data() + L,
                   vec.data() + 2 * L, vec.data() + 2 * L + n2};
  // The block carries no orbital pointers, so both matrices must be set before the first run.
  build.spin_flip = true;
  build.Ca = o.Ca.data();
  build.Cb = o.Cb.data();
  std::vector<double> omega(M, 0.0), g(M, 0.0);
  int K = 0, n = M;
  const corr_davidson_records dr{rec::TCIS, rec::cis_TK, rec::cis_GK, rec::cis_Evo, rec::cis_HKK};
  const corr_davidson_sizes ds{static_cast<int>(L), M, M, 1};
  // Every process evaluates the loop condition, so K and n have to come back equal on all of them.
  // The loop ends when no new vectors are returned or when they would exceed Kmax.
  do {
    build.run(rec::cis_TK, rec::cis_GK, K, n);
    corr_davidson_subspace_step(dr, omega.data(), g.data(), a.eps, &K, &n, ds);
    if (run_state.master) {
      std::printf(" K=%3d: E=", K);
      for (int m = 0; m < M; ++m) std::printf("%10.8lf,", omega[m]);
      std::printf(" g=");
      for (int m = 0; m < M; ++m) std::printf("%5.0e%c", g[m], m + 1 < M ? ',' : '\n');
      std::fflush(stdout);
    }
  } while (n > 0 && K + n <= p.Kmax);
  if (run_state.master) {
    // These are the M values of omega from index 0, without a reference energy added, and a null
    // pointer skips the copy.
    if (energies) std::copy(omega.begin(), omega.end(), energies);
    for (int r = 6; r >= 0; --r) rec_free(records[r]);
  }
  timer_op("CI-Singles", '+');
  timers('r');
}

} // namespace talvero
