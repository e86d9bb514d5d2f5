// Spin-orbital CCD: amplitudes, the left vector of the energy functional and
// the response densities; and the form with a stored quadruples array.
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ci_products.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct CcdSettings {
  double threshold;
  int passes;
  bool quadruples; // the quadratic term through a stored quadruples array
};

// The inputs of both drivers.
struct CcdBlocks {
  MemDoubles Foo, Fvv, Roooo, V, Rvovo, Rvvvv;
  explicit CcdBlocks(const so_call& c)
      : Foo(c.dims.oo()), Fvv(c.dims.vv()), Roooo(c.dims.oooo()), V(c.dims.vvoo()),
        Rvovo(c.dims.vvoo()), Rvvvv(c.dims.vvvv()) {
    const so_record_set& r = c.records;
    const so_dims d = c.dims;
    rec_read_as(r.Foo, Foo.data(), d.oo());
    rec_read_as(r.Fvv, Fvv.data(), d.vv());
    rec_read_as(r.Roooo, Roooo.data(), d.oooo());
    rec_read_as(r.Rvvoo, V.data(), d.vvoo());
    rec_read_as(r.Rvovo, Rvovo.data(), d.vvoo());
    rec_read_as(r.Rvvvv, Rvvvv.data(), d.vvvv());
  }
};

double quarter_dot_ccd_drivers(const double* x, const double* y, i64 n) { return vec_dot(x, y, n) / 4; }

// Amplitudes that miss the threshold give no energy, and a left vector that
// misses it no densities: the run stops.
[[noreturn]] void ccd_not_converged(const char* what, int passes, double G) {
  run_stop_not_converged(what, passes, "passes", "a fixed limit of the S_ family", G);
}

// The amplitude iterations; returns the energy of the last pass and sets
// tau to 1/4 <T2, T2> of that pass.
double amplitudes_ccd_drivers(const so_call& c, const CcdBlocks& b, const CcdSettings& s, double* T2,
                  double* R, double* T4, double* tau) {
  const so_dims d = c.dims;
  const i64 M = d.vvoo();
  double E = 0.0, G = 0.0;
  int pass = 0;
  so_diis diis(M);
  // The lowest Ritz vector of the kept passes with the reference chooses
  // the root, DIIS converges on it.
  so_reference_ritz ritz(M, false, so_reference_ritz::kStart);
  for (; pass < s.passes; ++pass) {
    vec_copy(R, b.V.data(), M);
    so_t2_residual_t2_linear(R, T2, b.Foo.data(), b.Fvv.data(), b.Roooo.data(), b.Rvovo.data(),
                             b.Rvvvv.data(), d);
    if (s.quadruples) {
      vec_fill(T4, M * M, 0.0);
      so_t4_add_scaled_t2_t2_product(T4, T2, T2, 0.5, d);
      so_t2_residual_from_t4(R, T4, b.V.data(), d);
    } else {
      so_t2_residual_quadratic(R, T2, T2, b.V.data(), 1.0, d);
    }
    *tau = quarter_dot_ccd_drivers(T2, T2, M);
    const double eV = quarter_dot_ccd_drivers(b.V.data(), T2, M), eR = quarter_dot_ccd_drivers(R, T2, M);
    E = (eV + eR) / (1.0 + *tau);
    vec_axpy(R, T2, M, -E);
    G = std::sqrt(quarter_dot_ccd_drivers(R, R, M));
    if (s.quadruples)
      std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(*tau), G);
    else
      std::printf(" E =%16.12lf, T =%16.12lf, G =%16.12lf\n", E, std::sqrt(*tau), G);
    std::fflush(stdout);
    if (G <= s.threshold) break;
    if (ritz.takes_step(G))
      ritz.extrapolate(E, {{T2, R, b.V.data(), M, 0.25}});
    else
      diis.extrapolate({{T2, R, M, 0.25}});
    so_t2_update_denominators(T2, R, b.Foo.data(), b.Fvv.data(), 0.0, d);
  }
  if (pass == s.passes) ccd_not_converged("CCD amplitude equations", s.passes, G);
  return E;
}

// The left-hand iterations; returns zeta = 1/4 <Z, T2> of the last pass.
double left_vector(const so_call& c, const CcdBlocks& b, const CcdSettings& s, double E,
                   const double* T2, double* Z, double* R) {
  const so_dims d = c.dims;
  const i64 M = d.vvoo();
  double zeta = 0.0, G = 0.0;
  int pass = 0;
  so_diis diis(M);
  for (; pass < s.passes; ++pass) {
    zeta = quarter_dot_ccd_drivers(Z, T2, M);
    vec_copy(R, b.V.data(), M);
    vec_scale(R, M, 1.0 - zeta);
    so_t2_residual_t2_linear(R, Z, b.Foo.data(), b.Fvv.data(), b.Roooo.data(), b.Rvovo.data(),
                             b.Rvvvv.data(), d);
    so_t2_residual_quadratic(R, b.V.data(), Z, T2, 1.0, d);
    so_t2_residual_quadratic(R, Z, b.V.data(), T2, 1.0, d);
    vec_axpy(R, Z, M, -E);
    G = std::sqrt(quarter_dot_ccd_drivers(R, R, M));
    if (s.quadruples)
      std::printf(" G =%12.8lf\n", G);
    else
      std::printf(" Z =%16.12lf, ZT=%16.12lf, G =%16.12lf\n", std::sqrt(quarter_dot_ccd_drivers(Z, Z, M)),
                  zeta, G);
    std::fflush(stdout);
    if (G <= s.threshold) break;
    diis.extrapolate({{Z, R, M, 0.25}});
    so_t2_update_denominators(Z, R, b.Foo.data(), b.Fvv.data(), 0.0, d);
  }
  if (pass == s.passes) ccd_not_converged("CCD left-vector equations", s.passes, G);
  return zeta;
}

void run_ccd(const so_call& c, const CcdSettings& s) {
  const so_dims d = c.dims;
  const i64 M = d.vvoo();
  std::printf("\n CCD:\n");
  std::fflush(stdout);
  const CcdBlocks b(c);
  MemDoubles T2(M), Z(M), R(M);
  MemDoubles T4(s.quadruples ? M * M : 1);
  vec_fill(T2.data(), M, 0.0);
  so_t2_update_denominators(T2.data(), b.V.data(), b.Foo.data(), b.Fvv.data(), 0.0, d);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", quarter_dot_ccd_drivers(b.V.data(), T2.data(), M),
              std::sqrt(quarter_dot_ccd_drivers(T2.data(), T2.data(), M)));
  std::fflush(stdout);
  double tau = 0.0;
  const double E = amplitudes_ccd_drivers(c, b, s, T2.data(), R.data(), T4.data(), &tau);
  *c.energy = E;
  // The left vector serves the densities alone: the quadruples route prints
  // them; the other writes records, which only a caller that reads them
  // asks for.
  if (!s.quadruples && !c.densities) return;
  vec_copy(Z.data(), T2.data(), M);
  if (s.quadruples) vec_scale(Z.data(), M, 1.0 / (1.0 + tau));
  const double zeta = left_vector(c, b, s, E, T2.data(), Z.data(), R.data());

  MemDoubles Doo(d.oo()), Dvv(d.vv());
  vec_fill(Doo.data(), d.oo(), 0.0);
  vec_fill(Dvv.data(), d.vv(), 0.0);
  if (s.quadruples) {
    so_density_from_doubles(Z.data(), T2.data(), Doo.data(), Dvv.data(), nullptr, nullptr,
                            nullptr, d);
    std::printf("Doo:\n");
    if (d.no > 0) out_print_matrix(Doo.data(), d.no, d.no, 0);
    std::printf("Dvv:\n");
    if (d.nv > 0) out_print_matrix(Dvv.data(), d.nv, d.nv, 0);
    std::fflush(stdout);
    return;
  }
  MemDoubles Poooo(d.oooo()), Pvvoo(M), Pvovo(M), Pvvvv(d.vvvv());
  vec_fill(Poooo.data(), d.oooo(), 0.0);
  vec_fill(Pvovo.data(), M, 0.0);
  vec_fill(Pvvvv.data(), d.vvvv(), 0.0);
  vec_copy(Pvvoo.data(), T2.data(), M);
  vec_scale(Pvvoo.data(), M, 1.0 - zeta);
  vec_axpy(Pvvoo.data(), Z.data(), M, 1.0);
  so_density_from_doubles(Z.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(),
                          Pvovo.data(), Pvvvv.data(), d);
  so_t2_residual_quadratic(Pvvoo.data(), T2.data(), T2.data(), Z.data(), 1.0, d);
  vec_scale(Pvvoo.data(), M, 0.25);
  const so_record_set& r = c.records;
  rec_write_as(r.Doo, Doo.data(), d.oo());
  rec_write_as(r.Dvv, Dvv.data(), d.vv());
  rec_write_as(r.Poooo, Poooo.data(), d.oooo());
  rec_write_as(r.Pvvoo, Pvvoo.data(), M);
  rec_write_as(r.Pvovo, Pvovo.data(), M);
  rec_write_as(r.Pvvvv, Pvvvv.data(), d.vvvv());
}

} // namespace

void so_ccd_run(const so_call& c) { run_ccd(c, {1e-10, 128, false}); }

// The same thresholds as so_ccd_run: a residual norm of 1e-6 would leave the
// energy about 1e-9 from the converged one.
void so_ccd_n8_run(const so_call& c) { run_ccd(c, {1e-10, 128, true}); }

std::int64_t so_method_work_doubles(so_method m, so_dims d) {
  const i64 M = d.vvoo();
  const i64 blocks = 3 * d.oo() + 2 * d.vo() + 3 * d.vv() + 2 * d.oooo() + d.vooo() + 2 * M +
                     d.vvvo() + 2 * d.vvvv();
  // Arrays of the drivers, the largest kernel temporaries (the quadratic
  // doubles kernel: four vvoo arrays and an oooo one), a DIIS history of
  // singles and doubles and (CID, CISD) the Ritz history beside it.
  const i64 arrays = 12 * M + 6 * d.vo() + 2 * d.oooo() + d.oo() + d.vv() +
                     so_diis::work_doubles(d.vo() + M) +
                     so_reference_ritz::work_doubles(d.vo() + M);
  const bool quadruples = m == so_method::ccd_n8 || m == so_method::ccsd_n8 ||
                          m == so_method::ccsdsd_n8;
  // The CC2 excited state and the CCSDSD states: the CIS matrix and vectors
  // (their DIIS histories are no longer than the amplitudes' one above).
  const i64 K = d.vo();
  const bool ccsdsd = m == so_method::ccsdsd || m == so_method::ccsdsd_n8;
  const i64 excited = m == so_method::cc2 ? K * (K + 1) / 2 + K * K
                      : ccsdsd        ? K * (K + 1) / 2 + K * K + K + 30
                                      : 0;
  // The stored-triples CCSD: the triples and a density block per block.
  const i64 densities = d.oo() + K + d.vv() + d.oooo() + d.vooo() + 3 * M + d.vvvo() + d.vvvv();
  const i64 triples = m == so_method::ccsd_n8     ? K * K * K + densities
                      : m == so_method::ccsdsd_n8 ? K * K * K
                                                  : 0;
  // MP4T: two triples arrays, seven factor pairs and the largest kernel
  // temporaries (the Fock operator's dressed factors, the fit's
  // intermediates, the ladders' triples slices).
  const i64 pair = d.vooo() + d.vvvo();
  const i64 mp4t = m == so_method::mp4t
                       ? 2 * K * K * K + 9 * pair + 4 * M + d.oooo() + d.vvvv() +
                             (d.oo() + 3 * d.no + 1) * d.vv() * d.nv
                       : 0;
  // CCSDT_N9: the quadruples array beside four triples arrays.
  const i64 ccsdt_n9 = m == so_method::ccsdt_n9 ? K * K * K * K + 4 * K * K * K + 5 * M + 3 * K : 0;
  // The CI drivers: the density blocks of CID and CISD; the singles
  // matrices and vectors of the reference-and-singles words, with two
  // (CIS(DT)) or three (CIDS) triples arrays.
  const bool singles_space = m == so_method::cis || m == so_method::cis2dt ||
                             m == so_method::ciss || m == so_method::cis2 ||
                             m == so_method::cis3 || m == so_method::cids;
  const i64 N = K + 1;
  const i64 ci = (m == so_method::cid || m == so_method::cisd ? blocks : 0) +
                 (singles_space ? K * (K + 1) / 2 + 8 * N * N + 4 * N : 0) +
                 (m == so_method::cis2dt ? 2 * K * K * K
                  : m == so_method::cids ? 3 * K * K * K
                                         : 0);
  return std::max(blocks + arrays + excited + triples + mp4t + ccsdt_n9 + ci +
                      (quadruples ? M * M : 0),
                  std::max(so_triples_work_doubles(m, d), so_product_ci_work_doubles(m, d)));
}

} // namespace talvero
