#include "correlation/unrestricted/ucc_ccsdsdi.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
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

constexpr int kStateCycles = 64;
constexpr double kStateThreshold = 1e-6;
constexpr int kStateHistory = 8;

struct Ip {
  double *a, *b, *aa, *bb, *ab, *ba;
};
Ip ip_at(double* p, const ucc_ip_sizes& n) {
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
double dot(const Ip& x, const Ip& y, const ucc_ip_sizes& n) {
  return dot_1h(x, y, n) + dot_2h1p(x, y, n);
}

// The ionised-state configuration-interaction product s += (H - Eref) x
// over the 1h and 2h1p blocks.
void ci_sigma(const ucc_blocks& b, const Ip& s, const Ip& x) {
  const ucc_dims& d = b.d;
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvoa = b.f(P::vo, 0),
               *Fvob = b.f(P::vo, 1), *Fvva = b.f(P::vv, 0), *Fvvb = b.f(P::vv, 1);
  const double* vooo[4] = {b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                           b.r(C::vooo, S::ba)};
  ucc_ip_1h_residual_fock(s.a, s.b, x.a, x.b, Fooa, Foob, d.oa, d.ob);
  ucc_ip_1h_residual_from_2h1p(s.a, s.b, x.aa, x.bb, x.ab, x.ba, Fvoa, Fvob, vooo[0], vooo[1],
                               vooo[2], vooo[3], d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual_from_1h(s.aa, s.bb, s.ab, s.ba, x.a, x.b, Fvoa, Fvob, vooo[0], vooo[1],
                               vooo[2], vooo[3], d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual(s.aa, s.bb, s.ab, s.ba, x.aa, x.bb, x.ab, x.ba, Fooa, Foob, Fvva, Fvvb,
                       b.r(C::oooo, S::aa), b.r(C::oooo, S::bb), b.r(C::oooo, S::ab),
                       b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vovo, S::ab),
                       b.r(C::vovo, S::ba), b.r(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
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

// Trial vectors and residuals of one state, K slots each.
class History {
public:
  History(const ucc_ip_sizes& n, int K)
      : n_(n), L_(n.total()), K_(K), store_(2 * i64(K) * n.total() + K * (K + 1) / 2 + K) {}
  void clear() { m_ = p_ = 0; }
  void extrapolate(double* x, double* z) {
    double* xs = store_.data();
    double* zs = xs + i64(K_) * L_;
    double* M = zs + i64(K_) * L_;
    double* c = M + K_ * (K_ + 1) / 2;
    vec_copy(xs + i64(p_) * L_, x, L_);
    vec_copy(zs + i64(p_) * L_, z, L_);
    if (m_ < K_) ++m_;
    p_ = (p_ + 1) % K_;
    for (int i = 0; i < m_; ++i)
      for (int j = 0; j <= i; ++j)
        M[i * (i + 1) / 2 + j] = dot(ip_at(zs + i * L_, n_), ip_at(zs + j * L_, n_), n_);
    diis_coefficients(M, c, m_);
    std::printf("w:");
    out_print_matrix(c, 1, m_, 0);
    std::fflush(stdout);
    vec_fill(x, L_, 0.0);
    vec_fill(z, L_, 0.0);
    for (int i = 0; i < m_; ++i) {
      vec_axpy(x, xs + i * L_, L_, c[i]);
      vec_axpy(z, zs + i * L_, L_, c[i]);
    }
  }

private:
  ucc_ip_sizes n_;
  i64 L_;
  int K_, m_ = 0, p_ = 0;
  MemDoubles store_;
};

} // namespace

ucc_ip_sizes ucc_ip_sizes_of(const ucc_dims& d) {
  return {d.oa,
          d.ob,
          i64(d.va) * d.oa * d.oa,
          i64(d.vb) * d.ob * d.ob,
          i64(d.va) * d.oa * d.ob,
          i64(d.vb) * d.ob * d.oa};
}

void ucc_ip_sigma(const ucc_blocks& b, const double* t_data, const double* y_data,
                  double* z_data) {
  const ucc_dims& d = b.d;
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  const ucc_sd_sizes ns = ucc_sd_sizes_of(d);
  const ucc_sd t = ucc_sd_at(const_cast<double*>(t_data), ns);
  const Ip y = ip_at(const_cast<double*>(y_data), n);
  const Ip z = ip_at(z_data, n);
  vec_fill(z_data, n.total(), 0.0);
  ci_sigma(b, z, y);
  const double *Fvoa = b.f(P::vo, 0), *Fvob = b.f(P::vo, 1);
  const double* vooo[4] = {b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                           b.r(C::vooo, S::ba)};
  const double* vvvo[4] = {b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                           b.r(C::vvvo, S::ba)};
  const double *Raa = b.r(C::vvoo, S::aa), *Rbb = b.r(C::vvoo, S::bb),
               *Rab = b.r(C::vvoo, S::ab);
  // U = T2 - 2 (antisymmetrised singles products), then the products with
  // the ground-state amplitudes.
  MemDoubles u_mem(ns.doubles() + n.aa + n.bb + n.ab + n.ba);
  double* Uaa = u_mem.data();
  double* Ubb = Uaa + ns.aa;
  double* Uab = Ubb + ns.bb;
  // W: a 2h1p part behind the doubles (its 1h arrays are not used).
  Ip w{nullptr, nullptr, u_mem.data() + ns.doubles(), nullptr, nullptr, nullptr};
  w.bb = w.aa + n.aa;
  w.ab = w.bb + n.bb;
  w.ba = w.ab + n.ab;
  vec_copy(Uaa, t.aa, ns.doubles());
  ucc_t2_add_t1_outer(Uaa, Ubb, Uab, t.a, t.b, t.a, -1.0, t.b, oa, ob, va, vb);
  ucc_ip_1h_residual_t1_2h1p(z.a, z.b, t.a, t.b, y.aa, y.bb, 1.0, y.ab, y.ba, Raa, Rbb, Rab, oa,
                             ob, va, vb);
  ucc_ip_1h_residual_t2(z.a, z.b, Uaa, Ubb, Uab, y.a, 1.0, y.b, Raa, Rbb, Rab, oa, ob, va, vb);
  ucc_ip_2h1p_residual_t1(z.aa, z.bb, z.ab, z.ba, t.a, t.b, 1.0, y.aa, y.bb, y.ab, y.ba, Fvoa,
                          Fvob, vooo[0], vooo[1], vooo[2], vooo[3], vvvo[0], vvvo[1], vvvo[2],
                          vvvo[3], oa, ob, va, vb);
  ucc_ip_2h1p_residual_t2_1h(z.aa, z.bb, z.ab, z.ba, Uaa, Ubb, 1.0, Uab, y.a, y.b, Fvoa, Fvob,
                             vooo[0], vooo[1], vooo[2], vooo[3], vvvo[0], vvvo[1], vvvo[2],
                             vvvo[3], oa, ob, va, vb);
  ucc_ip_2h1p_residual_t2(z.aa, z.bb, z.ab, z.ba, t.aa, t.bb, 1.0, t.ab, y.aa, y.bb, y.ab, y.ba,
                          Raa, Rbb, Rab, oa, ob, va, vb);
  // The terms of higher order in the singles: U = 2 (singles products),
  // W = the pair products of the singles with the 1h part.
  vec_fill(u_mem.data(), ns.doubles() + n.aa + n.bb + n.ab + n.ba, 0.0);
  ucc_t2_add_t1_outer(Uaa, Ubb, Uab, t.a, t.b, t.a, 1.0, t.b, oa, ob, va, vb);
  ucc_ip_t1_1h_product(w.aa, w.bb, w.ab, w.ba, t.a, t.b, 1.0, y.a, y.b, oa, ob, va, vb);
  ucc_ip_2h1p_residual_t2(z.aa, z.bb, z.ab, z.ba, Uaa, Ubb, -1.0 / 3.0, Uab, w.aa, w.bb, w.ab,
                          w.ba, Raa, Rbb, Rab, oa, ob, va, vb);
}

std::int64_t ucc_ccsdsdi_work_doubles(const ucc_dims& d) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  const ucc_sd_sizes ns = ucc_sd_sizes_of(d);
  const i64 L = n.total(), h = n.holes();
  const i64 states = 3 * L + h * (h + 1) / 2 + h * h + h + 2 * i64(kStateHistory) * L +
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
  MemDoubles work(3 * L);
  const Ip X = ip_at(work.data(), n), Y = ip_at(work.data() + L, n), Z = ip_at(work.data() + 2 * L, n);
  History history(n, kStateHistory);
  ucc_ccsdsdi_result out;
  out.energy.assign(std::size_t(states), 0.0);
  out.vectors.assign(std::size_t(states) * std::size_t(L), 0.0);
  for (int k = 1; k <= states; ++k) {
    std::printf(" State %2d:\n", k);
    vec_fill(X.a, L, 0.0);
    vec_copy(X.a, V + i64(k - 1) * h, h);
    history.clear();
    double E = 0.0, g = 0.0;
    bool converged = false;
    for (int cycle = 0; cycle < kStateCycles; ++cycle) {
      vec_copy(Y.a, X.a, L);
      ucc_ip_sigma(b, t, Y.a, Z.a);
      E = dot(Y, Z, n) / dot(Y, Y, n);
      vec_axpy(Z.a, Y.a, L, -E);
      g = std::sqrt(dot(Z, Z, n));
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", cycle, E, g);
      std::fflush(stdout);
      if (g <= kStateThreshold) {
        converged = true;
        break;
      }
      history.extrapolate(X.a, Z.a);
      ip_step(b, X, Z);
      // Normalised, so that the residual norm measures the state and a
      // vector shrinking towards zero cannot pass for a converged one.
      vec_scale(X.a, L, 1.0 / std::sqrt(dot(X, X, n)));
    }
    if (!converged) {
      char what[48];
      std::snprintf(what, sizeof what, "CCSDSD(I) state %d", k);
      ucc_stop_not_converged(what, kStateCycles, g, kStateThreshold);
    }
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
