// Orbital response of the unrestricted reference. All algebra on the master
// in full N x N matrices per spin (MO index p: core, active occupied,
// virtual); the Fock builds of the alpha and beta densities over the stored
// integrals are collective.
#include "correlation/spin_blocked/orbital_response.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// Solves for the orbital relaxation of both spins and turns the correlation densities into relaxed
// AO densities and energy-weighted densities. The master builds a right-hand side per spin, runs
// one conjugate-gradient iteration over both spins together, and finishes with the reference and
// orbital-energy terms. Matrices pass to the Fock build through the D1 records and come back
// through F1, so D1 must hold the wanted density before each build. The Dout and Wout records
// carry MO intermediates until the final phase replaces them with AO results. Since the Fock
// builds are collective, all processes have to make the same sequence of them.
double dot(const Mat& x, const Mat& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

// The master's matrices of one spin.
struct spin_part {
  const char *Doo, *Dvv, *e, *Xvo, *Wvo, *Wno, *C, *Dout, *Wout, *D0, *D1, *F1;
  int N, nc, no, nv, nocc;
  // Filled by load on the master; elsewhere both stay empty, so the methods that use them must run
  // on the master.
  Mat U, eps;

  // The cast comes before the product because N = 50000 gives 2.5e9 elements, more than a 32-bit
  // int holds.
  i64 n2() const { return i64(N) * N; }
  i64 np() const { return i64(N) * (N + 1) / 2; }
  i64 vo() const { return i64(nv) * nocc; }
  // Matrices are stored by columns, so p runs fastest; the block copies and the multiplications
  // rely on this.
  double& at(Mat& M, int p, int q) const { return M[p + i64(N) * q]; }
  double at(const Mat& M, int p, int q) const { return M[p + i64(N) * q]; }

  void load() {
    U.resize(n2());
    eps.resize(N);
    rec_read(C, 0, U.data(), 8 * n2());
    rec_read(e, 0, eps.data(), 8 * i64(N));
  }
  // Packed order runs along the rows of the lower triangle, element (x, y) at x (x + 1) / 2 + y.
  // Element (2, 1) is number 4, and it fills both (2, 1) and (1, 2) of the full square.
  Mat read_packed(const char* name) const {
    Mat p(np()), m(n2());
    rec_read(name, 0, p.data(), 8 * np());
    i64 k = 0;
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y, ++k) m[x + i64(N) * y] = m[y + i64(N) * x] = p[k];
    return m;
  }
  // The lower triangle of a symmetric matrix.
  void write_packed(const char* name, const Mat& m) const {
    // Entries above the diagonal are dropped, so a matrix that is not symmetric would lose
    // information here.
    Mat p(np());
    i64 k = 0;
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y, ++k) p[k] = m[x + i64(N) * y];
    rec_write(name, 0, p.data(), 8 * np());
  }
  Mat to_ao(const Mat& M) const { // U M U^T
    Mat t(n2()), a(n2());
    mat_mult_blocked(U.data(), M.data(), t.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(t.data(), U.data(), a.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
    return a;
  }
  Mat to_mo(const Mat& F) const { // U^T F U
    Mat t(n2()), m(n2());
    mat_mult_blocked(F.data(), U.data(), t.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(U.data(), t.data(), m.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
    return m;
  }
  // Virtual-occupied blocks (a, i) at a + nv i.
  Mat vo_block(const Mat& M) const {
    Mat b(vo());
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) b[a + i64(nv) * i] = at(M, nocc + a, i);
    return b;
  }
  // Both (a, i) and (i, a) are set, which keeps M symmetric for write_packed; the other blocks are
  // left as they were.
  void set_vo(Mat& M, const Mat& x) const {
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) at(M, nocc + a, i) = at(M, i, nocc + a) = x[a + i64(nv) * i];
  }
  void write_vo(const char* name, int slot, const Mat& x) const {
    rec_write(name, 8 * vo() * slot, x.data(), 8 * vo());
  }
  // Serves both as the preconditioner and as the orbital-energy part of the response matrix.
  // check_differences has to pass first, because the preconditioner divides by it.
  double denominator(int a, int i) const { return eps[nocc + a] - eps[i]; }
};

// A vanishing occupied-core or virtual-occupied orbital-energy difference
// (non-aufbau references) stops the run naming the two orbitals.
void check_differences(const spin_part& s, char spin) {
  // Only the master has the orbital energies, so it searches alone and the index is then
  // broadcast. A stop decided on one process would leave the others waiting in the next collective
  // call.
  int bad_p = -1, bad_q = -1;
  if (run_state.master) {
    for (int k = s.nc; k < s.nocc && bad_p < 0; ++k)
      for (int c = 0; c < s.nc && bad_p < 0; ++c)
        if (std::fabs(s.eps[k] - s.eps[c]) < 1e-12) bad_p = k, bad_q = c;
    for (int a = s.nocc; a < s.N && bad_p < 0; ++a)
      for (int i = 0; i < s.nocc && bad_p < 0; ++i)
        if (std::fabs(s.eps[a] - s.eps[i]) < 1e-12) bad_p = a, bad_q = i;
    if (bad_p >= 0) {
      std::printf("\n orbital response: %s orbitals %d and %d have the same energy %.10lf; the"
                  " orbital relaxation between them is undefined\n",
                  spin == 'a' ? "alpha" : "beta", bad_p + 1, bad_q + 1, s.eps[bad_p]);
      std::fflush(stdout);
    }
  }
  message(&bad_p, 1, MSG_INT, 0, 'b');
  if (bad_p >= 0) run_stop_all();
}

// Phase 1 of one spin: the MO correlation density P with its frozen-core
// block, the energy-weighted start B and the right-hand side X.
void first_phase(const spin_part& s, Mat& P, Mat& B, Mat& X) {
  const int N = s.N, nc = s.nc, no = s.no, nv = s.nv, o = s.nocc;
  P.assign(s.n2(), 0.0);
  Mat doo(i64(no) * no), dvv(i64(nv) * nv), W(s.n2()), L(s.n2());
  rec_read(s.Doo, 0, doo.data(), 8 * i64(no) * no);
  rec_read(s.Dvv, 0, dvv.data(), 8 * i64(nv) * nv);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) s.at(P, nc + i, nc + j) = doo[i + i64(no) * j];
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) s.at(P, o + a, o + b) = dvv[a + i64(nv) * b];
  rec_read(s.Wno, 0, W.data(), 8 * s.n2());
  // Wno is AO by MO, so one multiplication by U transposed brings the Lagrangian L fully into the
  // MO basis.
  mat_mult_blocked(s.U.data(), W.data(), L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  B.assign(s.n2(), 0.0);
  for (int q = 0; q < N; ++q)
    for (int p = 0; p < N; ++p) s.at(B, p, q) = -0.25 * (s.at(L, p, q) + s.at(L, q, p));
  X.assign(s.vo(), 0.0);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < nv; ++a) {
      // The virtual-occupied part of B takes L(i, a) alone in place of the symmetric average. With
      // L(i, a) = 0.4 and L(a, i) = 0.1, x is -0.2 and X is 0.2 - 0.05 = 0.15; after the halving
      // below, B holds -0.1 and X 0.075.
      const double x = -0.5 * s.at(L, i, o + a);
      s.at(B, o + a, i) = s.at(B, i, o + a) = x;
      X[a + i64(nv) * i] = -x - 0.5 * s.at(L, o + a, i);
    }
  // Uses B before it is halved, so moving this loop below the scaling would halve the core
  // rotations.
  for (int k = nc; k < o; ++k)
    for (int c = 0; c < nc; ++c)
      s.at(P, k, c) = s.at(P, c, k) = -s.at(B, k, c) / (s.eps[k] - s.eps[c]);
  for (double& b : B) b *= 0.5;
  for (double& x : X) x *= 0.5;
}

// The packed AO density of a rotation y: U_v y U_o^T + U_o y^T U_v^T.
Mat rotation_density(const spin_part& s, const Mat& y) {
  // The result is a full square matrix; the caller folds it with write_packed.
  Mat m(s.n2(), 0.0);
  s.set_vo(m, y);
  return s.to_ao(m);
}

// Phase 7 of one spin: the energy-weighted matrix and the AO results.
void final_phase(const spin_part& s, const Mat& F1mo) {
  const int N = s.N, o = s.nocc;
  Mat Wm = s.read_packed(s.Wout);
  Mat P = s.read_packed(s.Dout);
  // F1mo belongs to the relaxed correlation density alone, so it is subtracted before the unit
  // occupations of the reference enter P.
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i) s.at(Wm, i, j) -= s.at(F1mo, i, j);
  for (int i = 0; i < o; ++i) s.at(P, i, i) += 1.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      // Inside one class the mean of the two orbital energies is used, across classes the occupied
      // one, which keeps Wm symmetric. An occupied diagonal with energy -0.5 and P = 0.98 raises
      // Wm by 0.49.
      const bool oi = i < o, oj = j < o;
      if (oi == oj) s.at(Wm, i, j) -= 0.5 * (s.eps[i] + s.eps[j]) * s.at(P, i, j);
      else s.at(Wm, i, j) -= s.eps[oi ? i : j] * s.at(P, i, j);
    }
  const Mat Dao = s.to_ao(P);
  // Dout and Wout change from MO to AO contents here, so a second pass over the same records would
  // transform them twice.
  s.write_packed(s.Dout, Dao);
  s.write_packed(s.D1, Dao);
  s.write_packed(s.Wout, s.to_ao(Wm));
  Mat ref(s.n2(), 0.0);
  for (int i = 0; i < o; ++i) s.at(ref, i, i) = 1.0;
  s.write_packed(s.D0, s.to_ao(ref));
}

void add_packed(const char* out, const char* x, const char* y, int N) {
  const i64 np = i64(N) * (N + 1) / 2;
  Mat a(np), b(np);
  rec_read(x, 0, a.data(), 8 * np);
  rec_read(y, 0, b.data(), 8 * np);
  for (i64 k = 0; k < np; ++k) a[k] += b[k];
  rec_write(out, 0, a.data(), 8 * np);
}

} // namespace

bool sbcc_orbital_response(const sbcc_orbital_response_records& r, double threshold,
                           const sbcc_dims& d, int max_iterations) {
  const bool master = run_state.master != 0;
  spin_part s[2] = {
      {r.Dooa, r.Dvva, r.ea, r.Xvoa, r.Wvoa, r.Wnoa, r.Ca, r.Da, r.Wa, r.D0a, r.D1a, r.F1a, d.N,
       d.Nc, d.No_a, d.Nv_a, d.Nc + d.No_a, {}, {}},
      {r.Doob, r.Dvvb, r.eb, r.Xvob, r.Wvob, r.Wnob, r.Cb, r.Db, r.Wb, r.D0b, r.D1b, r.F1b, d.N,
       d.Nc, d.No_b, d.Nv_b, d.Nc + d.No_b, {}, {}}};
  if (master)
    for (spin_part& p : s) p.load();
  check_differences(s[0], 'a');
  check_differences(s[1], 'b');
  // F1 = J[D1a + D1b] - K[D1 of the spin], in the MO basis on the master.
  auto fock = [&](Mat* mo) {
    // All processes take part in the build, but only the master unpacks the result and fills mo.
    int2e_stored_jk_pair(record_name<double>(r.F1a), record_name<double>(r.F1b),
                         record_name<double>(r.D1a), record_name<double>(r.D1b),
                         record_name<mixed_layout>(r.eri), d.N, 1);
    if (master)
      for (int k = 0; k < 2; ++k) mo[k] = s[k].to_mo(s[k].read_packed(s[k].F1));
  };

  Mat rres[2], x[2], p[2], Ap[2], F[2];
  if (master) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    for (int k = 0; k < 2; ++k) {
      Mat P, B, X;
      first_phase(s[k], P, B, X);
      s[k].write_packed(s[k].Dout, P);
      s[k].write_packed(s[k].Wout, B);
      s[k].write_vo(s[k].Wvo, 0, X);
      s[k].write_packed(s[k].D1, s[k].to_ao(P));
      rres[k] = X;
    }
  }
  fock(F);
  if (master)
    for (int k = 0; k < 2; ++k) {
      const Mat f = s[k].vo_block(F[k]);
      // The starting solution is zero, so the right-hand side corrected for the Fock response of P
      // is also the first residual.
      for (i64 q = 0; q < s[k].vo(); ++q) rres[k][q] -= f[q];
      s[k].write_vo(s[k].Wvo, 0, rres[k]);
      s[k].write_vo(s[k].Wvo, 1, rres[k]);
      x[k].assign(s[k].vo(), 0.0);
      s[k].write_vo(s[k].Xvo, 0, x[k]);
    }

  bool converged = false;
  double pAp_old = 1.0, g = 0.0;
  int iterations = 0;
  for (int it = 0; it < max_iterations; ++it) {
    iterations = it + 1;
    if (master) {
      Mat z[2];
      double zAp = 0.0;
      for (int k = 0; k < 2; ++k) {
        z[k].assign(s[k].vo(), 0.0);
        for (int i = 0; i < s[k].nocc; ++i)
          for (int a = 0; a < s[k].nv; ++a) {
            const i64 q = a + i64(s[k].nv) * i;
            z[k][q] = rres[k][q] / s[k].denominator(a, i);
          }
        if (it > 0) zAp += dot(z[k], Ap[k]);
      }
      // This beta makes the new direction conjugate to the last one. The sums run over both spins
      // because the Coulomb part couples them, so one beta and one alpha serve both.
      const double beta = it > 0 ? -zAp / pAp_old : 0.0;
      for (int k = 0; k < 2; ++k) {
        if (it == 0) p[k] = z[k];
        else
          for (i64 q = 0; q < s[k].vo(); ++q) p[k][q] = z[k][q] + beta * p[k][q];
        s[k].write_vo(s[k].Xvo, 1, p[k]);
        // D1 now describes the search direction and no longer the correlation density.
        s[k].write_packed(s[k].D1, rotation_density(s[k], p[k]));
      }
    }
    fock(F);
    int done = 0;
    if (master) {
      double pAp = 0.0, pr = 0.0;
      for (int k = 0; k < 2; ++k) {
        Ap[k] = s[k].vo_block(F[k]);
        for (int i = 0; i < s[k].nocc; ++i)
          for (int a = 0; a < s[k].nv; ++a) {
            const i64 q = a + i64(s[k].nv) * i;
            // Adding the orbital-energy difference to the Fock part completes the product A p.
            Ap[k][q] += s[k].denominator(a, i) * p[k][q];
          }
        s[k].write_vo(s[k].Wvo, 2, Ap[k]);
        pAp += dot(p[k], Ap[k]);
        pr += dot(p[k], rres[k]);
      }
      // A zero right-hand side gives p = 0 and pAp = 0; alpha is then 0 and the stored pAp becomes
      // 1, so neither this division nor the one for beta is by zero.
      const double alpha = pAp != 0.0 ? pr / pAp : 0.0;
      pAp_old = pAp != 0.0 ? pAp : 1.0;
      double rr = 0.0;
      for (int k = 0; k < 2; ++k) {
        for (i64 q = 0; q < s[k].vo(); ++q) {
          rres[k][q] -= alpha * Ap[k][q];
          x[k][q] += alpha * p[k][q];
        }
        s[k].write_vo(s[k].Wvo, 1, rres[k]);
        s[k].write_vo(s[k].Xvo, 0, x[k]);
        rr += dot(rres[k], rres[k]);
      }
      // Squared norms of 3e-12 and 5e-12 give g = sqrt(1.6e-11) = 4e-6. A NaN fails the comparison
      // with the threshold, so the loop then runs on to its limit.
      g = std::sqrt(2.0 * rr);
      std::printf(" iter. %2d: g = %10.8lf\n", it, g);
      std::fflush(stdout);
      done = g <= threshold ? 1 : 0;
    }
    // Every process must leave the loop in the same pass, or some would enter another Fock build
    // alone.
    message(&done, 1, MSG_INT, 0, 'b');
    if (done != 0) {
      converged = true;
      break;
    }
  }
  if (master && !converged) {
    std::printf(" orbital response not converged after %d iterations (g = %10.8lf)\n",
                iterations, g);
    std::fflush(stdout);
  }

  if (master)
    for (int k = 0; k < 2; ++k) {
      Mat P = s[k].read_packed(s[k].Dout);
      if (x[k].empty()) x[k].assign(s[k].vo(), 0.0);
      s[k].set_vo(P, x[k]);
      s[k].write_packed(s[k].Dout, P);
      // D1 still holds the last search direction, so the relaxed density is put back before the
      // final build.
      s[k].write_packed(s[k].D1, s[k].to_ao(P));
    }
  fock(F);
  if (master) {
    for (int k = 0; k < 2; ++k) final_phase(s[k], F[k]);
    // The totals are formed last because final_phase has only now written the AO matrices of each
    // spin.
    add_packed(r.D, r.Da, r.Db, d.N);
    add_packed(r.W, r.Wa, r.Wb, d.N);
  }
  return converged;
}

} // namespace talvero
