#include "correlation/unrestricted/ucc_ccsdsdi.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_state_history.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

constexpr int kStateCyclesCcsdsdi = 64;
constexpr double kStateThresholdCcsdsdi = 1e-6;
constexpr int kStateHistoryCcsdsdi = 8;

struct Ip {
  double *a, *b, *aa, *bb, *ab, *ba;
};
Ip ip_at_ccsdsdi(double* p, const ucc_ip_sizes& n) {
  Ip x{p, p + n.a, nullptr, nullptr, nullptr, nullptr};
  x.aa = x.b + n.b;
  x.bb = x.aa + n.aa;
  x.ab = x.bb + n.bb;
  x.ba = x.ab + n.ab;
  return x;
}

// Weighted products: 1h and mixed 2h1p blocks 1, same-spin 2h1p blocks 1/2
// (every distinct hole pair once).
double dot_1h(const Ip& x, const Ip& y, const ucc_ip_sizes& n) {
  return vec_dot(x.a, y.a, n.a) + vec_dot(x.b, y.b, n.b);
}
double dot_2h1p(const Ip& x, const Ip& y, const ucc_ip_sizes& n) {
  return 0.5 * vec_dot(x.aa, y.aa, n.aa) + 0.5 * vec_dot(x.bb, y.bb, n.bb) +
         vec_dot(x.ab, y.ab, n.ab) + vec_dot(x.ba, y.ba, n.ba);
}
double dot_ccsdsdi(const Ip& x, const Ip& y, const ucc_ip_sizes& n) {
  return dot_1h(x, y, n) + dot_2h1p(x, y, n);
}

// x += z / D: D = Foo(i,i) on the 1h part and Foo(i,i) + Foo(j,j) - Fvv(a,a)
// on the 2h1p part (a zero denominator stops the run in the kernels).
void ip_step(const ucc_blocks& b, const Ip& x, const Ip& z) {
  const ucc_dims& d = b.d;
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvva = b.f(P::vv, 0),
               *Fvvb = b.f(P::vv, 1);
  ucc_ip_1h_update(x.a, x.b, z.a, z.b, Fooa, Foob, 0.0, d.oa, d.ob);
  ucc_ip_2h1p_update(x.aa, x.bb, x.ab, x.ba, z.aa, z.bb, 0.0, z.ab, z.ba, Fooa, Foob, Fvva, Fvvb,
                     d.oa, d.ob, d.va, d.vb);
}

// The inner product of two ionised-state vectors stored contiguously.
auto ip_metric(const ucc_ip_sizes& n) {
  return [n](const double* x, const double* y) {
    return dot_ccsdsdi(ip_at_ccsdsdi(const_cast<double*>(x), n), ip_at_ccsdsdi(const_cast<double*>(y), n), n);
  };
}

} // namespace

ucc_ip_sizes ucc_ip_sizes_of(const ucc_dims& d) {
  return {d.oa,
          d.ob,
          i64(d.va) * d.oa * d.oa,
          i64(d.vb) * d.ob * d.ob,
          i64(d.va) * d.oa * d.ob,
          i64(d.vb) * d.ob * d.oa};
}

namespace {

// The ionisation map over spin orbitals: occupied alpha, occupied beta,
// virtual alpha, virtual beta (N in all). The singles enter exactly through
// the similarity transformation of the Hamiltonian by exp(T1), which leaves
// it a one- plus two-body operator with dressed (non-symmetric) integrals;
// the doubles then act through the one-, two- and the one three-body
// element of exp(-T2) H exp(T2) that reach the 1h and 2h1p projections.
// Everything that depends only on the amplitudes is built once.
class IpMap {
public:
  IpMap(const ucc_blocks& b, const double* t_data)
      : d_(b.d), no_(d_.oa + d_.ob), nv_(d_.va + d_.vb), N_(no_ + nv_),
        mem_(size_of(d_)) {
    carve();
    vec_fill(mem_.data(), size_of(d_), 0.0);
    load_hamiltonian(b);
    load_amplitudes(t_data);
    dress();
    intermediates();
  }

  // Doubles of the map's arrays.
  static i64 size_of(const ucc_dims& d) {
    const i64 no = d.oa + d.ob, nv = d.va + d.vb, N = no + nv;
    return N * N * N * N + 3 * N * N + 4 * nv * nv * no * no + nv * nv * nv +
           2 * no * no * no * nv + no * no * no * no +
           no * no * no * nv + no * no + nv * nv + nv * no + 2 * nv * no * no + nv + 2 * no;
  }

  // <ref| exp(-T) (H - Eref) exp(T) |ref>.
  double energy() const { return energy_; }

  // z := (the 1h and 2h1p projection of exp(-T) (H - Eref) exp(T) - E) y,
  // E = energy(), vectors in the layout of ucc_ip_sizes_of.
  void apply(const double* y, double* z) const {
    const int no = no_, nv = nv_;
    double* r1 = r1_;
    double* r2 = r2_;
    double* s1 = s1_;
    double* s2 = s2_;
    double* chi = chi_;
    unpack(y, r1, r2);
    vec_fill(s1, no, 0.0);
    vec_fill(s2, i64(nv) * no * no, 0.0);
    // 1h.
    for (int i = 0; i < no; ++i) {
      double x = 0.0;
      for (int m = 0; m < no; ++m) x -= Fmi_[m * no + i] * r1[m];
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) x += f(m, no + e) * r2[at3(e, i, m)];
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e) x -= 0.5 * v(m, n, i, no + e) * r2[at3(e, m, n)];
      s1[i] = x;
    }
    // The three-body element through the doubles: chi(e) = 1/2 <mn||ef> r(f,m,n).
    for (int e = 0; e < nv; ++e) {
      double x = 0.0;
      for (int m = 0; m < no; ++m)
        for (int n = 0; n < no; ++n)
          for (int g = 0; g < nv; ++g) x += 0.5 * v(m, n, no + e, no + g) * r2[at3(g, m, n)];
      chi[e] = x;
    }
    // 2h1p.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double x = 0.0;
          for (int e = 0; e < nv; ++e) x += Fae_[a * nv + e] * r2[at3(e, i, j)];
          for (int m = 0; m < no; ++m)
            x += Fmi_[m * no + j] * r2[at3(a, m, i)] - Fmi_[m * no + i] * r2[at3(a, m, j)];
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n)
              x += 0.5 * Wmnij_[((i64(m) * no + n) * no + i) * no + j] * r2[at3(a, m, n)];
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              x += Wmaej_[((i64(m) * no + j) * nv + a) * nv + e] * r2[at3(e, i, m)] -
                   Wmaej_[((i64(m) * no + i) * nv + a) * nv + e] * r2[at3(e, j, m)];
          for (int m = 0; m < no; ++m)
            x -= Wmaij_[((i64(m) * nv + a) * no + i) * no + j] * r1[m];
          for (int e = 0; e < nv; ++e) x += chi[e] * T2_[at4(a, e, i, j)];
          s2[at3(a, i, j)] = x;
        }
    // The one disconnected part left: the hole taken out of the singles
    // projection of exp(-T) H exp(T) |ref> (zero on converged amplitudes).
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a)
          s2[at3(a, i, j)] += Z1_[a * no + j] * r1[i] - Z1_[a * no + i] * r1[j];
    pack(s1, s2, z);
  }

private:
  i64 at3(int a, int i, int j) const { return (i64(a) * no_ + i) * no_ + j; }
  // Doubles T2(a, b, i, j) stored hole pair first, so that the sums over a
  // virtual index run over contiguous memory.
  i64 at4(int a, int b, int i, int j) const {
    return ((i64(i) * no_ + j) * nv_ + a) * nv_ + b;
  }
  double v(int p, int q, int r, int s) const {
    return V_[((i64(p) * N_ + q) * N_ + r) * N_ + s];
  }
  double f(int p, int q) const { return F_[i64(p) * N_ + q]; }

  // Spin orbital of index x of a block: kind 'o'/'v', spin 0 alpha, 1 beta.
  int so(char kind, int spin, int x) const {
    if (kind == 'o') return spin == 0 ? x : d_.oa + x;
    return no_ + (spin == 0 ? x : d_.va + x);
  }
  int dim(char kind, int spin) const {
    if (kind == 'o') return spin == 0 ? d_.oa : d_.ob;
    return spin == 0 ? d_.va : d_.vb;
  }

  void carve() {
    double* p = mem_.data();
    auto take = [&p](i64 n) {
      double* q = p;
      p += n;
      return q;
    };
    const i64 no = no_, nv = nv_, N = N_;
    V_ = take(N * N * N * N);
    F_ = take(N * N);
    H_ = take(N * N);
    tau_ = take(N * N);
    T2_ = take(nv * nv * no * no);
    Wmaej_ = take(nv * nv * no * no);
    scratch_ = take(2 * nv * nv * no * no + nv * nv * nv + 2 * no * no * no * nv);
    Wmnij_ = take(no * no * no * no);
    Wmaij_ = take(no * no * no * nv);
    Fmi_ = take(no * no);
    Fae_ = take(nv * nv);
    Z1_ = take(nv * no);
    r2_ = take(nv * no * no);
    s2_ = take(nv * no * no);
    chi_ = take(nv);
    r1_ = take(no);
    s1_ = take(no);
  }

  // <pq||rs> over spin orbitals from the stored classes, every order filled
  // by the antisymmetry in each pair and the exchange of the pairs; the Fock matrix and the one-electron part h = F - sum_m <pm||qm>.
  void load_hamiltonian(const ucc_blocks& b) {
    static const char* const kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
    // Spins of the four indices of each ucc_spin (aa, ba, bb, ab).
    static const int kSpins[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
    const i64 N = N_;
    auto put = [&](int P, int Q, int R, int S, double x) {
      V_[((P * N + Q) * N + R) * N + S] = x;
      V_[((Q * N + P) * N + R) * N + S] = -x;
      V_[((P * N + Q) * N + S) * N + R] = -x;
      V_[((Q * N + P) * N + S) * N + R] = x;
    };
    for (int c = 0; c < kUccClasses; ++c)
      for (int sp = 0; sp < kUccSpins; ++sp) {
        const double* B = b.R[c][sp];
        if (!B) continue;
        const char* k = kClass[c];
        const int* s = kSpins[sp];
        const int n0 = dim(k[0], s[0]), n1 = dim(k[1], s[1]), n2 = dim(k[2], s[2]),
                  n3 = dim(k[3], s[3]);
        for (int w = 0; w < n3; ++w)
          for (int z = 0; z < n2; ++z)
            for (int y = 0; y < n1; ++y)
              for (int x = 0; x < n0; ++x) {
                const double e = B[x + i64(n0) * (y + i64(n1) * (z + i64(n2) * w))];
                const int P = so(k[0], s[0], x), Q = so(k[1], s[1], y), R = so(k[2], s[2], z),
                          S = so(k[3], s[3], w);
                put(P, Q, R, S, e);
                put(R, S, P, Q, e);
                if (s[0] != s[1]) {
                  // A mixed-spin block holds Coulomb integrals <pq|rs> =
                  // (pr|qs): real orbitals exchange p with r and q with s.
                  put(R, Q, P, S, e);
                  put(P, S, R, Q, e);
                }
              }
      }
    for (int spin = 0; spin < 2; ++spin) {
      const int o = dim('o', spin), nvs = dim('v', spin);
      const double *Foo = b.f(ucc_pair::oo, spin), *Fvo = b.f(ucc_pair::vo, spin),
                   *Fvv = b.f(ucc_pair::vv, spin);
      for (int q = 0; q < o; ++q)
        for (int p = 0; p < o; ++p) F_[so('o', spin, p) * N + so('o', spin, q)] = Foo[p + o * q];
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < nvs; ++a) {
          const int A = so('v', spin, a), I = so('o', spin, i);
          F_[A * N + I] = F_[I * N + A] = Fvo[a + i64(nvs) * i];
        }
      for (int q = 0; q < nvs; ++q)
        for (int p = 0; p < nvs; ++p)
          F_[so('v', spin, p) * N + so('v', spin, q)] = Fvv[p + i64(nvs) * q];
    }
    for (int p = 0; p < N_; ++p)
      for (int q = 0; q < N_; ++q) {
        double x = F_[p * N + q];
        for (int m = 0; m < no_; ++m) x -= v(p, m, q, m);
        H_[p * N + q] = x;
      }
    eref_ = 0.0;
    for (int i = 0; i < no_; ++i) {
      eref_ += H_[i * N + i];
      for (int j = 0; j < no_; ++j) eref_ += 0.5 * v(i, j, i, j);
    }
  }

  // The singles as the matrix tau(a, i) over spin orbitals and the cluster
  // doubles as the antisymmetric T2(a, b, i, j).
  void load_amplitudes(const double* t_data) {
    const ucc_sd_sizes ns = ucc_sd_sizes_of(d_);
    const ucc_sd t = ucc_sd_at(const_cast<double*>(t_data), ns);
    const i64 N = N_;
    for (int spin = 0; spin < 2; ++spin) {
      const int o = dim('o', spin), nvs = dim('v', spin);
      const double* T1 = spin == 0 ? t.a : t.b;
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < nvs; ++a) tau_[so('v', spin, a) * N + so('o', spin, i)] = T1[a + nvs * i];
    }
    auto put = [&](int A, int B, int I, int J, double x) {
      T2_[at4(A, B, I, J)] = x;
      T2_[at4(B, A, I, J)] = -x;
      T2_[at4(A, B, J, I)] = -x;
      T2_[at4(B, A, J, I)] = x;
    };
    // Virtual and occupied positions within their own ranges.
    auto vi = [&](int spin, int a) { return so('v', spin, a) - no_; };
    auto oi = [&](int spin, int i) { return so('o', spin, i); };
    for (int spin = 0; spin < 2; ++spin) {
      const int o = dim('o', spin), nvs = dim('v', spin);
      const double* X = spin == 0 ? t.aa : t.bb;
      for (int j = 0; j < o; ++j)
        for (int i = 0; i < o; ++i)
          for (int bb = 0; bb < nvs; ++bb)
            for (int a = 0; a < nvs; ++a)
              T2_[at4(vi(spin, a), vi(spin, bb), oi(spin, i), oi(spin, j))] =
                  X[a + i64(nvs) * (bb + i64(nvs) * (i + i64(o) * j))];
    }
    for (int j = 0; j < d_.ob; ++j)
      for (int i = 0; i < d_.oa; ++i)
        for (int bb = 0; bb < d_.vb; ++bb)
          for (int a = 0; a < d_.va; ++a)
            put(vi(0, a), vi(1, bb), oi(0, i), oi(1, j),
                t.ab[a + i64(d_.va) * (bb + i64(d_.vb) * (i + i64(d_.oa) * j))]);
  }

  // exp(-T1) H exp(T1): a creation operator of an occupied orbital p picks up
  // -sum_a t(a,p) a+(a), an annihilation operator of a virtual q picks up
  // +sum_i t(q,i) a(i); so h and <pq||rs> get (1 - tau) on their creation
  // and (1 + tau) on their annihilation indices (in place: the new occupied
  // annihilation and virtual creation entries read only entries kept).
  void dress() {
    const i64 N = N_;
    const int no = no_;
    // The array as [outer][N][st] rows of st contiguous doubles in the index
    // being dressed.
    // Long rows go in chunks, so that the N rows of a chunk stay in cache.
    constexpr i64 kChunk = 512;
    auto creation = [&](double* A, i64 st, i64 total) {
      for (i64 base = 0; base < total; base += N * st)
        for (i64 c0 = 0; c0 < st; c0 += kChunk) {
          const i64 len = st - c0 < kChunk ? st - c0 : kChunk;
          for (int x = no; x < N; ++x)
            for (int p = 0; p < no; ++p) {
              const double c = tau_[x * N + p];
              if (c != 0.0) vec_axpy(A + base + x * st + c0, A + base + p * st + c0, len, -c);
            }
        }
    };
    auto annihilation = [&](double* A, i64 st, i64 total) {
      if (st == 1) {
        for (i64 base = 0; base < total; base += N)
          for (int r = no; r < N; ++r) {
            const double c = A[base + r];
            const double* t = tau_ + r * N;
            for (int w = 0; w < no; ++w) A[base + w] += c * t[w];
          }
        return;
      }
      for (i64 base = 0; base < total; base += N * st)
        for (i64 c0 = 0; c0 < st; c0 += kChunk) {
          const i64 len = st - c0 < kChunk ? st - c0 : kChunk;
          for (int w = 0; w < no; ++w)
            for (int r = no; r < N; ++r) {
              const double c = tau_[r * N + w];
              if (c != 0.0) vec_axpy(A + base + w * st + c0, A + base + r * st + c0, len, c);
            }
        }
    };
    const i64 N4 = N * N * N * N, N2 = N * N;
    creation(V_, N * N * N, N4);
    creation(V_, N * N, N4);
    annihilation(V_, N, N4);
    annihilation(V_, 1, N4);
    creation(H_, N, N2);
    annihilation(H_, 1, N2);
    double e = 0.0;
    for (int i = 0; i < no; ++i) {
      e += H_[i * N + i];
      for (int j = 0; j < no; ++j) e += 0.5 * v(i, j, i, j);
    }
    energy_ = e - eref_;
    for (int p = 0; p < N_; ++p)
      for (int q = 0; q < N_; ++q) {
        double x = H_[p * N + q];
        for (int m = 0; m < no; ++m) x += v(p, m, q, m);
        F_[p * N + q] = x;
      }
  }

  // The amplitude-only elements of exp(-T2) H exp(T2) (dressed H).
  void intermediates() {
    const int no = no_, nv = nv_;
    double e2 = 0.0;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b) e2 += 0.25 * v(i, j, no + a, no + b) * T2_[at4(a, b, i, j)];
    energy_ += e2;
    for (int m = 0; m < no; ++m)
      for (int i = 0; i < no; ++i) {
        double x = f(m, i);
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            for (int g = 0; g < nv; ++g)
              x += 0.5 * T2_[at4(e, g, i, n)] * v(m, n, no + e, no + g);
        Fmi_[m * no + i] = x;
      }
    for (int a = 0; a < nv; ++a)
      for (int e = 0; e < nv; ++e) {
        double x = f(no + a, no + e);
        for (int m = 0; m < no; ++m)
          for (int n = 0; n < no; ++n)
            for (int g = 0; g < nv; ++g)
              x -= 0.5 * T2_[at4(a, g, m, n)] * v(m, n, no + e, no + g);
        Fae_[a * nv + e] = x;
      }
    for (int m = 0; m < no; ++m)
      for (int n = 0; n < no; ++n)
        for (int i = 0; i < no; ++i)
          for (int j = 0; j < no; ++j) Wmnij_[((i64(m) * no + n) * no + i) * no + j] = v(m, n, i, j);
    // <mn||eg> as contiguous virtual blocks, and per occupied m the block
    // <ma||eg>, for the products below.
    double* Voovv = scratch_;
    for (int m = 0; m < no; ++m)
      for (int n = 0; n < no; ++n)
        for (int e = 0; e < nv; ++e)
          for (int g = 0; g < nv; ++g)
            Voovv[((i64(m) * no + n) * nv + e) * nv + g] = v(m, n, no + e, no + g);
    const i64 vv = i64(nv) * nv;
    // W(m,n,i,j) = <mn||ij> + 1/2 sum_eg <mn||eg> T2(e,g,i,j).
    mat_mult_blocked(T2_, Voovv, Wmnij_, no * no, int(vv), no * no, 0.5, 1.0, -1, 1, 1);
    // W(m,a,e,j) = <ma||ej> + sum_ng T2(a,g,j,n) <mn||eg>, stored [m][j][a][e]
    // (the matrix products are column-major: a row-major [a][e] block is
    // the transpose of theirs).
    for (int m = 0; m < no; ++m)
      for (int j = 0; j < no; ++j) {
        double* W = Wmaej_ + (i64(m) * no + j) * vv;
        for (int a = 0; a < nv; ++a)
          for (int e = 0; e < nv; ++e) W[a * nv + e] = v(m, no + a, no + e, j);
        for (int n = 0; n < no; ++n)
          mat_mult_blocked(Voovv + (i64(m) * no + n) * vv, T2_ + at4(0, 0, j, n), W, nv, nv, nv,
                           1.0, 1.0, -1, 1, 1);
      }
    for (int m = 0; m < no; ++m)
      for (int a = 0; a < nv; ++a)
        for (int i = 0; i < no; ++i)
          for (int j = 0; j < no; ++j) {
            double x = v(m, no + a, i, j);
            for (int e = 0; e < nv; ++e) x -= f(m, no + e) * T2_[at4(a, e, i, j)];
            Wmaij_[((i64(m) * nv + a) * no + i) * no + j] = x;
          }
    // + P(ij) sum_ne <mn||ie> T2(a,e,j,n): Y(j; m,i; a) = sum_(n,e)
    // <mn||ie> T2(a,e,j,n) as one product per j, over (n,e) contiguous.
    const i64 onv = i64(no) * nv;
    double* Vx = Voovv + i64(no) * no * vv;  // [m][i][n][e]
    double* Tp = Vx + i64(no) * no * onv;    // [j][a][n][e]
    double* Y = Tp + i64(no) * nv * onv;     // [j][m][i][a]
    for (int m = 0; m < no; ++m)
      for (int i = 0; i < no; ++i)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            Vx[((i64(m) * no + i) * no + n) * nv + e] = v(m, n, i, no + e);
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int n = 0; n < no; ++n)
          for (int e = 0; e < nv; ++e)
            Tp[((i64(j) * nv + a) * no + n) * nv + e] = T2_[at4(a, e, j, n)];
    for (int j = 0; j < no; ++j)
      mat_mult_blocked(Tp + i64(j) * nv * onv, Vx, Y + i64(j) * no * onv, nv, int(onv), no * no,
                       1.0, 0.0, -1, 1, 1);
    for (int m = 0; m < no; ++m)
      for (int a = 0; a < nv; ++a)
        for (int i = 0; i < no; ++i)
          for (int j = 0; j < no; ++j)
            Wmaij_[((i64(m) * nv + a) * no + i) * no + j] +=
                Y[((i64(j) * no + m) * no + i) * nv + a] - Y[((i64(i) * no + m) * no + j) * nv + a];
    // + 1/2 sum_eg <ma||eg> T2(e,g,i,j): per m a product over the pair (e,g).
    double* Vovvv = Y + i64(no) * no * onv;
    for (int m = 0; m < no; ++m) {
      for (int a = 0; a < nv; ++a)
        for (int e = 0; e < nv; ++e)
          for (int g = 0; g < nv; ++g)
            Vovvv[(i64(a) * nv + e) * nv + g] = v(m, no + a, no + e, no + g);
      mat_mult_blocked(T2_, Vovvv, Wmaij_ + i64(m) * nv * no * no, no * no, int(vv), nv, 0.5, 1.0,
                       -1, 1, 1);
    }
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i) {
        double x = f(no + a, i);
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) x += f(m, no + e) * T2_[at4(a, e, i, m)];
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e)
            for (int g = 0; g < nv; ++g)
              x += 0.5 * v(no + a, m, no + e, no + g) * T2_[at4(e, g, i, m)];
        for (int m = 0; m < no; ++m)
          for (int n = 0; n < no; ++n)
            for (int e = 0; e < nv; ++e)
              x -= 0.5 * v(n, m, no + e, i) * T2_[at4(a, e, m, n)];
        Z1_[a * no + i] = x;
      }
  }

  // Kernel layout -> r1(i) and r2(a, i, j) = the amplitude of
  // a+(a) a(j) a(i) |ref> (antisymmetric in i, j); and back.
  void unpack(const double* y, double* r1, double* r2) const {
    const ucc_ip_sizes n = ucc_ip_sizes_of(d_);
    const Ip x = ip_at_ccsdsdi(const_cast<double*>(y), n);
    const int oa = d_.oa, ob = d_.ob, va = d_.va, vb = d_.vb;
    for (int i = 0; i < oa; ++i) r1[i] = x.a[i];
    for (int i = 0; i < ob; ++i) r1[oa + i] = x.b[i];
    vec_fill(r2, i64(nv_) * no_ * no_, 0.0);
    for (int j = 0; j < oa; ++j)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < va; ++a) r2[at3(a, j, i)] = x.aa[a + i64(va) * (i + i64(oa) * j)];
    for (int j = 0; j < ob; ++j)
      for (int i = 0; i < ob; ++i)
        for (int a = 0; a < vb; ++a)
          r2[at3(va + a, oa + j, oa + i)] = x.bb[a + i64(vb) * (i + i64(ob) * j)];
    for (int j = 0; j < ob; ++j)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < va; ++a) {
          const double e = x.ab[a + i64(va) * (i + i64(oa) * j)];
          r2[at3(a, oa + j, i)] = e;
          r2[at3(a, i, oa + j)] = -e;
        }
    for (int j = 0; j < oa; ++j)
      for (int i = 0; i < ob; ++i)
        for (int a = 0; a < vb; ++a) {
          const double e = x.ba[a + i64(vb) * (i + i64(ob) * j)];
          r2[at3(va + a, j, oa + i)] = e;
          r2[at3(va + a, oa + i, j)] = -e;
        }
  }
  void pack(const double* s1, const double* s2, double* z) const {
    const ucc_ip_sizes n = ucc_ip_sizes_of(d_);
    const Ip x = ip_at_ccsdsdi(z, n);
    const int oa = d_.oa, ob = d_.ob, va = d_.va, vb = d_.vb;
    for (int i = 0; i < oa; ++i) x.a[i] = s1[i];
    for (int i = 0; i < ob; ++i) x.b[i] = s1[oa + i];
    for (int j = 0; j < oa; ++j)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < va; ++a) x.aa[a + i64(va) * (i + i64(oa) * j)] = s2[at3(a, j, i)];
    for (int j = 0; j < ob; ++j)
      for (int i = 0; i < ob; ++i)
        for (int a = 0; a < vb; ++a)
          x.bb[a + i64(vb) * (i + i64(ob) * j)] = s2[at3(va + a, oa + j, oa + i)];
    for (int j = 0; j < ob; ++j)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < va; ++a) x.ab[a + i64(va) * (i + i64(oa) * j)] = s2[at3(a, oa + j, i)];
    for (int j = 0; j < oa; ++j)
      for (int i = 0; i < ob; ++i)
        for (int a = 0; a < vb; ++a)
          x.ba[a + i64(vb) * (i + i64(ob) * j)] = s2[at3(va + a, j, oa + i)];
  }

  ucc_dims d_;
  int no_, nv_, N_;
  MemDoubles mem_;
  double *V_ = nullptr, *F_ = nullptr, *H_ = nullptr, *tau_ = nullptr, *T2_ = nullptr,
         *Wmaej_ = nullptr, *scratch_ = nullptr, *Wmnij_ = nullptr, *Wmaij_ = nullptr, *Fmi_ = nullptr,
         *Fae_ = nullptr, *Z1_ = nullptr, *r2_ = nullptr, *s2_ = nullptr,
         *chi_ = nullptr, *r1_ = nullptr, *s1_ = nullptr;
  double eref_ = 0.0, energy_ = 0.0;
};

} // namespace

void ucc_ip_sigma(const ucc_blocks& b, const double* t, const double* y, double* z) {
  const IpMap map(b, t);
  map.apply(y, z);
}

double ucc_ip_ground_energy(const ucc_blocks& b, const double* t) {
  const IpMap map(b, t);
  return map.energy();
}

std::int64_t ucc_ccsdsdi_work_doubles(const ucc_dims& d) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  const ucc_sd_sizes ns = ucc_sd_sizes_of(d);
  const i64 L = n.total(), h = n.holes();
  const i64 states = IpMap::size_of(d) + 3 * L + h * (h + 1) / 2 + h * h + h + 2 * i64(kStateHistoryCcsdsdi) * L +
                     ns.doubles() + L + 64;
  const i64 ground = ucc_ccsd_work_doubles(d) - ucc_blocks_doubles(d);
  return ucc_blocks_doubles(d) + ns.total() + (states > ground ? states : ground);
}

ucc_ccsdsdi_result ucc_ccsdsdi_solve(const ucc_blocks& b, const double* t, int N) {
  const ucc_dims& d = b.d;
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  const i64 L = n.total(), h = n.holes();
  if (N - 1 > h) {
    std::printf("\n U_CCSDSDI: %d ionised states asked for, but there are only %lld occupied"
                " spin orbitals; lower the number of states of `$control state=`\n",
                N - 1, static_cast<long long>(h));
    run_abort();
  }
  std::printf("\n CCSDSD(I):\n");
  std::fflush(stdout);
  // Start vectors: the eigenvectors of minus the occupied Fock blocks.
  MemDoubles koop(h * (h + 1) / 2 + h * h + h);
  double* H = koop.data();
  double* V = H + h * (h + 1) / 2;
  double* e = V + h * h;
  ucc_ip_1h_matrix_packed(H, b.f(P::oo, 0), b.f(P::oo, 1), d.oa, d.ob);
  eig_jacobi(H, V, e, int(h), 0);
  const int states = N - 1;
  if (states > 0) {
    std::printf(" E1:\n");
    out_print_matrix(e, 1, states, 0);
    std::printf(" T1:\n");
    out_print_matrix(V, int(h), states, 0);
    std::fflush(stdout);
  }
  const IpMap map(b, t);
  MemDoubles work(3 * L);
  const Ip X = ip_at_ccsdsdi(work.data(), n), Y = ip_at_ccsdsdi(work.data() + L, n), Z = ip_at_ccsdsdi(work.data() + 2 * L, n);
  ucc_state_history history(L, kStateHistoryCcsdsdi, ip_metric(n), "w:");
  ucc_ccsdsdi_result out;
  out.energy.assign(std::size_t(states), 0.0);
  out.vectors.assign(std::size_t(states) * std::size_t(L), 0.0);
  for (int k = 1; k <= states; ++k) {
    std::printf(" State %2d:\n", k);
    vec_fill(X.a, L, 0.0);
    vec_copy(X.a, V + i64(k - 1) * h, h);
    char what[48];
    std::snprintf(what, sizeof what, "CCSDSD(I) state %d", k);
    const double E = ucc_iterate_state(
        history, X, Y, Z, L, kStateCyclesCcsdsdi, kStateThresholdCcsdsdi, what,
        [&](const Ip& y, const Ip& z) {
          vec_copy(y.a, X.a, L);
          map.apply(y.a, z.a);
        },
        [&](const Ip& u, const Ip& v) { return dot_ccsdsdi(u, v, n); },
        [&](const Ip& x, const Ip& z) { ip_step(b, x, z); });
    out.energy[std::size_t(k - 1)] = E;
    vec_copy(out.vectors.data() + i64(k - 1) * L, X.a, L);
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E,
                std::sqrt(dot_1h(X, X, n)), std::sqrt(dot_2h1p(X, X, n)));
    std::fflush(stdout);
  }
  return out;
}

double ucc_ccsdsdi(const ucc_dims& d, int N) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  if (N - 1 > n.holes()) {
    std::printf("\n U_CCSDSDI: %d ionised states asked for, but there are only %lld occupied"
                " spin orbitals; lower the number of states of `$control state=`\n",
                N - 1, static_cast<long long>(n.holes()));
    run_abort();
  }
  const ucc_record_set& r = ucc_records();
  const ucc_sd_sizes ns = ucc_sd_sizes_of(d);
  const ucc_loaded_blocks blocks(d);
  double energy = 0.0;
  {
    MemDoubles t(ns.total());
    const ucc_iteration it{};
    const ucc_solution s = ucc_ccsd_solve(blocks.blocks(), t.data(), it);
    if (!s.converged) ucc_stop_not_converged("CCSD", s.cycles, s.g, it.threshold);
    ucc_ccsd_closing_checks(blocks.blocks(), t.data());
    energy = s.energy;
    // The solver's doubles are the coefficients of exp(T): take the pair
    // products of the singles out for the cluster doubles.
    const ucc_sd x = ucc_sd_at(t.data(), ns);
    ucc_t2_add_t1_outer(x.aa, x.bb, x.ab, x.a, x.b, x.a, -0.5, x.b, d.oa, d.ob, d.va, d.vb);
    rec_alloc(r.T1[0], 8 * ns.a);
    rec_alloc(r.T1[1], 8 * ns.b);
    rec_write_as(r.T1[0], x.a, ns.a);
    rec_write_as(r.T1[1], x.b, ns.b);
    rec_write_as(r.T2[0], x.aa, ns.aa);
    rec_write_as(r.T2[1], x.bb, ns.bb);
    rec_write_as(r.T2[2], x.ab, ns.ab);
  }
  {
    // The ionised states read the amplitudes as the records hold them.
    MemDoubles t(ns.total());
    const ucc_sd x = ucc_sd_at(t.data(), ns);
    rec_read_as(r.T1[0], x.a, ns.a);
    rec_read_as(r.T1[1], x.b, ns.b);
    rec_read_as(r.T2[0], x.aa, ns.aa);
    rec_read_as(r.T2[1], x.bb, ns.bb);
    rec_read_as(r.T2[2], x.ab, ns.ab);
    ucc_ccsdsdi_solve(blocks.blocks(), t.data(), N);
  }
  rec_free(r.T1[1]);
  rec_free(r.T1[0]);
  return energy;
}

} // namespace talvero
