// Orbital response of the closed-shell reference. All algebra on the master
// in full N x N matrices (MO index p: core, active occupied, virtual); the
// Coulomb and exchange builds over the stored integrals are collective.
#include "correlation/coupled_cluster/hf_response.hpp"

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/orbital_response.hpp"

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

// The master's matrices and the collective two-electron build.
class response {
public:
  response(const dcc_hf_response_records& r, int N, int nc, int no, int nv)
      : r_(r), N_(N), nc_(nc), no_(no), nv_(nv), nocc_(nc + no) {
    if (!run_state.master) return;
    Q_.resize(n2());
    e_.resize(N);
    rec_read(r.coef, 0, Q_.data(), 8 * n2());
    rec_read(r.energies, 0, e_.data(), 8 * i64(N));
  }

  bool master() const { return run_state.master != 0; }
  i64 n2() const { return i64(N_) * N_; }
  i64 np() const { return i64(N_) * (N_ + 1) / 2; }
  int nocc() const { return nocc_; }
  const Mat& energies() const { return e_; }

  // Full symmetric N x N matrix from / into a packed record.
  Mat read_packed(const char* name) const {
    Mat p(np()), m(n2());
    rec_read(name, 0, p.data(), 8 * np());
    i64 e = 0;
    for (int x = 0; x < N_; ++x)
      for (int y = 0; y <= x; ++y, ++e) m[x + i64(N_) * y] = m[y + i64(N_) * x] = p[e];
    return m;
  }
  void write_packed(const char* name, const Mat& m, double s = 1.0) const {
    Mat p(np());
    i64 e = 0;
    for (int x = 0; x < N_; ++x)
      for (int y = 0; y <= x; ++y, ++e) p[e] = s * 0.5 * (m[x + i64(N_) * y] + m[y + i64(N_) * x]);
    rec_write(name, 0, p.data(), 8 * np());
  }
  // Q M Q^T (AO basis) of a full MO matrix.
  Mat to_ao(const Mat& M) const {
    Mat t(n2()), a(n2());
    mat_mult_blocked(Q_.data(), M.data(), t.data(), N_, N_, N_, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(t.data(), Q_.data(), a.data(), N_, N_, N_, 1.0, 0.0, 1, -1, 1);
    return a;
  }
  // Q^T F Q (MO basis) of a full AO matrix.
  Mat to_mo(const Mat& F) const {
    Mat t(n2()), m(n2());
    mat_mult_blocked(F.data(), Q_.data(), t.data(), N_, N_, N_, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Q_.data(), t.data(), m.data(), N_, N_, N_, 1.0, 0.0, -1, 1, 1);
    return m;
  }
  // MO matrix of G(D) for the AO density the master wrote to D1 (collective).
  Mat two_electron_mo() const {
    int2e_stored_jk_multi(r_.F1, r_.D1, r_.eri, N_, 1);
    return master() ? to_mo(read_packed(r_.F1)) : Mat();
  }

  // Virtual-occupied blocks (a, i) at a + nv i.
  i64 vo() const { return i64(nv_) * nocc_; }
  double& at(Mat& M, int p, int q) const { return M[p + i64(N_) * q]; }
  double at(const Mat& M, int p, int q) const { return M[p + i64(N_) * q]; }
  Mat vo_block(const Mat& M) const {
    Mat b(vo());
    for (int i = 0; i < nocc_; ++i)
      for (int a = 0; a < nv_; ++a) b[a + i64(nv_) * i] = at(M, nocc_ + a, i);
    return b;
  }
  // The AO density of a rotation p (vo): Q_v p Q_o^T + its transpose.
  Mat rotation_mo(const Mat& p) const {
    Mat m(n2(), 0.0);
    for (int i = 0; i < nocc_; ++i)
      for (int a = 0; a < nv_; ++a)
        at(m, nocc_ + a, i) = at(m, i, nocc_ + a) = p[a + i64(nv_) * i];
    return m;
  }
  void write_vo(const char* name, int slot, const Mat& x) const {
    rec_write(name, 8 * n2() * slot, x.data(), 8 * vo());
  }

  const dcc_hf_response_records& r_;
  int N_, nc_, no_, nv_, nocc_;
  Mat Q_, e_;
};

// A difference of orbital energies the closed forms divide by; zero stops
// the run naming the two orbitals (1-based MO indices).
bool check_differences(const response& s, int nc, int no, int N) {
  int bad_p = -1, bad_q = -1;
  if (s.master()) {
    const Mat& e = s.energies();
    for (int o = nc; o < nc + no && bad_p < 0; ++o)
      for (int c = 0; c < nc; ++c)
        if (std::fabs(e[o] - e[c]) < 1e-12) {
          bad_p = o;
          bad_q = c;
          break;
        }
    for (int a = nc + no; a < N && bad_p < 0; ++a)
      for (int i = 0; i < nc + no; ++i)
        if (std::fabs(e[a] - e[i]) < 1e-12) {
          bad_p = a;
          bad_q = i;
          break;
        }
    if (bad_p >= 0) {
      std::printf("\n HF response: orbitals %d and %d have the same energy %.10lf; the"
                  " orbital relaxation between them is undefined\n",
                  bad_p + 1, bad_q + 1, e[bad_p]);
      std::fflush(stdout);
    }
  }
  message(&bad_p, 1, MSG_INT, 0, 'b');
  return bad_p < 0;
}

} // namespace

void dcc_hf_response(const dcc_hf_response_records& r, double threshold, int N, int nc, int no,
                     int nv, int state, int max_iterations) {
  response s(r, N, nc, no, nv);
  if (!check_differences(s, nc, no, N)) run_stop_all();
  const int nocc = nc + no, v0 = nocc;
  Mat Dmo, M, b;
  if (s.master()) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    const Mat& e = s.energies();
    Dmo.assign(s.n2(), 0.0);
    Mat doo(i64(no) * no), dvv(i64(nv) * nv), Wl(s.n2()), L(s.n2());
    rec_read(r.Doo, 0, doo.data(), 8 * i64(no) * no);
    rec_read(r.Dvv, 0, dvv.data(), 8 * i64(nv) * nv);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) s.at(Dmo, nc + i, nc + j) = doo[i + i64(no) * j];
    for (int b2 = 0; b2 < nv; ++b2)
      for (int a = 0; a < nv; ++a) s.at(Dmo, v0 + a, v0 + b2) = dvv[a + i64(nv) * b2];
    // L = Q^T W, M = -(L + L^T) / 4 with its vo block -L(i,a)/2.
    rec_read(r.Wno, 0, Wl.data(), 8 * s.n2());
    mat_mult_blocked(s.Q_.data(), Wl.data(), L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
    M.assign(s.n2(), 0.0);
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) s.at(M, p, q) = -0.25 * (s.at(L, p, q) + s.at(L, q, p));
    b.assign(s.vo(), 0.0);
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) {
        const double x = -0.5 * s.at(L, i, v0 + a);
        s.at(M, v0 + a, i) = s.at(M, i, v0 + a) = x;
        b[a + i64(nv) * i] = -x - 0.5 * s.at(L, v0 + a, i);
      }
    // Occupied-core rotations in closed form.
    for (int o = nc; o < nocc; ++o)
      for (int c = 0; c < nc; ++c)
        s.at(Dmo, o, c) = s.at(Dmo, c, o) = -2.0 * s.at(M, o, c) / (e[o] - e[c]);
    s.write_packed(r.D, Dmo);
    s.write_packed(r.W, M);
    s.write_vo(r.Wvo, 0, b);
    s.write_packed(r.D1, s.to_ao(Dmo), 0.5);
  }
  Mat F = s.two_electron_mo();
  Mat zsol;
  if (s.master()) {
    // The conjugate gradient solves A X = -W: W = -b.
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) {
        b[a + i64(nv) * i] -= 2.0 * s.at(F, v0 + a, i);
        b[a + i64(nv) * i] = -b[a + i64(nv) * i];
      }
    s.write_vo(r.Wvo, 0, b);
  }
  const dcc_orbital_response_records z{r.eri, r.F1, r.D1, r.coef, r.energies, r.Xvo, r.Wvo};
  dcc_orbital_response_cg(z, threshold, N, nocc, max_iterations, dcc_ci_iterations_limit);
  if (s.master()) {
    zsol.assign(s.vo(), 0.0);
    rec_read(r.Xvo, 0, zsol.data(), 8 * s.vo());
  }
  if (s.master()) {
    if (zsol.empty()) zsol.assign(s.vo(), 0.0);
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a)
        s.at(Dmo, v0 + a, i) = s.at(Dmo, i, v0 + a) = zsol[a + i64(nv) * i];
    s.write_packed(r.D, Dmo);
    s.write_packed(r.D1, s.to_ao(Dmo));
  }
  F = s.two_electron_mo();
  if (!s.master()) return;
  // Energy-weighted matrix.
  const Mat& e = s.energies();
  Mat Wmo = M;
  for (int j = 0; j < nocc; ++j)
    for (int i = 0; i < nocc; ++i) s.at(Wmo, i, j) -= s.at(F, i, j);
  if (state != 0)
    for (int i = 0; i < nocc; ++i) s.at(Dmo, i, i) += 2.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      const bool oi = i < nocc, oj = j < nocc;
      if (oi == oj) {
        s.at(Wmo, i, j) -= 0.5 * (e[i] + e[j]) * s.at(Dmo, i, j);
      } else {
        const int occ = oi ? i : j;
        s.at(Wmo, i, j) -= e[occ] * s.at(Dmo, i, j);
      }
    }
  s.write_packed(r.D, s.to_ao(Dmo));
  s.write_packed(r.W, s.to_ao(Wmo));
  Mat Doa(s.n2(), 0.0);
  for (int i = 0; i < nocc; ++i) s.at(Doa, i, i) = 1.0;
  Mat half = Dmo;
  if (state == 0)
    for (int i = 0; i < nocc; ++i) s.at(half, i, i) += 1.0;
  s.write_packed(r.D1, s.to_ao(half), 0.5);
  s.write_packed(r.D0, s.to_ao(Doa));
}

} // namespace talvero
