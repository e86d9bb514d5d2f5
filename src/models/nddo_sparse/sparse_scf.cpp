// Sparse distributed NDDO SCF: set-up of the orthonormal basis, the
// iteration, and the density-type matrices for the gradient.
#include "models/nddo_sparse/sparse_scf.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Mat = std::vector<double>; // dense column-major

// C (m x n) = op(A) op(B), ta/tb transpose flags.
Mat mul(const double* A, const double* B, int m, int k, int n, bool ta, bool tb) {
  Mat C(static_cast<std::size_t>(m) * n, 0.0);
  // Orbital sets can be empty, for instance no singly occupied orbitals. The product is then an
  // empty or zero matrix and the multiplication routine is not called.
  if (m > 0 && n > 0 && k > 0) mat_mult_blocked(A, B, C.data(), m, k, n, 1.0, 0.0, ta ? -1 : 1, tb ? -1 : 1, 1);
  return C;
}

Mat to_packed(const Mat& A, int n) {
  Mat P(static_cast<std::size_t>(n) * (n + 1) / 2);
  // Averaging the two triangles removes the small asymmetry that rounding leaves in products which
  // are symmetric on paper.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = 0.5 * (A[i + j * n] + A[j + i * n]);
  return P;
}

Mat from_packed(const Mat& P, int n) {
  Mat A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + j * n] = A[j + i * n] = P[i * (i + 1) / 2 + j];
  return A;
}

double trace_product(const Mat& A, const Mat& B) { // Tr(A B), A and B symmetric
  double t = 0;
  // For symmetric matrices the trace of the product equals the elementwise sum, which avoids a
  // full matrix multiplication.
  for (std::size_t k = 0; k < A.size(); ++k) t += A[k] * B[k];
  return t;
}

// Eigenvalues (ascending) and vectors (column k) of a dense symmetric matrix.
void eigen(const Mat& A, int n, Mat& U, std::vector<double>& w) {
  Mat P = to_packed(A, n), V(static_cast<std::size_t>(n) * n);
  w.assign(n, 0.0);
  U.assign(static_cast<std::size_t>(n) * n, 0.0);
  if (n < 1) return;
  eig_sym(P.data(), V.data(), w.data(), n);
  U = V; // vector k at V[k n ...]: column k of a column-major matrix
}

void gram_schmidt(Mat& C, int n) {
  for (int k = 0; k < n; ++k) {
    double* c = C.data() + static_cast<std::size_t>(k) * n;
    // The second pass removes the overlap with earlier columns that rounding leaves after the
    // first. Columns j < k are already normalised here, which the projection relies on; the start
    // columns must be linearly independent for the division below.
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        const double* q = C.data() + static_cast<std::size_t>(j) * n;
        double d = 0;
        for (int r = 0; r < n; ++r) d += q[r] * c[r];
        for (int r = 0; r < n; ++r) c[r] -= d * q[r];
      }
    double s = 0;
    for (int r = 0; r < n; ++r) s += c[r] * c[r];
    s = 1.0 / std::sqrt(s);
    for (int r = 0; r < n; ++r) c[r] *= s;
  }
}

// The orbital sets: d = [0, Nb), s = [Nb, Na), v = [Na, Nf).
struct Sets {
  // Orbitals in d are occupied in both spins, those in s in alpha only and those in v in neither.
  // The members are in the order nf, nb, na, which the brace initialisation in the driver follows.
  int nf, nb, na;
  int nso() const { return na - nb; }
  int nv() const { return nf - na; }
  int nrot() const { return nso() * nb + nv() * nb + nv() * nso(); }
};

// The three rotation blocks (s-d, v-d, v-s), each column-major.
struct Blocks {
  // Within a block, the element for upper orbital p and lower orbital q is at offset + q * rows +
  // p. With nf = 6, nb = 2 and na = 3 the offsets are 0, 2 and 8, and the vector has 11 elements.
  int sd, vd, vs; // offsets in the rotation vector
};
Blocks offsets(const Sets& s) { return {0, s.nso() * s.nb, s.nso() * s.nb + s.nv() * s.nb}; }

const double* cols(const Mat& C, int n, int first) { return C.data() + static_cast<std::size_t>(first) * n; }

// Cx^T M Cy for column ranges x = [x0, x0 + mx), y = [y0, y0 + my).
Mat sandwich(const Mat& Cx, int x0, int mx, const Mat& M, const Mat& Cy, int y0, int my, int n) {
  const Mat MC = mul(M.data(), cols(Cy, n, y0), n, n, my, false, false);
  return mul(cols(Cx, n, x0), MC.data(), mx, n, my, true, false);
}

// Density C_x C_x^T of the column range [x0, x0 + m) (+= into P).
void add_density(Mat& P, const Mat& A, int a0, const Mat& B, int b0, int m, int n) {
  // A and B may differ: the driver adds C dC^T and dC C^T in two calls to get the symmetric
  // first-order change of a density.
  if (m == 0) return;
  const Mat D = mul(cols(A, n, a0), cols(B, n, b0), n, m, n, false, true);
  for (std::size_t k = 0; k < P.size(); ++k) P[k] += D[k];
}

struct FockOut {
  Mat J, Ka, Kb;
};

// Collective Fock build of dense densities (meaningful on the master).
FockOut fock(const Mat& Pa, const Mat& Pb, bool closed, int n, const nddo_sparse_scf_args& a,
             const nddo_sparse_layout& lay) {
  // Processes other than the master pass empty matrices and get empty ones back, but they must
  // still call this, because the build broadcasts the densities and uses the integrals each
  // process holds. In the closed shell Pb is not read and Kb repeats Ka.
  const bool master = run_state.master;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  Mat pa = master ? to_packed(Pa, n) : Mat(), pb = master && !closed ? to_packed(Pb, n) : Mat();
  Mat J(master ? np : 0), Ka(master ? np : 0), Kb(master ? np : 0);
  nddo_sparse_fock_build(J, Ka, Kb, {pa, closed ? pa : pb, closed ? 1 : 0}, a.near, a.far, lay);
  FockOut f;
  if (master) {
    f.J = from_packed(J, n);
    f.Ka = from_packed(Ka, n);
    f.Kb = closed ? f.Ka : from_packed(Kb, n);
  }
  return f;
}

} // namespace

Mat nddo_sparse_expm_antisymmetric(const Mat& A, int n) {
  // The scaling needs a finite largest element; a NaN would not even enter
  // the maximum.
  double norm = 0;
  for (double x : A) {
    if (!std::isfinite(x)) return {};
    norm = std::max(norm, std::fabs(x));
  }
  int squarings = 0;
  // norm * n bounds the largest row sum, so halving until it is at most 0.25 bounds the scaled
  // matrix. For n = 10 and a largest element of 0.25, the product 2.5 needs four halvings to reach
  // 0.156, and the scale is 1/16.
  while (norm * n > 0.25) {
    norm *= 0.5;
    ++squarings;
  }
  const double scale = std::ldexp(1.0, -squarings);
  Mat X(A.size()), E(A.size(), 0.0), term(A.size(), 0.0);
  for (std::size_t k = 0; k < A.size(); ++k) X[k] = A[k] * scale;
  for (int i = 0; i < n; ++i) E[i + i * n] = term[i + i * n] = 1.0;
  // term holds X^k / k!. With a norm of at most 0.25 the first omitted term is below 1e-24, far
  // under double precision.
  for (int k = 1; k <= 16; ++k) {
    term = mul(term.data(), X.data(), n, n, n, false, false);
    for (double& t : term) t /= k;
    for (std::size_t q = 0; q < E.size(); ++q) E[q] += term[q];
  }
  // Each squaring undoes one halving, since exp(A) = exp(A/2)^2. The result is orthogonal up to
  // rounding because A is antisymmetric, so C times it keeps orthonormal columns.
  for (int s = 0; s < squarings; ++s) E = mul(E.data(), E.data(), n, n, n, false, false);
  return E;
}

// The master does the dense algebra in the Loewdin basis. The other processes take part in the
// transfers, the two Fock builds per iteration and the broadcast of the stop flag, so their
// control flow must stay in step with the master's. The slabs serve as input and output: metric,
// core, near and far hold gradient matrices on return, not the integrals passed in. The return
// value counts the iterations.
int nddo_scf_sparse(const nddo_sparse_scf_args& a, const nddo_sparse_layout& lay) {
  const bool master = run_state.master;
  const int n = lay.F[lay.lists.natom()];
  const Sets st{n, a.Nb, a.Na};
  if (a.Nb < 0 || a.Na < a.Nb || a.Na > n) {
    if (master) std::printf(" sparse SCF: %d alpha and %d beta orbitals for %d functions\n", a.Na, a.Nb, n);
    run_stop_all();
  }
  const bool closed = st.nso() == 0;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const std::size_t npk = static_cast<std::size_t>(n) * (n + 1) / 2;

  // Set-up: orthonormal starting orbitals, S^(+-1/2), reference density,
  // Loewdin core matrix.
  Mat C, U, Sh, Smh, Pref, H, HL;
  std::vector<double> lambda;
  Mat Sp(master ? npk : 0), Hp(master ? npk : 0);
  nddo_sparse_dense_transfer(Sp, a.metric, lay, 0);
  nddo_sparse_dense_transfer(Hp, a.core, lay, 0);
  double E0 = 0;
  if (master) {
    C.assign(a.C.begin(), a.C.begin() + static_cast<std::ptrdiff_t>(nn));
    // Plain orthonormality without the overlap matrix is right here, as the columns are
    // coefficients in the Loewdin basis.
    gram_schmidt(C, n);
    eigen(from_packed(Sp, n), n, U, lambda);
    // The scaled vectors are multiplied by their own transpose, which doubles the exponent:
    // power(0.25) is S^1/2 and power(-0.25) is S^-1/2. An eigenvalue 16 scales its vector by 2 and
    // enters the product as 4.
    auto power = [&](double e) {
      Mat Us = U;
      for (int k = 0; k < n; ++k)
        for (int r = 0; r < n; ++r) Us[r + k * n] *= std::pow(std::fabs(lambda[k]), e);
      return mul(Us.data(), Us.data(), n, n, n, false, true);
    };
    Sh = power(0.25);
    Smh = power(-0.25);
    Mat SO = Sh;
    for (int k = 0; k < n; ++k)
      for (int r = 0; r < n; ++r) SO[r + k * n] *= a.occupations[k];
    Pref = mul(SO.data(), Sh.data(), n, n, n, false, false);
    // Half of the occupations goes to each spin, so an occupation of 1 contributes 0.5 to alpha
    // and 0.5 to beta. The SCF works with densities relative to this matrix.
    for (double& x : Pref) x *= 0.5;
    H = from_packed(Hp, n);
    const Mat HS = mul(H.data(), Smh.data(), n, n, n, false, false);
    HL = mul(Smh.data(), HS.data(), n, n, n, false, false);
    E0 = *a.energy;
  }

  const Blocks off = offsets(st);
  std::vector<double> precond, d_prev, g, Hd;
  double b_prev = 0;
  // last is 0 while iterating, 1 when the coming iteration is the final one and -1 when the
  // rotation is not finite.
  int last = 0, it = 0;
  Mat dPa, dPb, Fa, Fb, Fbar, DPa, DPb;
  const int nso = st.nso(), nv = st.nv(), nb = st.nb, na = st.na;
  while (it < a.limit) {
    // Densities and their difference to the reference.
    if (master) {
      DPb.assign(nn, 0.0);
      add_density(DPb, C, 0, C, 0, nb, n);
      DPa = DPb;
      add_density(DPa, C, nb, C, nb, nso, n);
      for (std::size_t k = 0; k < nn; ++k) {
        DPa[k] -= Pref[k];
        DPb[k] -= Pref[k];
      }
    }
    // The Fock build sees density differences only, so the reference density adds no two-electron
    // energy. They enter in the Loewdin basis as they are; it is the core matrix that was
    // transformed with S^-1/2.
    FockOut f = fock(DPa, DPb, closed, n, a, lay);
    double E = 0;
    if (master) {
      Fa = HL;
      Fb = HL;
      for (std::size_t k = 0; k < nn; ++k) {
        Fa[k] += f.J[k] + f.Ka[k];
        Fb[k] += f.J[k] + f.Kb[k];
      }
      Fbar.assign(nn, 0.0);
      for (std::size_t k = 0; k < nn; ++k) Fbar[k] = 0.5 * (Fa[k] + Fb[k]);
      Mat HFa = HL, HFb = HL;
      for (std::size_t k = 0; k < nn; ++k) {
        HFa[k] += Fa[k];
        HFb[k] += Fb[k];
      }
      // HFa is 2 HL plus the two-electron part, so the factor 0.5 counts the core energy fully and
      // the electron repulsion half. The last term restores the core energy of the reference,
      // which was subtracted from both spin densities.
      E = E0 + 0.5 * (trace_product(HFa, DPa) + trace_product(HFb, DPb)) + 2 * trace_product(HL, Pref);
      *a.energy = E;
      // Semi-canonical orbitals within each set, at the start and at the end.
      if (last || it == 0) {
        const int first[3] = {0, nb, na}, count[3] = {nb, nso, nv};
        for (int x = 0; x < 3; ++x) {
          if (count[x] == 0) continue;
          const Mat M = sandwich(C, first[x], count[x], Fbar, C, first[x], count[x], n);
          Mat V;
          std::vector<double> w;
          eigen(M, count[x], V, w);
          const Mat Cx = mul(cols(C, n, first[x]), V.data(), n, count[x], count[x], false, false);
          std::copy(Cx.begin(), Cx.end(), C.begin() + static_cast<std::ptrdiff_t>(first[x]) * n);
          for (int k = 0; k < count[x]; ++k) a.orbital_energies[first[x] + k] = w[k];
        }
      }
      const double* e = a.orbital_energies.data();
      if (it == 0) {
        std::vector<double> diff;
        // The three loops must run in the order of the rotation vector (s-d, v-d, v-s, lower
        // orbital outer), as precond is later multiplied with g element by element.
        for (int q = 0; q < nb; ++q)
          for (int p = 0; p < nso; ++p) diff.push_back(e[nb + p] - e[q]);
        for (int q = 0; q < nb; ++q)
          for (int p = 0; p < nv; ++p) diff.push_back(e[na + p] - e[q]);
        for (int q = 0; q < nso; ++q)
          for (int p = 0; p < nv; ++p) diff.push_back(e[na + p] - e[nb + q]);
        double lo = diff.empty() ? 0.0 : *std::min_element(diff.begin(), diff.end());
        // The shift lifts the smallest denominator to at least 0.25. A lowest difference of -0.1
        // gives a shift of 0.35 and the largest factor 4; with a lowest difference of 0.5 the
        // shift is zero.
        const double shift = std::max(0.0, 0.25 - lo);
        precond.resize(diff.size());
        for (std::size_t k = 0; k < diff.size(); ++k) precond[k] = 1.0 / (diff[k] + shift);
      }
      // Gradient blocks: s-d with F^beta, v-d with F-bar, v-s with F^alpha.
      const Mat gsd = sandwich(C, nb, nso, Fb, C, 0, nb, n);
      const Mat gvd = sandwich(C, na, nv, Fbar, C, 0, nb, n);
      const Mat gvs = sandwich(C, na, nv, Fa, C, nb, nso, n);
      g.assign(gsd.begin(), gsd.end());
      g.insert(g.end(), gvd.begin(), gvd.end());
      g.insert(g.end(), gvs.begin(), gvs.end());
    }
    // Direction and its first-order response (second Fock build).
    std::vector<double> dir;
    Mat dCm;
    if (master) {
      dir.resize(g.size());
      for (std::size_t k = 0; k < g.size(); ++k) dir[k] = precond[k] * g[k];
      // Hd and b_prev still belong to the previous direction. The admixture makes the new
      // direction conjugate to it: with zh = 0.2 and b_prev = 0.5, beta is -0.4 and dir * Hd
      // becomes 0.2 - 0.4 * 0.5 = 0. The first iteration has no previous direction, and a zero
      // b_prev cannot be divided by.
      if (it > 0 && b_prev != 0) {
        double zh = 0;
        for (std::size_t k = 0; k < dir.size(); ++k) zh += dir[k] * Hd[k];
        const double beta = -zh / b_prev;
        for (std::size_t k = 0; k < dir.size(); ++k) dir[k] += beta * d_prev[k];
      }
      // The direction is kept before step length and cap are applied, matching Hd, which is the
      // response to this unscaled vector.
      d_prev = dir;
      // Generator A (orbital space, antisymmetric) and dC = C A.
      Mat A(nn, 0.0);
      for (int q = 0; q < nb; ++q)
        for (int p = 0; p < nso; ++p) {
          A[(nb + p) + q * n] = dir[off.sd + q * nso + p];
          A[q + (nb + p) * n] = -dir[off.sd + q * nso + p];
        }
      for (int q = 0; q < nb; ++q)
        for (int p = 0; p < nv; ++p) {
          A[(na + p) + q * n] = dir[off.vd + q * nv + p];
          A[q + (na + p) * n] = -dir[off.vd + q * nv + p];
        }
      for (int q = 0; q < nso; ++q)
        for (int p = 0; p < nv; ++p) {
          A[(na + p) + (nb + q) * n] = dir[off.vs + q * nv + p];
          A[(nb + q) + (na + p) * n] = -dir[off.vs + q * nv + p];
        }
      dCm = mul(C.data(), A.data(), n, n, n, false, false);
      // First-order change of the beta density, C dC^T + dC C^T over the d columns. Alpha starts
      // from it and adds the same for the s columns.
      dPb.assign(nn, 0.0);
      add_density(dPb, C, 0, dCm, 0, nb, n);
      add_density(dPb, dCm, 0, C, 0, nb, n);
      dPa = dPb;
      add_density(dPa, C, nb, dCm, nb, nso, n);
      add_density(dPa, dCm, nb, C, nb, nso, n);
    }
    FockOut df = fock(dPa, dPb, closed, n, a, lay);
    double gmax = 0, xmax = 0;
    std::vector<double> x;
    if (master) {
      Mat dFa(nn), dFb(nn), dFbar(nn);
      for (std::size_t k = 0; k < nn; ++k) {
        // The core matrix does not depend on the density, so the response has no HL part. As J and
        // K are linear in the density, building them from dP gives the exact first-order change.
        dFa[k] = df.J[k] + df.Ka[k];
        dFb[k] = df.J[k] + df.Kb[k];
        dFbar[k] = 0.5 * (dFa[k] + dFb[k]);
      }
      // Change of Cx^T M Cy: dCx^T M Cy + Cx^T M dCy + Cx^T dM Cy.
      auto change = [&](int x0, int mx, int y0, int my, const Mat& M, const Mat& dM) {
        Mat r = sandwich(dCm, x0, mx, M, C, y0, my, n);
        const Mat r2 = sandwich(C, x0, mx, M, dCm, y0, my, n);
        const Mat r3 = sandwich(C, x0, mx, dM, C, y0, my, n);
        for (std::size_t k = 0; k < r.size(); ++k) r[k] += r2[k] + r3[k];
        return r;
      };
      const Mat hsd = change(nb, nso, 0, nb, Fb, dFb);
      const Mat hvd = change(na, nv, 0, nb, Fbar, dFbar);
      const Mat hvs = change(na, nv, nb, nso, Fa, dFa);
      // Same block order as g, because the products below pair the two vectors by position.
      Hd.assign(hsd.begin(), hsd.end());
      Hd.insert(Hd.end(), hvd.begin(), hvd.end());
      Hd.insert(Hd.end(), hvs.begin(), hvs.end());
      double av = 0, bv = 0;
      for (std::size_t k = 0; k < g.size(); ++k) {
        gmax = std::max(gmax, std::fabs(g[k]));
        av += dir[k] * g[k];
        bv += dir[k] * Hd[k];
      }
      b_prev = bv;
      x.assign(dir.size(), 0.0);
      if (bv != 0)
        for (std::size_t k = 0; k < dir.size(); ++k) x[k] = -av / std::fabs(bv) * dir[k];
      for (double v : x) xmax = std::max(xmax, std::fabs(v));
      if (xmax > 0.25) {
        // One common factor scales the whole vector, which shortens the step but keeps its
        // direction; a largest angle of 0.5 halves every element.
        for (double& v : x) v *= 0.25 / xmax;
        xmax = 0.25;
      }
      std::printf(" it=%3d: E=%18.12lf g=%12.10lf x=%12.10lf\n", it, E, gmax, xmax);
      std::fflush(stdout);
    }
    // The flag was broadcast in the previous iteration, so all processes leave here together. No
    // rotation follows, so C, the Fock matrices and the density differences used for the gradient
    // matrices belong to the same orbitals.
    if (last) {
      ++it;
      break;
    }
    // Rotate the orbitals by the angles x: C <- C exp(A(x)); a rotation
    // that is not finite (last = -1) stops every process.
    Mat R;
    if (master) {
      // The rotation below is still applied after convergence, and one more iteration evaluates
      // its result. With a limit of 64 the flag is set at it = 62 at the latest, which leaves it =
      // 63 as the final pass.
      last = a.threshold > gmax || it >= a.limit - 2;
      Mat A(nn, 0.0);
      for (int q = 0; q < nb; ++q)
        for (int p = 0; p < nso; ++p) {
          A[(nb + p) + q * n] = x[off.sd + q * nso + p];
          A[q + (nb + p) * n] = -x[off.sd + q * nso + p];
        }
      for (int q = 0; q < nb; ++q)
        for (int p = 0; p < nv; ++p) {
          A[(na + p) + q * n] = x[off.vd + q * nv + p];
          A[q + (na + p) * n] = -x[off.vd + q * nv + p];
        }
      for (int q = 0; q < nso; ++q)
        for (int p = 0; p < nv; ++p) {
          A[(na + p) + (nb + q) * n] = x[off.vs + q * nv + p];
          A[(nb + q) + (na + p) * n] = -x[off.vs + q * nv + p];
        }
      R = nddo_sparse_expm_antisymmetric(A, n);
      // This must follow the assignment of last above: a NaN does not enter gmax, so the
      // convergence test alone could report success.
      if (R.empty()) last = -1;
    }
    message(&last, 1, MSG_INT, 0, 'b');
    if (last < 0) {
      if (master)
        std::printf("\n sparse NDDO SCF, iteration %d: the orbital rotation is not finite (the"
                    " energy or its gradient is not a number); no result\n",
                    it);
      run_stop_all();
    }
    if (master) C = mul(C.data(), R.data(), n, n, n, false, false);
    ++it;
  }

  // Density-type matrices for the gradient builders.
  Mat Wp, PAOp;
  if (master) {
    std::copy(C.begin(), C.end(), a.C.begin());
    Mat G(nn), Ptot(nn);
    for (std::size_t k = 0; k < nn; ++k) {
      // Adding both spin matrices and removing the core part twice leaves the two-electron part.
      // The total density gets the reference of both spins back.
      G[k] = Fa.empty() ? 0.0 : Fa[k] + Fb[k] - 2 * HL[k];
      Ptot[k] = 2 * Pref[k] + (DPa.empty() ? 0.0 : DPa[k] + DPb[k]);
    }
    const Mat GP = mul(G.data(), Pref.data(), n, n, n, false, false);
    // X collects what multiplies the change of S^-1/2. This part comes from the reference density,
    // which is built with S^1/2; the part added below comes from the transformed core matrix. The
    // orbitals C are held fixed.
    Mat X = mul(Sh.data(), GP.data(), n, n, n, false, false);
    const Mat SP = mul(Smh.data(), Ptot.data(), n, n, n, false, false);
    const Mat HSP = mul(H.data(), SP.data(), n, n, n, false, false);
    for (std::size_t k = 0; k < nn; ++k) X[k] += HSP[k];
    Mat XX(nn);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) XX[i + j * n] = X[i + j * n] + X[j + i * n];
    const Mat XU = mul(XX.data(), U.data(), n, n, n, false, false);
    Mat Y = mul(U.data(), XU.data(), n, n, n, true, false);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double si = std::sqrt(std::fabs(lambda[i])), sj = std::sqrt(std::fabs(lambda[j]));
        // In the eigenbasis of S this turns a change of S into one of S^-1/2. It equals (1/si -
        // 1/sj) / (si^2 - sj^2) but stays finite for equal eigenvalues: 4 and 1 give -1/(2*1*3) =
        // -1/6, and 1 and 1 give -1/2, the derivative of the inverse root.
        Y[i + j * n] *= -1.0 / (si * sj * (si + sj));
      }
    const Mat YU = mul(Y.data(), U.data(), n, n, n, false, true);
    const Mat W = mul(U.data(), YU.data(), n, n, n, false, false);
    const Mat PS = mul(Ptot.data(), Smh.data(), n, n, n, false, false);
    // S^-1/2 on both sides brings the total density back to the original basis, where it contracts
    // with the derivative of the untransformed core matrix.
    const Mat PAO = mul(Smh.data(), PS.data(), n, n, n, false, false);
    Wp = to_packed(W, n);
    PAOp = to_packed(PAO, n);
  }
  nddo_sparse_dense_transfer(Wp, a.metric, lay, 1);
  nddo_sparse_dense_transfer(PAOp, a.core, lay, 1);
  Mat pa = master ? to_packed(DPa, n) : Mat(), pb = master && !closed ? to_packed(DPb, n) : Mat();
  // This replaces the integrals in near and far, so it has to follow the last Fock build. It takes
  // the density differences, as the SCF energy did, and not the full densities.
  nddo_sparse_pair_density({pa, closed ? pa : pb, closed ? 1 : 0}, a.near, a.far, lay);
  return it;
}

} // namespace talvero
