#include "models/nddo_fit/threecentre_terms.hpp"

#include "dft/grids/polar_rules.hpp"
#include "models/nddo_fit/radial_fit.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kTripleRecords = 45;

[[noreturn]] void threecentre_stop(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// One block of the triple: sets of A and B (0 o, 1 v) and its records.
struct TripleBlock {
  int setA, setB;
  int nddo_triple_rec::*count;
  nddo_triple_term_rec (nddo_triple_rec::*terms)[kTripleRecords];
};
constexpr TripleBlock kTripleBlocks[4] = {
    {0, 0, &nddo_triple_rec::nfoo, &nddo_triple_rec::fooij},
    {1, 0, &nddo_triple_rec::nfvo, &nddo_triple_rec::fvoij},
    {0, 1, &nddo_triple_rec::nfov, &nddo_triple_rec::fovij},
    {1, 1, &nddo_triple_rec::nfvv, &nddo_triple_rec::fvvij}};

int set_l(const nddo_atom_type_rec& e, int set) { return set == 0 ? e.L : e.Lv; }

} // namespace

nddo_threecentre_errors nddo_fit_threecentre(const nddo_atom_type_rec& A,
                                             const nddo_atom_type_rec& B,
                                             const nddo_atom_type_rec& K, nddo_triple_rec& triple,
                                             int print, double target,
                                             const nddo_threecentre_grid& grid) {
  if (run_state.master) std::printf("(%d,%d|%d)\n", A.Z, B.Z, K.Z);
  const int nt = grid.nt, ns = grid.ns, nR = grid.nR;
  if (nt < 2 || nt % 2 != 0 || ns < 1 || nR < 1)
    threecentre_stop("three-centre grid needs an even polar count and radial points");
  const i64 np = i64{nt} * ns * nR;
  Vec conf(static_cast<std::size_t>(9 * np)), weights(static_cast<std::size_t>(np));
  Vec t(nt), wt(nt), s(ns), ws(ns), R(nR), wR(nR);
  grid_triple_spheroidal(conf.data(), weights.data(), t.data(), wt.data(), s.data(), ws.data(),
                         grid.scale, R.data(), wR.data(), 3, nt, ns, nR);
  // Element counts of the four blocks (0 when a set is missing).
  int count[4] = {};
  int size[4] = {};
  for (int b = 0; b < 4; ++b) {
    const int la = set_l(A, kTripleBlocks[b].setA), lb = set_l(B, kTripleBlocks[b].setB);
    if (la < 0 || lb < 0) continue;
    size[b] = (la + 1) * (la + 1) * (lb + 1) * (lb + 1);
    Vec zero(static_cast<std::size_t>(size[b]), 0.0), reduced(static_cast<std::size_t>(size[b]));
    count[b] = nddo_block_matrix_reduce(reduced.data(), zero.data(), nullptr, la, lb, 1.0);
    if (count[b] > kTripleRecords)
      threecentre_stop("three-centre block with more independent elements than its record holds");
  }
  std::vector<Vec> table(4);
  for (int b = 0; b < 4; ++b) table[b].assign(static_cast<std::size_t>(count[b] * np), 0.0);
  Vec block(256), reduced(256);
  for (i64 g = 0; g < np; ++g) {
    const double* c = conf.data() + 9 * g;
    const i64 ts = g % (i64{nt} * ns);
    if (g % nt == 0 && run_state.master) {
      if (print > 1) std::printf("r=%11.8lf s=%11.8lf\n", R[g / (nt * ns)], s[ts / nt]);
      else if (print == 1) {
        std::printf(".");
        std::fflush(stdout);
      }
    }
    const double rho = c[6];
    for (int b = 0; b < 4; ++b) {
      if (count[b] == 0) continue;
      const int la = set_l(A, kTripleBlocks[b].setA), lb = set_l(B, kTripleBlocks[b].setB);
      nddo_threecentre_potential_block(block.data(), c, c + 3, c + 6, &A, &B, 1.0, &K,
                                       kTripleBlocks[b].setA, kTripleBlocks[b].setB, 0);
      nddo_block_matrix_reduce(reduced.data(), block.data(), nullptr, la, lb, rho);
      for (int e = 0; e < count[b]; ++e) table[b][static_cast<std::size_t>(e * np + g)] = reduced[e];
      if (print > 1 && run_state.master) {
        std::printf(" %13.10lf ", t[g % nt]);
        for (int e = 0; e < count[b]; ++e) std::printf(" %13.10lf", reduced[e]);
      }
    }
    if (print > 1 && run_state.master) std::printf("\n");
    if (print == 1 && run_state.master && ts == i64{nt} * ns - 1) std::printf("\n");
  }
  // Fits and their errors over the grid.
  nddo_threecentre_errors errors;
  for (int b = 0; b < 4; ++b) {
    nddo_triple_term_rec* recs = triple.*(kTripleBlocks[b].terms);
    for (int e = 0; e < count[b]; ++e) {
      const double* y = table[b].data() + static_cast<std::size_t>(e) * np;
      nddo_radial_fit_data data;
      data.values = std::span<const double>(y, static_cast<std::size_t>(np));
      data.weights = weights;
      data.t = t;
      data.s = s;
      data.R = R;
      data.nt = nt;
      data.ns = ns;
      data.nR = nR;
      data.a1 = 1.0;
      data.tol = 1e-6;
      data.target = target;
      data.max_t = data.max_s = data.max_r = 9;
      data.scan = 0;
      nddo_radial_fit(&recs[e], data);
      double em = 0.0, ew = 0.0;
      for (i64 g = 0; g < np; ++g) {
        double f = 0.0;
        nddo_fitted_function_3d_value(&f, &recs[e], t[g % nt], s[(g / nt) % ns], R[g / (i64{nt} * ns)]);
        const double dev = f - y[g];
        em = std::max(em, std::fabs(dev));
        ew += weights[g] * dev * dev;
      }
      ew = std::sqrt(ew);
      errors.em.push_back(em);
      errors.ew.push_back(ew);
      if (run_state.master) {
        std::printf(" i=%2d: em=%10.8lf ew=%10.8lf\n", e, em, ew);
        std::fflush(stdout);
      }
    }
    triple.*(kTripleBlocks[b].count) = count[b];
  }
  return errors;
}

} // namespace talvero
