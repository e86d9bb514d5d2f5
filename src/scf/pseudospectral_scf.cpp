// Pseudospectral Hartree-Fock: Coulomb and exchange matrices with the
// potentials analytic at grid points, the dealing of the grid spheres; the
// grid set-up and the SCF itself are placeholders still.
#include "scf/pseudospectral_scf.hpp"

#include "dft/shell_cutoffs.hpp"
#include "integrals/basis_values.hpp"
#include "integrals/pseudospectral_potentials.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <cstdio>

#include <algorithm>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// What both matrices need: the molecule and basis (broadcast, basis cut-off
// radii from the threshold), this process's points and weights and the
// basis values there, phi[m][g].
struct GridSide {
  // Loaded ahead of the basis, which is built from it; this is the pointer the destructor hands to
  // the memory stack.
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  // xyz holds three doubles per point and w one. phi is stored by function, so function m at point
  // g sits at m * ng + g.
  std::vector<double> xyz, w, phi;
  int nf = 0, ng = 0;
  GridSide(const char* molecule, const char* basis_name, const char* xg, const char* wg,
           double threshold, int npts) {
    mol = mol_load(1, molecule);
    basis = bas_load(1, basis_name, mol);
    // The clamp keeps the cut-off threshold positive and at most 0.5: 0 becomes 1e-300 and 2
    // becomes 0.5. The potential routines receive the caller's value unclamped.
    bfg_shell_cutoff_radii(basis, std::clamp(threshold, 1e-300, 0.5));
    nf = basis->nf;
    // A process may have no points. It then skips the reads and the potentials but still joins the
    // broadcasts and sums, with a zero contribution.
    ng = std::max(npts, 0);
    const auto G = static_cast<std::size_t>(ng);
    xyz.resize(3 * G);
    w.resize(G);
    if (ng > 0) {
      rec_read(xg, 0, xyz.data(), 24 * i64{ng});
      rec_read(wg, 0, w.data(), 8 * i64{ng});
    }
    phi.assign(static_cast<std::size_t>(nf) * G, 0.0);
    // Values of one atom's functions at one point; they are spread into the rows of phi, so that
    // the quadrature loops below run over contiguous points.
    std::vector<double> v(static_cast<std::size_t>(std::max(basis->nf_max, 1)));
    for (int a = 0; a < basis->natom; ++a) {
      const shell_set_rec* set = basis->sets[a];
      const int f0 = basis->atom_first[a];
      for (int g = 0; g < ng; ++g) {
        int2e_atom_basis_values_at_point(v.data(), xyz.data() + 3 * g, basis->coords + 3 * a, set);
        for (int p = 0; p < set->nf; ++p) phi[static_cast<std::size_t>(f0 + p) * G + g] = v[p];
      }
    }
  }
  ~GridSide() { mem(mol, 0, -1); }
  // A copy would hand the same molecule pointer to the memory stack a second time.
  GridSide(const GridSide&) = delete;
  GridSide& operator=(const GridSide&) = delete;
};

// k packed matrices read on the master and broadcast.
std::vector<double> read_packed(const char* name, i64 packed, int k) {
  std::vector<double> D(static_cast<std::size_t>(packed * k));
  if (run_state.master) rec_read(name, 0, D.data(), 8 * packed * k);
  message(D.data(), static_cast<int>(D.size()), MSG_DOUBLE, 0, 'b');
  return D;
}

// Trace of the product of two symmetric matrices from their lower triangles. Off-diagonal elements
// count twice: for n = 2 the sum is A0 B0 + 2 A1 B1 + A2 B2.
double packed_trace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, q = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++q) t += (i == j ? 1.0 : 2.0) * A[q] * B[q];
  return t;
}

} // namespace

// The potential of the density is evaluated at this process's points, then F_mn is the weighted
// sum of phi_m v phi_n over them. Only the sum over the processes is the full matrix.
void scf_ps_coulomb(const char* FJ, const char* DJ, const char* xg, const char* wg,
                    const char* molecule, const char* basis, double threshold, int npts) {
  GridSide s(molecule, basis, xg, wg, threshold, npts);
  const int nf = s.nf, ng = s.ng;
  const auto G = static_cast<std::size_t>(ng);
  const i64 packed = i64{nf} * (nf + 1) / 2;
  const auto D = read_packed(DJ, packed, 1);
  std::vector<double> v(G, 0.0), F(static_cast<std::size_t>(packed), 0.0);
  if (ng > 0)
    int2e_pseudospectral_coulomb(v.data(), D.data(), s.xyz.data(), s.basis, ng, 1, threshold);
  // Folding the weights into the potential once saves a multiplication for every function pair.
  for (std::size_t g = 0; g < G; ++g) v[g] *= s.w[g];
  for (int m = 0, q = 0; m < nf; ++m) {
    const double* pm = s.phi.data() + static_cast<std::size_t>(m) * G;
    for (int n = 0; n <= m; ++n, ++q) {
      const double* pn = s.phi.data() + static_cast<std::size_t>(n) * G;
      double t = 0.0;
      for (std::size_t g = 0; g < G; ++g) t += v[g] * pm[g] * pn[g];
      F[static_cast<std::size_t>(q)] = t;
    }
  }
  // Every process has to reach this sum, including one without points.
  message(F.data(), static_cast<int>(packed), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(FJ, 0, F.data(), 8 * packed);
    std::printf("EJ=%18.12lf\n", 0.5 * packed_trace(F.data(), D.data(), nf));
  }
}

// Builds k exchange matrices, one per density, in three steps: the density is contracted with the
// basis values to X, the potential routine turns X into B, and the quadrature of phi with B gives
// K.
void scf_ps_exchange(const char* FK, const char* DK, const char* xg, const char* wg,
                     const char* molecule, const char* basis, double threshold, int npts, int k) {
  GridSide s(molecule, basis, xg, wg, threshold, npts);
  const int nf = s.nf, ng = s.ng;
  const auto G = static_cast<std::size_t>(ng);
  const auto N = static_cast<std::size_t>(nf);
  const i64 packed = i64{nf} * (nf + 1) / 2;
  const auto D = read_packed(DK, packed, k);
  // X[d][n][g] = sum_s D_ns phi_s(r_g).
  std::vector<double> X(static_cast<std::size_t>(k) * N * G, 0.0), B(X.size(), 0.0);
  for (int d = 0; d < k; ++d) {
    const double* Dd = D.data() + d * packed;
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t t = 0; t < N; ++t) {
        // Only the lower triangle is stored, so the larger index selects the row: n = 1, t = 3
        // reads element 3 * 4 / 2 + 1 = 7.
        const double c = Dd[n >= t ? n * (n + 1) / 2 + t : t * (t + 1) / 2 + n];
        // A zero density element adds nothing, so the loop over the points is skipped.
        if (c == 0.0) continue;
        double* x = X.data() + (static_cast<std::size_t>(d) * N + n) * G;
        const double* p = s.phi.data() + t * G;
        for (std::size_t g = 0; g < G; ++g) x[g] += c * p[g];
      }
  }
  if (ng > 0)
    int2e_pseudospectral_exchange(B.data(), X.data(), s.xyz.data(), s.basis, ng, k, threshold, 0);
  // Kd is one full square reused for each density; every element is assigned before it is read.
  std::vector<double> F(static_cast<std::size_t>(packed * k), 0.0), Kd(N * N);
  for (int d = 0; d < k; ++d) {
    const double* Bd = B.data() + static_cast<std::size_t>(d) * N * G;
    // The full square is needed, not just a triangle: on a finite grid K_ml and K_lm come from
    // different sums and need not agree.
    for (std::size_t m = 0; m < N; ++m)
      for (std::size_t l = 0; l < N; ++l) {
        const double* pm = s.phi.data() + m * G;
        const double* bl = Bd + l * G;
        double t = 0.0;
        for (std::size_t g = 0; g < G; ++g) t += s.w[g] * pm[g] * bl[g];
        Kd[m * N + l] = t;
      }
    double* Fd = F.data() + d * packed;
    // The packed element is the mean of the two: 0.4 and 0.6 give 0.5.
    for (std::size_t m = 0, q = 0; m < N; ++m)
      for (std::size_t l = 0; l <= m; ++l, ++q) Fd[q] = 0.5 * (Kd[m * N + l] + Kd[l * N + m]);
  }
  message(F.data(), static_cast<int>(F.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(FK, 0, F.data(), 8 * packed * k);
    // One energy line per density, each from its own K and D.
    for (int d = 0; d < k; ++d)
      std::printf("EK=%18.12lf\n", 0.5 * packed_trace(F.data() + d * packed, D.data() + d * packed, nf));
  }
}

// Will place the points and weights of the pseudospectral grid.
int scf_pseudospectral_grid(const char*, const char*, const char*, const char*, const char*) {
  run_not_available("pseudospectral grid (scf_pseudospectral_grid)");
}

// Will run Hartree-Fock with Coulomb and exchange on the grid.
void scf_pseudospectral_driver(const char*, const char*, const char*, const char*, const char*,
                               const char*, const double*, double, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               double*, int, int, int, int, int, int) {
  run_not_available("pseudospectral SCF (scf_pseudospectral_driver)");
}

// Deals the spheres greedily, the most expensive first, each to the process with the least load so
// far. Costs {3, 5, 4} on two processes: 5 goes to process 0, then 4 and 3 to process 1, so owner
// is {1, 0, 1} and load {5, 7}. With any spheres to deal, nprocs must be at least 1.
void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs) {
  // The caller's loads are overwritten, not added to.
  std::fill(load, load + nprocs, 0);
  std::vector<int> order(static_cast<std::size_t>(std::max(nspheres, 0)));
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps spheres of equal cost in index order, so equal input gives the same
  // dealing on every process.
  std::stable_sort(order.begin(), order.end(), [cost](int a, int b) { return cost[a] > cost[b]; });
  for (int s : order) {
    // On a tie the lowest process number wins, as min_element returns the first minimum.
    const int p = static_cast<int>(std::min_element(load, load + nprocs) - load);
    owner[s] = p;
    load[p] += cost[s];
  }
}

} // namespace talvero
