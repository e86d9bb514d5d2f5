// Z-vector solver over the stored two-electron integrals.
#include "correlation/mp2/zvector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// The data of one spin on the master.
struct SpinZvector {
  // Orbitals are ordered occupied first: columns 0 .. o-1 of C are occupied, o .. N-1 virtual. The
  // counts and the two record names are set on every process, the vectors below on the master
  // only.
  int o = 0, v = 0;       // occupied (core included) and virtual orbitals
  // Full matrices are stored by columns, element (p, q) at p + N q. D starts as the MO correction,
  // then gains the core block, the solution and finally the unit occupied diagonal.
  Vec C, e, D, W, Y, L;   // N x N except e (N) and the packed D, W
  record_name<double> dens{};
  record_name<double> G{};
};

// The pair p >= q sits at p(p+1)/2 + q, so (2, 1) is element 4; both halves of F receive it.
void unpack_zvector(const double* P, double* F, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) F[p + i64(N) * q] = F[q + i64(N) * p] = P[i64(p) * (p + 1) / 2 + q];
}

// Only elements with p >= q are read, so F has to be symmetric for the packed form to stand for
// all of it.
void pack_zvector(const double* F, double* P, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) P[i64(p) * (p + 1) / 2 + q] = F[p + i64(N) * q];
}

// The index order does not matter: (1, 3) is swapped to (3, 1) and found at 3*4/2 + 1 = 7. Callers
// also write through the returned reference.
double& at_zvector(Vec& P, int p, int q) {
  if (p < q) std::swap(p, q);
  return P[i64(p) * (p + 1) / 2 + q];
}

// Master: packed C M C^T of the full N x N matrix M.
Vec ao_of_zvector(const SpinZvector& s, const double* M, int N) {
  Vec T(i64(N) * N), R(i64(N) * N), P(i64(N) * (N + 1) / 2);
  mat_mult_blocked(s.C.data(), M, T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), s.C.data(), R.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
  pack_zvector(R.data(), P.data(), N);
  return P;
}

// Master: the v x o block C_v^T G C_o of a packed AO matrix G.
Vec vo_block(const SpinZvector& s, const double* Gp, int N) {
  Vec G(i64(N) * N), T(i64(N) * s.o), out(i64(s.v) * s.o);
  unpack_zvector(Gp, G.data(), N);
  // Taking the occupied columns first keeps the intermediate at N x o. The virtual columns start
  // at offset o N, and the result holds (a, i) at a + v i, the order of the solution vector.
  mat_mult_blocked(G.data(), s.C.data(), T.data(), N, N, s.o, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(s.C.data() + i64(s.o) * N, T.data(), out.data(), s.v, N, s.o, 1.0, 0.0, -1,
                   1, 1);
  return out;
}

// Collective: G of the packed AO densities of the spins (master), read back
// on the master.
void build_g(std::vector<SpinZvector>& sp, const std::vector<Vec>& dens, std::vector<Vec>& G,
             const mcscf_zvector_args& a, bool closed) {
  const int N = a.N;
  const i64 np = i64(N) * (N + 1) / 2;
  // Only the master has densities to write; the other processes arrive with empty vectors but
  // still have to enter the integral call below.
  if (run_state.master)
    for (size_t k = 0; k < sp.size(); ++k) rec_write(sp[k].dens, 0, dens[k].data(), 8 * np);
  if (closed)
    int2e_stored_jk(nullptr, sp[0].G, sp[0].dens, a.integrals, N);
  else
    int2e_stored_jk_uhf(no_record, sp[0].G, sp[1].G, sp[0].dens, sp[1].dens, a.integrals, N);
  if (run_state.master) {
    G.resize(sp.size());
    for (size_t k = 0; k < sp.size(); ++k) {
      G[k].assign(np, 0.0);
      rec_read(sp[k].G, 0, G[k].data(), 8 * np);
    }
  }
}

// Master: the symmetric AO trial density C_v u C_o^T + C_o u^T C_v^T.
Vec trial_density(const SpinZvector& s, const double* u, int N) {
  Vec T(i64(N) * s.o), F(i64(N) * N), P(i64(N) * (N + 1) / 2);
  mat_mult_blocked(s.C.data() + i64(s.o) * N, u, T.data(), N, s.v, s.o, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), s.C.data(), F.data(), N, s.o, N, 1.0, 0.0, 1, -1, 1);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      P[i64(p) * (p + 1) / 2 + q] = F[p + i64(N) * q] + F[q + i64(N) * p];
  return P;
}

} // namespace

void mcscf_zvector_solve(const mcscf_zvector_args& a) {
  const int N = a.N, nc = a.nc;
  const bool closed = a.closed != 0;
  const bool master = run_state.master != 0;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  std::vector<SpinZvector> sp(closed ? 1 : 2);
  const record_name<double> names[2][6] = {{a.Ca, a.ea, a.Da, a.Ya, rec::zv_Da, rec::zv_Fa},
                             {a.Cb, a.eb, a.Db, a.Yb, rec::zv_Db, rec::zv_Fb}};
  const int occ[2] = {nc + a.na, nc + a.nb};
  // One vector covers all spins: the alpha v x o block first, then the beta block, each addressed
  // from its own offset.
  i64 nz = 0;
  for (size_t k = 0; k < sp.size(); ++k) {
    SpinZvector& s = sp[k];
    s.o = occ[k];
    s.v = N - s.o;
    s.dens = names[k][4];
    s.G = names[k][5];
    nz += i64(s.o) * s.v;
    if (!master) continue;
    s.C.assign(n2, 0.0);
    s.e.assign(N, 0.0);
    s.D.assign(np, 0.0);
    s.Y.assign(n2, 0.0);
    rec_read(names[k][0], 0, s.C.data(), 8 * n2);
    rec_read(names[k][1], 0, s.e.data(), 8 * i64(N));
    rec_read(names[k][2], 0, s.D.data(), 8 * np);
    rec_read(names[k][3], 0, s.Y.data(), 8 * n2);
  }

  // Set-up: W, the right-hand side and the frozen-core block.
  Vec b(master ? nz : 0), x, r, u, Au, z;
  std::vector<Vec> dens(sp.size()), G;
  if (master) {
    i64 off = 0;
    for (SpinZvector& s : sp) {
      s.L.assign(n2, 0.0);
      // L = Y^T C, that is L(p, q) = sum over mu of Y(mu, p) C(mu, q). It is not symmetric in
      // general, and its antisymmetric virtual-occupied part drives the equations.
      mat_mult_blocked(s.Y.data(), s.C.data(), s.L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
      auto L = [&](int p, int q) { return s.L[p + i64(N) * q]; };
      s.W.assign(np, 0.0);
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) at_zvector(s.W, p, q) = -0.25 * (L(p, q) + L(q, p));
      for (int i = 0; i < s.o; ++i)
        for (int aa = 0; aa < s.v; ++aa) {
          const int pa = s.o + aa;
          // This replaces the symmetrised value set by the loop above, so it has to come after it.
          at_zvector(s.W, pa, i) = -0.5 * L(pa, i);
          b[off + aa + i64(s.v) * i] = 0.5 * (L(pa, i) - L(i, pa));
        }
      // The core elements follow from a division by the energy gap, without iteration. They must
      // be in D before the density below is formed, so that their two-electron response enters the
      // right-hand side. With nc = 0 the loop is empty.
      for (int k = nc; k < s.o; ++k)
        for (int c = 0; c < nc; ++c)
          at_zvector(s.D, k, c) = (L(k, c) + L(c, k)) / (2.0 * (s.e[k] - s.e[c]));
      off += i64(s.v) * s.o;
    }
    for (size_t k = 0; k < sp.size(); ++k) {
      Vec F(n2);
      unpack_zvector(sp[k].D.data(), F.data(), N);
      dens[k] = ao_of_zvector(sp[k], F.data(), N);
    }
  }
  build_g(sp, dens, G, a, closed);
  if (master) {
    i64 off = 0;
    for (size_t k = 0; k < sp.size(); ++k) {
      const Vec g = vo_block(sp[k], G[k].data(), N);
      for (size_t m = 0; m < g.size(); ++m) b[off + m] -= g[m];
      off += g.size();
    }
    // The start is x = 0, so the first residual is the right-hand side itself.
    r = b;
    x.assign(nz, 0.0);
    u.assign(nz, 0.0);
    Au.assign(nz, 0.0);
    z.assign(nz, 0.0);
  }

  // Preconditioned conjugate gradients.
  auto denominator = [&](i64 m) {
    // Finds the spin block of element m, then splits the rest into virtual k % v and occupied k /
    // v. With v = 3, k = 7 gives virtual 1 and occupied 2, hence e[o + 1] - e[2].
    i64 off = 0;
    for (const SpinZvector& s : sp) {
      const i64 size = i64(s.v) * s.o;
      if (m < off + size) {
        const i64 k = m - off;
        return s.e[s.o + k % s.v] - s.e[k / s.v];
      }
      off += size;
    }
    return 1.0;
  };
  // A right-hand side already within the threshold (none at all without
  // correlated orbitals) leaves x = 0: the first step would divide 0 by 0.
  int done = 0;
  if (master) {
    double g0 = 0.0;
    for (i64 m = 0; m < nz; ++m) g0 = std::max(g0, std::fabs(r[m]));
    done = g0 <= a.threshold ? 1 : 0;
  }
  // Every process needs the master's decision, because the loop contains collective calls that all
  // must enter equally often.
  message(&done, 1, MSG_INT, 0, 'b');
  double uAu_old = 0.0;
  for (int it = 0; it < 32 && !done; ++it) {
    if (master) {
      for (i64 m = 0; m < nz; ++m) z[m] = r[m] / denominator(m);
      if (it == 0) {
        u = z;
      } else {
        // Au still holds the product with the previous direction here. Subtracting beta times the
        // old u makes the new direction conjugate to it, u_new . A u_old = 0.
        const double beta = vec_dot(z.data(), Au.data(), nz) / uAu_old;
        for (i64 m = 0; m < nz; ++m) u[m] = z[m] - beta * u[m];
      }
      i64 off = 0;
      for (size_t k = 0; k < sp.size(); ++k) {
        dens[k] = trial_density(sp[k], u.data() + off, N);
        off += i64(sp[k].v) * sp[k].o;
      }
    }
    build_g(sp, dens, G, a, closed);
    int converged = 0;
    if (master) {
      i64 off = 0;
      for (size_t k = 0; k < sp.size(); ++k) {
        const Vec g = vo_block(sp[k], G[k].data(), N);
        // The Hessian product is the orbital-energy difference times u plus the two-electron block
        // of the trial density.
        for (size_t m = 0; m < g.size(); ++m)
          Au[off + m] = denominator(off + m) * u[off + m] + g[m];
        off += g.size();
      }
      const double uAu = vec_dot(u.data(), Au.data(), nz);
      const double alpha = vec_dot(u.data(), r.data(), nz) / uAu;
      uAu_old = uAu;
      double g = 0.0;
      for (i64 m = 0; m < nz; ++m) {
        // The residual is updated along with x rather than recomputed from b, so one integral pass
        // per iteration is enough.
        r[m] -= alpha * Au[m];
        x[m] += alpha * u[m];
        g = std::max(g, std::fabs(r[m]));
      }
      std::printf(" iter %2d: g = %12.10lf\n", it, g);
      std::fflush(stdout);
      converged = g <= a.threshold ? 1 : 0;
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) done = 1;
  }
  // An unconverged response would give a relaxed density, and so a
  // gradient, that is silently wrong.
  if (!done)
    run_stop_not_converged("orbital response (Z-vector) equations", 32, "iterations",
                           "a fixed limit of the Z-vector solver");

  // Assembly: x into the correction, the response of the relaxed
  // correction, the energy-weighted density and the AO results.
  if (master) {
    i64 off = 0;
    for (size_t k = 0; k < sp.size(); ++k) {
      SpinZvector& s = sp[k];
      // The solution is assigned, not added, to the virtual-occupied block of D. The reference
      // density is still absent, so the next build gives the response of the correction alone.
      for (int i = 0; i < s.o; ++i)
        for (int aa = 0; aa < s.v; ++aa) at_zvector(s.D, s.o + aa, i) = x[off + aa + i64(s.v) * i];
      off += i64(s.v) * s.o;
      Vec F(n2);
      unpack_zvector(s.D.data(), F.data(), N);
      dens[k] = ao_of_zvector(s, F.data(), N);
    }
  }
  build_g(sp, dens, G, a, closed);
  if (!master) return;
  const char* wnames[2] = {a.Wa, a.Wb};
  const char* dnames[2] = {a.Da, a.Db};
  const char* d0names[2] = {a.D0a, a.D0b};
  Vec Dtot(np, 0.0), Wtot(np, 0.0);
  for (size_t k = 0; k < sp.size(); ++k) {
    SpinZvector& s = sp[k];
    // W goes out in the MO basis before the response and energy terms below are subtracted from
    // it; moving this write down would change the record's content.
    rec_write(wnames[k], 0, s.W.data(), 8 * np);
    // W_oo -= C_o^T G C_o.
    Vec Gf(n2), T(i64(N) * s.o), O(i64(s.o) * s.o);
    unpack_zvector(G[k].data(), Gf.data(), N);
    mat_mult_blocked(Gf.data(), s.C.data(), T.data(), N, N, s.o, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(s.C.data(), T.data(), O.data(), s.o, N, s.o, 1.0, 0.0, -1, 1, 1);
    for (int i = 0; i < s.o; ++i)
      for (int j = 0; j <= i; ++j) at_zvector(s.W, i, j) -= O[i + i64(s.o) * j];
    // Adds the reference occupation once the response has been built. From here D is reference
    // plus correction, and an uncorrected occupied orbital contributes -e_i to W(i, i).
    for (int i = 0; i < s.o; ++i) at_zvector(s.D, i, i) += 1.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        const bool po = p < s.o, qo = q < s.o;
        // Pairs within one space take the mean of both energies. As p >= q, a mixed pair has p
        // virtual and q occupied and takes the occupied energy only.
        if (po == qo)
          at_zvector(s.W, p, q) -= 0.5 * (s.e[p] + s.e[q]) * at_zvector(s.D, p, q);
        else
          at_zvector(s.W, p, q) -= s.e[q] * at_zvector(s.D, p, q); // p virtual, q occupied
      }
    Vec F(n2);
    unpack_zvector(s.D.data(), F.data(), N);
    const Vec Dao = ao_of_zvector(s, F.data(), N);
    unpack_zvector(s.W.data(), F.data(), N);
    const Vec Wao = ao_of_zvector(s, F.data(), N);
    // The record that supplied the MO correction now receives the AO density; the input was read
    // during set-up and is no longer needed.
    rec_write(dnames[k], 0, Dao.data(), 8 * np);
    // In closed-shell mode the single spin set stands for both spins, so the totals count it
    // twice, while the per-spin records stay unscaled.
    const double f = closed ? 2.0 : 1.0;
    for (i64 m = 0; m < np; ++m) {
      Dtot[m] += f * Dao[m];
      Wtot[m] += f * Wao[m];
    }
    Vec D0(np);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        double sum = 0.0;
        for (int i = 0; i < s.o; ++i) sum += s.C[p + i64(N) * i] * s.C[q + i64(N) * i];
        D0[i64(p) * (p + 1) / 2 + q] = sum;
      }
    rec_write(d0names[k], 0, D0.data(), 8 * np);
  }
  rec_write(a.D, 0, Dtot.data(), 8 * np);
  rec_write(a.W, 0, Wtot.data(), 8 * np);
  // Closed-shell runs hold one spin set, so only the alpha scratch records are freed.
  for (int k = int(sp.size()) - 1; k >= 0; --k) rec_free(sp[k].G);
  for (int k = int(sp.size()) - 1; k >= 0; --k) rec_free(sp[k].dens);
}

} // namespace talvero
