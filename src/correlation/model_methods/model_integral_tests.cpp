// The model-integral approximation series: orthogonalised exact reference,
// neglect models, pairwise-orthogonalised model, one-centre models and the
// two block-cut models, each solved by the small in-core SCF.
#include "correlation/model_methods/model_integral_tests.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/small_scf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Measures how well approximate integrals reproduce a small closed-shell SCF.
// mcm_model_integral_tests reads the exact arrays, transforms them to the symmetrically
// orthogonalised basis and solves a reference there; it then has the model builders write
// approximate packed arrays, solves again with the same SCF and prints energy and orbital-energy
// differences. Series carries the orbitals from one run to the next and holds the reference
// values, so the reference must be solved and stored before the first report. Some models are
// solved again with a correction built from the atomic density guess, and the series ends with two
// cuts that keep only one-centre charge distributions.
i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
// The result is the same for all eight permutations of an integral. For (1,0,1,1) the pairs are 1
// and 2, and pk(1, 2) = 2 * 3 / 2 + 1 = 4.
i64 pk4(i64 p, i64 q, i64 r, i64 s) { return pk(pk(p, q), pk(r, s)); }
i64 np2(int n) { return i64(n) * (n + 1) / 2; }
// Length of the array addressed by pk4: n = 10 has 55 pairs and 55 * 56 / 2 = 1540 values.
i64 np4(int n) { return np2(n) * (np2(n) + 1) / 2; }

// Inverts the offsets, which need natoms + 1 entries with the basis size last: {0, 2, 5} gives
// atom 0 for functions 0 and 1 and atom 1 for functions 2 to 4.
std::vector<int> atom_of(std::span<const int> off, int natoms) {
  std::vector<int> a(static_cast<std::size_t>(off[static_cast<std::size_t>(natoms)]));
  for (int A = 0; A < natoms; ++A)
    for (int p = off[static_cast<std::size_t>(A)]; p < off[static_cast<std::size_t>(A) + 1]; ++p) a[static_cast<std::size_t>(p)] = A;
  return a;
}

// Reads the lower triangle only, so F has to be symmetric already; nothing is averaged.
Vec pack2(const double* F, int n) {
  Vec p(static_cast<std::size_t>(np2(n)));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[static_cast<std::size_t>(pk(i, j))] = F[i64(i) * n + j];
  return p;
}
Vec unpack2(const double* P, int n) {
  Vec F(static_cast<std::size_t>(i64(n) * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) F[static_cast<std::size_t>(i64(i) * n + j)] = P[pk(i, j)];
  return F;
}
// Takes one representative of each symmetry class without averaging, so V must have the full
// eightfold symmetry.
Vec pack4(const double* V, int n) {
  Vec p(static_cast<std::size_t>(np4(n)));
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j)
      for (i64 k = 0; k <= i; ++k)
        for (i64 l = 0; l <= k; ++l)
          if (pk(k, l) <= pk(i, j)) p[static_cast<std::size_t>(pk4(i, j, k, l))] = V[((i * n + j) * n + k) * n + l];
  return p;
}

// Symmetric X = S^(-1/2) of an m x m block (row-major).
Vec inverse_sqrt(const double* S, int m) {
  Vec A = pack2(S, m), U(static_cast<std::size_t>(i64(m) * m)), w(static_cast<std::size_t>(m));
  eig_jacobi(A.data(), U.data(), w.data(), m, 0);
  Vec X(static_cast<std::size_t>(i64(m) * m), 0.0);
  for (int k = 0; k < m; ++k) {
    // Eigenvector k is row k of U, and an eigenvalue of 0.25 gives the factor 2. The absolute
    // value keeps the root real for a slightly negative eigenvalue; a zero one would give an
    // infinite factor, so the functions must be linearly independent.
    const double f = 1.0 / std::sqrt(std::fabs(w[static_cast<std::size_t>(k)]));
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        X[static_cast<std::size_t>(i64(p) * m + q)] += f * U[static_cast<std::size_t>(i64(k) * m + p)] * U[static_cast<std::size_t>(i64(k) * m + q)];
  }
  return X;
}

Vec product_integral_tests(const double* A, const double* B, int n) {
  Vec C(static_cast<std::size_t>(i64(n) * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double a = A[i64(i) * n + k];
      for (int j = 0; j < n; ++j) C[static_cast<std::size_t>(i64(i) * n + j)] += a * B[i64(k) * n + j];
    }
  return C;
}
// X^T M X for the symmetric X.
Vec congruence(const double* X, const double* M, int n) {
  Vec T = product_integral_tests(M, X, n);
  return product_integral_tests(X, T.data(), n);
}

double trace_packed(const double* A, const double* B, int n) {
  double t = 0.0;
  // An off-diagonal pair is stored once but occurs twice in the full trace, hence the weight 2.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return t;
}

struct Series {
  int n, nocc;
  double enuc;
  Vec S;          // packed S' (or S)
  Vec C, e;       // orbitals (orbital k at k n) and energies, carried from run to run
  double eref = 0.0;
  Vec eref_v;

  // Passes the same orbitals and the same occupation for both spins, as befits a closed shell, and
  // drops the second set of orbital energies. The result is electronic only: callers add enuc
  // themselves. C and e are overwritten, so the next run starts from this solution.
  double scf(const double* Sp, const double* Hp, const double* vpp) {
    double el = 0.0;
    Vec eb(static_cast<std::size_t>(n));
    scf_small_loop(Sp, Hp, vpp, C.data(), C.data(), e.data(), eb.data(), &el, n, nocc, nocc, 1);
    return el;
  }
  // E must include the nuclear repulsion, as eref does. The orbital energies printed are those of
  // the latest scf call, so report has to follow it directly. Column 0 of the matrix holds the
  // energies, column 1 their shifts from the reference.
  void report(double E) const {
    std::printf("E =%12.8lf, dE=%11.8lf\n", E, E - eref);
    std::printf("e, de:\n");
    Vec m(static_cast<std::size_t>(2 * n));
    for (int k = 0; k < n; ++k) {
      m[static_cast<std::size_t>(k)] = e[static_cast<std::size_t>(k)];
      m[static_cast<std::size_t>(n + k)] = e[static_cast<std::size_t>(k)] - eref_v[static_cast<std::size_t>(k)];
    }
    out_print_matrix(m.data(), n, 2, 0);
  }
};

// j = J/2 and jk = (J + Xc)/2 of the density with the packed-packed array;
// returns EJ and EJK.
struct Coulomb {
  Vec j, jk;
  double ej = 0.0, ejk = 0.0;
};
Coulomb coulomb_pair(const double* D, const double* vpp, int n) {
  Coulomb c;
  Vec J(static_cast<std::size_t>(np2(n))), K(static_cast<std::size_t>(np2(n)));
  int2e_incore_jk(J.data(), K.data(), D, vpp, n);
  c.j.resize(J.size());
  c.jk.resize(J.size());
  for (std::size_t k = 0; k < J.size(); ++k) {
    c.j[k] = 0.5 * J[k];
    c.jk[k] = 0.5 * (J[k] + K[k]);
  }
  // The half avoids counting the interaction of the density with itself twice.
  c.ej = 0.5 * trace_packed(c.j.data(), D, n);
  c.ejk = 0.5 * trace_packed(c.jk.data(), D, n);
  return c;
}

// With f = -1 this subtracts b, which is how the callers take parts out of a Hamiltonian or swap
// one potential for another.
Vec added_integral_tests(const Vec& a, const Vec& b, double f = 1.0) {
  Vec c = a;
  for (std::size_t k = 0; k < c.size(); ++k) c[k] += f * b[k];
  return c;
}

} // namespace

// Writes only the attraction part into h; the caller adds the kinetic and remaining terms. Type t
// = 0 keeps everything and higher types drop more: four-centre integrals from 1, (AB|AC) from 2,
// (AB|AB) from 3, and from 4 also (AA|BC) together with the three-centre attraction.
void mcm_neglect_model(double* h, double* vpp, const double* VAp, const double* Vp,
                       std::span<const int> offsets, int natoms, int t) {
  const int n = offsets[static_cast<std::size_t>(natoms)];
  const std::vector<int> at = atom_of(offsets, natoms);
  const i64 n2 = i64(n) * n;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int A = at[static_cast<std::size_t>(p)], B = at[static_cast<std::size_t>(q)];
      double s = 0.0;
      for (int N = 0; N < natoms; ++N) {
        // For a pair on two atoms, type 4 keeps only the attraction of those two nuclei; a pair on
        // one atom still feels all of them.
        if (t == 4 && A != B && N != A && N != B) continue;
        s += VAp[N * n2 + i64(p) * n + q];
      }
      h[pk(p, q)] = s;
    }
  std::fill(vpp, vpp + np4(n), 0.0);
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q)
      for (i64 r = 0; r <= p; ++r)
        for (i64 s = 0; s <= r; ++s) {
          if (pk(r, s) > pk(p, q)) continue;
          const int a = at[static_cast<std::size_t>(p)], b = at[static_cast<std::size_t>(q)], c = at[static_cast<std::size_t>(r)],
                    d = at[static_cast<std::size_t>(s)];
          // Counts the different atoms among the four functions, adding one when an atom has not
          // appeared further left: atoms 0, 1, 0, 2 give 3.
          int distinct = 1;
          if (b != a) ++distinct;
          if (c != a && c != b) ++distinct;
          if (d != a && d != b && d != c) ++distinct;
          // True when at least one of the two charge distributions lies on a single atom. It
          // separates (AA|BC) from (AB|AC) and (AA|BB) from (AB|AB).
          const bool one = a == b || c == d;
          // The default covers one-centre integrals and two-centre ones with a one-centre pair,
          // such as (AA|BB) and (AA|AB), which no type removes.
          int keep_up_to = 4;  // the largest type that keeps the class
          if (distinct == 4)
            keep_up_to = 0;
          else if (distinct == 3)
            keep_up_to = one ? 3 : 1;
          else if (distinct == 2 && !one)
            keep_up_to = 2;
          if (t <= keep_up_to) vpp[pk4(p, q, r, s)] = Vp[((p * n + q) * n + r) * n + s];
        }
}

// Sums one-centre terms and, for each pair of atoms, the pair's value in its own orthogonalised
// basis less the one-centre terms already counted. Takes arrays in the original basis functions,
// because the orthogonalisation is done here pair by pair. Integrals over three or more atoms stay
// zero.
void mcm_pair_orthogonal_model(double* h, double* vpp, const double* VA, const double* V,
                               const double* S, std::span<const int> offsets, int natoms) {
  const int n = offsets[static_cast<std::size_t>(natoms)];
  const i64 n2 = i64(n) * n;
  std::fill(h, h + np2(n), 0.0);
  std::fill(vpp, vpp + np4(n), 0.0);
  auto o = [&](int A) { return offsets[static_cast<std::size_t>(A)]; };
  auto Vat = [&](i64 p, i64 q, i64 r, i64 s) { return V[((p * n + q) * n + r) * n + s]; };
  // One-centre terms in the basis functions.
  for (int A = 0; A < natoms; ++A)
    for (int p = o(A); p < o(A + 1); ++p)
      for (int q = o(A); q <= p; ++q) {
        h[pk(p, q)] += VA[A * n2 + i64(p) * n + q];
        for (int r = o(A); r < o(A + 1); ++r)
          for (int s = o(A); s <= r; ++s)
            if (pk(r, s) <= pk(p, q)) vpp[pk4(p, q, r, s)] += Vat(p, q, r, s);
      }
  for (int A = 0; A < natoms; ++A)
    for (int B = 0; B < A; ++B) {
      // The functions of B come first, and B < A, so local order follows global order: i >= j
      // implies gi >= gj, and the atom lambda can tell the atoms apart by position alone.
      std::vector<int> f;
      for (int p = o(B); p < o(B + 1); ++p) f.push_back(p);
      for (int p = o(A); p < o(A + 1); ++p) f.push_back(p);
      const int m = int(f.size());
      const i64 m2 = i64(m) * m;
      Vec Sm(static_cast<std::size_t>(m2)), Vm(static_cast<std::size_t>(m2)), Wm(static_cast<std::size_t>(m2 * m2));
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          const i64 gi = f[static_cast<std::size_t>(i)], gj = f[static_cast<std::size_t>(j)];
          Sm[static_cast<std::size_t>(i64(i) * m + j)] = S[gi * n + gj];
          // Only the nuclei of this pair attract here; a third nucleus never contributes to the
          // block.
          Vm[static_cast<std::size_t>(i64(i) * m + j)] = VA[A * n2 + gi * n + gj] + VA[B * n2 + gi * n + gj];
          for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l)
              Wm[static_cast<std::size_t>(((i64(i) * m + j) * m + k) * m + l)] =
                  Vat(gi, gj, f[static_cast<std::size_t>(k)], f[static_cast<std::size_t>(l)]);
        }
      const Vec X = inverse_sqrt(Sm.data(), m);
      Vec Vt(static_cast<std::size_t>(m2)), Wt(static_cast<std::size_t>(m2 * m2));
      mcm_matrix_triple_product(Vt.data(), Vm.data(), X.data(), X.data(), m, m, m, 0);
      mcm_transform_4index(Wt.data(), Wm.data(), X.data(), X.data(), X.data(), X.data(), m, m, m,
                           m, m, 2, 0);
      auto atom = [&](int i) { return i < o(B + 1) - o(B) ? B : A; };
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
          const i64 gi = f[static_cast<std::size_t>(i)], gj = f[static_cast<std::size_t>(j)];
          double v = Vt[static_cast<std::size_t>(i64(i) * m + j)];
          // The one-centre loop has already added this atom's own attraction, so it is taken out
          // once per pair. The attraction by the partner nucleus remains.
          if (atom(i) == atom(j)) v -= VA[atom(i) * n2 + gi * n + gj];
          h[pk(gi, gj)] += v;
          for (int k = 0; k < m; ++k)
            for (int l = 0; l <= k; ++l) {
              const i64 gk = f[static_cast<std::size_t>(k)], gl = f[static_cast<std::size_t>(l)];
              if (pk(gk, gl) > pk(gi, gj)) continue;
              double w = Wt[static_cast<std::size_t>(((i64(i) * m + j) * m + k) * m + l)];
              // The same correction for the two-electron part. With three atoms a one-centre
              // integral is added once and corrected in two pairs, so each pair contributes only
              // its change.
              if (atom(i) == atom(j) && atom(j) == atom(k) && atom(k) == atom(l))
                w -= Vat(gi, gj, gk, gl);
              vpp[pk4(gi, gj, gk, gl)] += w;
            }
        }
    }
}

// typ selects the treatment of one-centre pairs. -2 keeps Vp only where both pairs are one-centre,
// -1 where at least one is, and 0 copies Vp whole. Type 1 takes V instead where both are
// one-centre and zero elsewhere; type 2 uses the half-transformed Vh for one-centre pairs.
void mcm_onecentre_model(double* vpp, const double* V, const double* Vh, const double* Vp,
                         std::span<const int> offsets, int natoms, int typ) {
  const int n = offsets[static_cast<std::size_t>(natoms)];
  const std::vector<int> at = atom_of(offsets, natoms);
  auto x = [n](const double* W, i64 p, i64 q, i64 r, i64 s) { return W[((p * n + q) * n + r) * n + s]; };
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q)
      for (i64 r = 0; r <= p; ++r)
        for (i64 s = 0; s <= r; ++s) {
          if (pk(r, s) > pk(p, q)) continue;
          const bool one1 = at[static_cast<std::size_t>(p)] == at[static_cast<std::size_t>(q)];
          const bool one2 = at[static_cast<std::size_t>(r)] == at[static_cast<std::size_t>(s)];
          double v = x(Vp, p, q, r, s);
          if (typ == -2) {
            if (!(one1 && one2)) v = 0.0;
          } else if (typ == -1) {
            if (!(one1 || one2)) v = 0.0;
          } else if (typ == 1) {
            v = one1 && one2 ? x(V, p, q, r, s) : 0.0;
          } else if (typ == 2) {
            // With both pairs one-centre the two half-transformed values are added and the
            // untransformed one, which they share, is subtracted. With one such pair a single
            // half-transformed value is enough, and its pair has to come first in the index of Vh.
            if (one1 && one2)
              v = x(Vh, r, s, p, q) + x(Vh, p, q, r, s) - x(V, p, q, r, s);
            else if (one1)
              v = x(Vh, p, q, r, s);
            else if (one2)
              v = x(Vh, r, s, p, q);
            else
              v = 0.0;
          }
          // Assigns all stored classes, zeros included, so vpp can be reused from an earlier model
          // without clearing.
          vpp[pk4(p, q, r, s)] = v;
        }
}

void mcm_zero_interatomic_one_electron(double* h, std::span<const int> offsets, int natoms) {
  const int n = offsets[static_cast<std::size_t>(natoms)];
  const std::vector<int> at = atom_of(offsets, natoms);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      if (at[static_cast<std::size_t>(p)] != at[static_cast<std::size_t>(q)]) h[pk(p, q)] = 0.0;
}

// Keeps (AA|BB), with A = B included, and clears an integral as soon as either pair spans two
// atoms. Works in place on a packed array in whichever basis it is given.
void mcm_zero_multicentre_two_electron(double* vpp, std::span<const int> offsets, int natoms) {
  const int n = offsets[static_cast<std::size_t>(natoms)];
  const std::vector<int> at = atom_of(offsets, natoms);
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q)
      for (i64 r = 0; r <= p; ++r)
        for (i64 s = 0; s <= r; ++s)
          if (pk(r, s) <= pk(p, q) &&
              (at[static_cast<std::size_t>(p)] != at[static_cast<std::size_t>(q)] || at[static_cast<std::size_t>(r)] != at[static_cast<std::size_t>(s)]))
            vpp[pk4(p, q, r, s)] = 0.0;
}

void mcm_print_block_maxima(const double* vpp, std::span<const int> offsets, int natoms) {
  const auto first = [&](int a) { return offsets[static_cast<std::size_t>(a)]; };
  for (int i = 0; i < natoms; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < natoms; ++k)
        for (int l = 0; l <= k; ++l) {
          // A block without functions prints 0. Both orders of two atom pairs are listed, and pk4
          // leads them to the same stored values.
          double big = 0.0;
          for (i64 p = first(i); p < first(i + 1); ++p)
            for (i64 q = first(j); q < first(j + 1) && q <= p; ++q)
              for (i64 r = first(k); r < first(k + 1); ++r)
                for (i64 s = first(l); s < first(l + 1) && s <= r; ++s)
                  big = std::max(big, std::fabs(vpp[pk4(p, q, r, s)]));
          std::printf(" %2d %2d %2d %2d %10.6lf\n", l, k, j, i, big);
        }
}

void mcm_model_integral_tests(const mcm_model_integral_tests_args& a, double* energy) {
  const int n = a.n, NA = a.natoms;
  const i64 n2 = i64(n) * n, n4 = n2 * n2, npk = np2(n);
  // The series holds four n^4 arrays (V, V', Vh and the per-model copies)
  // and four packed-packed ones; it asks the work space the run was given.
  {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    // In bytes: n = 10 gives 8 * (4 * 10000 + 4 * 1540) = 369280, about 0.35 MiB.
    const double need = 8.0 * (4.0 * double(n4) + 4.0 * double(np4(n)));
    if (need > double(left)) {
      std::printf("\n the model-integral tests need %.1f MiB of work space for %d basis"
                  " functions (%.1f MiB left); raise memory= in $system\n",
                  need / 1048576.0, n, double(left) / 1048576.0);
      run_abort();
    }
  }
  // 1. Exact arrays in the basis functions.
  Vec S(static_cast<std::size_t>(n2)), H(static_cast<std::size_t>(n2)), V(static_cast<std::size_t>(n4));
  rec_read_as(a.S, S.data(), n2);
  rec_read_as(a.H, H.data(), n2);
  rec_read_as(a.V, V.data(), n4);
  Vec Tp(static_cast<std::size_t>(npk)), VAp_packed(static_cast<std::size_t>(NA * npk)), D0(static_cast<std::size_t>(npk));
  rec_read_as(a.kinetic, Tp.data(), npk);
  rec_read_as(a.attraction, VAp_packed.data(), NA * npk);
  rec_read_as(a.density, D0.data(), npk);
  std::vector<int> off(static_cast<std::size_t>(NA + 1));
  rec_read_as(a.offsets, off.data(), NA + 1);
  const Vec T = unpack2(Tp.data(), n);
  Vec VA(static_cast<std::size_t>(NA * n2)), Hr = H;
  for (int A = 0; A < NA; ++A) {
    const Vec F = unpack2(VAp_packed.data() + A * npk, n);
    std::copy(F.begin(), F.end(), VA.begin() + A * n2);
  }
  for (i64 k = 0; k < n2; ++k) {
    // Hr becomes whatever the core Hamiltonian holds besides kinetic energy and nuclear
    // attraction. It is added back unchanged later, so the models alter the attraction alone.
    Hr[static_cast<std::size_t>(k)] -= T[static_cast<std::size_t>(k)];
    for (int A = 0; A < NA; ++A) Hr[static_cast<std::size_t>(k)] -= VA[static_cast<std::size_t>(A * n2 + k)];
  }
  Series run{.n = n, .nocc = a.nocc, .enuc = a.enuc, .S = {}, .C = Vec(static_cast<std::size_t>(n2)),
             .e = Vec(static_cast<std::size_t>(n)), .eref = 0.0, .eref_v = Vec(static_cast<std::size_t>(n), 0.0)};
  rec_read_as(a.orbitals, run.C.data(), n2);

  // 2. The orthogonalised basis.
  const Vec X = inverse_sqrt(S.data(), n);
  const Vec Shalf = product_integral_tests(S.data(), X.data(), n);
  // The unit matrix up to rounding. The runs after the first use it as their overlap, including
  // the final one, whose attraction and integrals are not transformed.
  const Vec Sp = pack2(congruence(X.data(), S.data(), n).data(), n);
  const Vec Hp = pack2(congruence(X.data(), H.data(), n).data(), n);
  const Vec Tpp = pack2(congruence(X.data(), T.data(), n).data(), n);
  const Vec Hrp = pack2(congruence(X.data(), Hr.data(), n).data(), n);
  Vec VAo(static_cast<std::size_t>(NA * n2));
  for (int A = 0; A < NA; ++A) {
    const Vec F = congruence(X.data(), VA.data() + A * n2, n);
    std::copy(F.begin(), F.end(), VAo.begin() + A * n2);
  }
  Vec Vp(static_cast<std::size_t>(n4)), Vh(static_cast<std::size_t>(n4)), I(static_cast<std::size_t>(n2), 0.0);
  for (int p = 0; p < n; ++p) I[static_cast<std::size_t>(i64(p) * n + p)] = 1.0;
  mcm_transform_4index(Vp.data(), V.data(), X.data(), X.data(), X.data(), X.data(), n, n, n, n, n,
                       2, 0);
  // Only one index pair is transformed with X; the identity leaves the other in the original
  // functions. Type 2 of mcm_onecentre_model depends on this mixed form.
  mcm_transform_4index(Vh.data(), V.data(), X.data(), X.data(), I.data(), I.data(), n, n, n, n, n,
                       2, 0);
  // Operators are transformed with S^(-1/2) but the density with S^(1/2), so that the trace of
  // density times operator, and with it EJ0 and EJK0, is the same in both bases.
  const Vec D0p = pack2(congruence(Shalf.data(), unpack2(D0.data(), n).data(), n).data(), n);
  // Shalf = S X is symmetric (S and X share eigenvectors), so Shalf^T D Shalf.

  // 3. Reference in the basis functions.
  const Vec Spk = pack2(S.data(), n), Hpk = pack2(H.data(), n), Vpp_exact = pack4(Vp.data(), n);
  const Vec Vpk = pack4(V.data(), n);
  // The returned energy is not used. The run leaves its orbitals in run.C, from which the
  // reference in the orthogonalised basis starts.
  run.scf(Spk.data(), Hpk.data(), Vpk.data());
  {
    const Coulomb c = coulomb_pair(D0.data(), Vpk.data(), n);
    std::printf(" EJ0 = %12.8lf  EJK0=%12.8lf\n", c.ej, c.ejk);
  }
  // 4. Reference in the orthogonalised basis.
  std::printf("\n\n S^{-1/2}\n");
  const double eref = run.scf(Sp.data(), Hp.data(), Vpp_exact.data()) + a.enuc;
  std::printf("E =%12.8lf\n", eref);
  std::printf("e:\n");
  out_print_matrix(run.e.data(), n, 1, 0);
  // Stored before any model is solved, because report subtracts both values.
  run.eref = eref;
  run.eref_v = run.e;
  // Equals the pair printed for the original basis up to rounding, which makes the two lines a
  // check on the transformations.
  const Coulomb c0 = coulomb_pair(D0p.data(), Vpp_exact.data(), n);
  std::printf(" EJ0 = %12.8lf  EJK0=%12.8lf\n", c0.ej, c0.ejk);

  double E = eref;
  Vec h(static_cast<std::size_t>(npk)), vpp(static_cast<std::size_t>(np4(n)));
  // 5. Neglect models a .. e and the pairwise-orthogonalised model f.
  for (int t = 0; t < 6; ++t) {
    const char letter = char('a' + t);
    std::printf("\n\n ---- %c ----\n", letter);
    // The neglect models act on orthogonalised arrays; the pairwise model gets the untransformed
    // ones because it orthogonalises for itself.
    if (t < 5)
      mcm_neglect_model(h.data(), vpp.data(), VAo.data(), Vp.data(), off, NA, t);
    else
      mcm_pair_orthogonal_model(h.data(), vpp.data(), VA.data(), V.data(), S.data(), off, NA);
    const Vec core = added_integral_tests(added_integral_tests(h, Tpp), Hrp);
    E = run.scf(Sp.data(), core.data(), vpp.data()) + a.enuc;
    run.report(E);
    std::printf("\n\n ---- %c' ----\n", letter);
    const Coulomb c = coulomb_pair(D0p.data(), vpp.data(), n);
    // Model minus exact, for the fixed density D0: the sign matters because these values are added
    // to the energies of the corrected runs.
    const double ej1 = c.ej - c0.ej, ejk1 = c.ejk - c0.ejk;
    std::printf(" EJ1 = %12.8lf EJK1=%12.8lf\n", ej1, ejk1);
    std::printf("\n J:\n");
    // Adds the Coulomb error of the model, linearised about D0, to the exact core Hamiltonian.
    // With c0.ej = 5.0 and c.ej = 4.8 the potential contributes 0.4 at D0 and ej1 = -0.2, which
    // leaves the missing 0.2.
    const Vec hj = added_integral_tests(added_integral_tests(Hp, c0.j), c.j, -1.0);
    E = run.scf(Sp.data(), hj.data(), vpp.data()) + a.enuc + ej1;
    run.report(E);
    std::printf("\n JK:\n");
    // The same correction with exchange included: at the density D0 the corrected energy equals
    // the exact one.
    const Vec hjk = added_integral_tests(added_integral_tests(Hp, c0.jk), c.jk, -1.0);
    E = run.scf(Sp.data(), hjk.data(), vpp.data()) + a.enuc + ejk1;
    run.report(E);
  }
  // 6. One-centre models.
  for (int typ = -2; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d -------------------------\n", typ);
    mcm_onecentre_model(vpp.data(), V.data(), Vh.data(), Vp.data(), off, NA, typ);
    E = run.scf(Sp.data(), Hp.data(), vpp.data()) + a.enuc;
    double dv = 0.0;
    // Largest deviation from the exact packed integrals. Type 0 copies them, so it has to print 0
    // and repeat the reference within SCF convergence.
    for (std::size_t k = 0; k < vpp.size(); ++k) dv = std::max(dv, std::fabs(vpp[k] - Vpp_exact[k]));
    std::printf("dV=%11.8lf\n", dv);
    run.report(E);
  }
  // 7. One-centre models with the exchange-Coulomb correction.
  for (int typ = 1; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d' -------------------------\n", typ);
    // Rebuilds vpp for types 1 and 2, so after the loop it holds type 2, which the next cut then
    // modifies in place.
    mcm_onecentre_model(vpp.data(), V.data(), Vh.data(), Vp.data(), off, NA, typ);
    const Coulomb c = coulomb_pair(D0p.data(), vpp.data(), n);
    std::printf("EJK1=%22.15e\n", c.ejk);
    const Vec hjk = added_integral_tests(added_integral_tests(Hp, c0.jk), c.jk, -1.0);
    E = run.scf(Sp.data(), hjk.data(), vpp.data()) + a.enuc + (c.ejk - c0.ejk);
    run.report(E);
  }
  // 8. Only one-centre attraction blocks and (AA|BB) integrals of the last model.
  std::printf("\n\n\n (AB|Q) = 0, (AB|CC) = 0, (AB|CD) = 0\n");
  {
    // Taking the kinetic and remaining terms out leaves the summed attraction, the only part that
    // is cut; both are added back whole afterwards.
    Vec att = added_integral_tests(added_integral_tests(Hp, Tpp, -1.0), Hrp, -1.0);
    mcm_zero_interatomic_one_electron(att.data(), off, NA);
    const Vec core = added_integral_tests(added_integral_tests(att, Tpp), Hrp);
    mcm_zero_multicentre_two_electron(vpp.data(), off, NA);
    E = run.scf(Sp.data(), core.data(), vpp.data()) + a.enuc;
    run.report(E);
  }
  // 9. The same cut of the attraction and of V in the basis functions.
  std::printf("\n\n (AA|Q) = (A'A'|Q), (AA|BB) = (A'A'|B'B'), kU=%d\n", 1);
  {
    // Here the attraction comes from the original functions, while the kinetic and remaining terms
    // added next are the orthogonalised ones.
    Vec att = added_integral_tests(added_integral_tests(Hpk, Tp, -1.0), pack2(Hr.data(), n), -1.0);
    mcm_zero_interatomic_one_electron(att.data(), off, NA);
    const Vec core = added_integral_tests(added_integral_tests(att, Hrp), Tpp);
    // Cut in a copy, so the exact packed array stays as it was.
    Vec v = Vpk;
    mcm_zero_multicentre_two_electron(v.data(), off, NA);
    // The last energy of the series, with enuc included, and the one handed to the caller instead
    // of the reference.
    E = run.scf(Sp.data(), core.data(), v.data()) + a.enuc;
    run.report(E);
  }
  std::fflush(stdout);
  *energy = E;
}

} // namespace talvero
