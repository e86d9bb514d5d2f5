// Throughput of the nonlocal C6 pair sums (point pairs per second over all
// processes) on 10^4 grid points, beside a plain double loop over the same
// pairs measured in the same run (one process). Run:
// build/bench/c6_pair_bench [points], or under mpiexec -n P for the scaling
// of the block-pair deal (the time of the slowest process).
#include "dft/dispersion/c6_kernel.hpp"
#include "runtime/run.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;

// R holds x, y, z of each point in turn (3n values); atom holds the owning atom of each point and
// never decreases along the list.
struct Points {
  int n;
  std::vector<double> R;
  std::vector<std::int32_t> atom;
};

// n points scattered over a 12-bohr box, in 8 runs of one atom each.
Points make_points(int n) {
  // The fixed seed gives every process the same points without any communication.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Points p{n, std::vector<double>(3 * static_cast<std::size_t>(n)), std::vector<std::int32_t>(n)};
  for (int i = 0; i < n; ++i) {
    // The product is formed in 64 bits so that it cannot overflow for large n. With n = 10000,
    // points 0 to 1249 get atom 0, point 1250 starts atom 1 and point 9999 gets atom 7.
    p.atom[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 8 / n); // grids come atom by atom
    for (int c = 0; c < 3; ++c) p.R[3 * i + c] = 6.0 * u(rng);
  }
  return p;
}

// Returns form values per point, point after point. Each point draws five deviates whatever the
// form, so all forms start from the same local data.
std::vector<double> quantities(const Points& p, int form, int mode) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const c6_params prm{0.0093, 5.9, 0.0, 4.0, 1.3853985113968192};
  std::vector<double> Q(static_cast<std::size_t>(p.n) * form);
  for (int i = 0; i < p.n; ++i) {
    const c6_point_rec pt{0.01 + 0.5 * u(rng), 0.1 * u(rng), -0.1 * u(rng), 0.05 * u(rng)};
    xc_c6_local(&Q[static_cast<std::size_t>(form) * i], pt, prm, form, mode, 0.05 + 0.1 * u(rng));
  }
  return Q;
}

// Plain loops over the pairs j < i and the self pairs: form 1 and form 3
// potentials written directly from the pair formulas.
[[gnu::noinline]] void plain_form1(double* A, const double* Q, const double* R, int n, double a) {
  const double a2 = a * a;
  for (int i = 0; i < n; ++i) {
    A[i] += -Q[i] / (a2 * a2 * a2);
    for (int j = 0; j < i; ++j) {
      const double dx = R[3 * j] - R[3 * i], dy = R[3 * j + 1] - R[3 * i + 1],
                   dz = R[3 * j + 2] - R[3 * i + 2];
      const double x = 1.0 / (dx * dx + dy * dy + dz * dz + a2);
      const double phi = -x * x * x;
      A[j] += Q[i] * phi;
      A[i] += Q[j] * phi;
    }
  }
}

[[gnu::noinline]] void plain_form3(double* A, const double* Q, const double* R, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double dx = R[3 * j] - R[3 * i], dy = R[3 * j + 1] - R[3 * i + 1],
                   dz = R[3 * j + 2] - R[3 * i + 2];
      const double R2 = dx * dx + dy * dy + dz * dz;
      // With R2 = 0 for a self pair, g reduces to the third value of the point, which therefore
      // must not be zero.
      const double gj = Q[3 * j + 1] * R2 + Q[3 * j + 2], gi = Q[3 * i + 1] * R2 + Q[3 * i + 2];
      const double S = gi + gj;
      // A self pair passes through both the j and the i updates below, which then hit the same
      // entries, so its factor is halved: -0.75 twice makes the full -1.5.
      const double Phi = (i == j ? -0.75 : -1.5) / (gi * gj * S);
      // Derivatives of Phi with respect to gj and gi; the chain rule then gives the factor R2 for
      // the second value of a point and 1 for the third.
      const double Pj = -Phi * (1.0 / gj + 1.0 / S), Pi = -Phi * (1.0 / gi + 1.0 / S);
      const double NN = Q[3 * i] * Q[3 * j];
      A[3 * j] += Q[3 * i] * Phi;
      A[3 * j + 1] += NN * R2 * Pj;
      A[3 * j + 2] += NN * Pj;
      A[3 * i] += Q[3 * j] * Phi;
      A[3 * i + 1] += NN * R2 * Pi;
      A[3 * i + 2] += NN * Pi;
    }
}

// Divides the largest absolute difference by the largest magnitude in b, not element by element,
// so entries near zero do not dominate. The floor 1e-300 avoids 0/0 when b is all zero; b must be
// at least as long as a.
double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0, s = 1e-300;
  for (std::size_t k = 0; k < a.size(); ++k) {
    m = std::max(m, std::fabs(a[k] - b[k]));
    s = std::max(s, std::fabs(b[k]));
  }
  return m / s;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool alone = run_state.nproc == 1;
  // Other processes lose their output here, so the printing below needs no rank test while all of
  // them still run the same calls.
  if (!run_state.master && !std::freopen("/dev/null", "w", stdout)) return 1;
  const Points p = make_points(n);
  // Counts self pairs too, and in double because the int product would overflow above n = 46340;
  // 10000 points give 50005000 pairs.
  const double pairs = 0.5 * double(n) * double(n + 1);
  std::printf("nonlocal C6 pair sums, %d points, %.3g point pairs per sweep, %d process(es)\n",
              n, pairs, run_state.nproc);
  std::printf("%-44s %12s %14s\n", "operation", "seconds", "pairs/second");
  auto report = [&](const char* what, double t) {
    std::printf("%-44s %12.4f %14.4g\n", what, t, pairs / t);
  };
  struct Setting {
    const char* name;
    int form, mode, variant;
  };
  for (const Setting s : {Setting{"form 1", 1, 0, 0}, Setting{"form 2 (variant 1)", 2, 1, 1},
                          Setting{"form 3", 3, 0, 0}, Setting{"form 4", 4, 1, 4}}) {
    const std::vector<double> Q = quantities(p, s.form, s.mode);
    c6_pair_args in;
    in.Q = Q.data();
    in.R = p.R.data();
    in.atom = p.atom.data();
    in.n = n;
    // Must match the eight runs of make_points; the gradient length 24 = 3 * 8 follows from it.
    in.natoms = 8;
    in.form = s.form;
    in.variant = s.variant;
    in.a = 4.0;
    std::vector<double> A(Q.size()), G(24);
    char label[64];
    std::snprintf(label, sizeof label, "%s potential", s.name);
    report(label, bench::collective_seconds([&] { xc_c6_pair_potential(A.data(), in); }, 3));
    std::snprintf(label, sizeof label, "%s gradient", s.name);
    report(label, bench::collective_seconds([&] { xc_c6_pair_gradient(A.data(), G.data(), in); }, 2));
    {
      // Size of a packed symmetric form x form block per point: 1, 3, 6 and 10 for forms 1 to 4.
      const int E = 3, nb = s.form * (s.form + 1) / 2;
      std::vector<double> X(Q.size() * E, 0.5), Y(Q.size() * E), B(static_cast<std::size_t>(n) * nb);
      // The Hessian buffers follow the 24 nuclear coordinates: 24 columns for D, and 24 * 25 / 2 =
      // 300 for H.
      std::vector<double> D(Q.size() * 24), H(300);
      std::snprintf(label, sizeof label, "%s response (A and B)", s.name);
      report(label, bench::collective_seconds([&] { xc_c6_pair_response(A.data(), B.data(), in); }, 1));
      std::snprintf(label, sizeof label, "%s cross response, 3 vectors", s.name);
      report(label,
             bench::collective_seconds([&] { xc_c6_pair_cross_response(Y.data(), X.data(), E, in); }, 1));
      std::snprintf(label, sizeof label, "%s nuclear Hessian", s.name);
      report(label, bench::collective_seconds([&] { xc_c6_pair_hessian(D.data(), H.data(), in); }, 1));
    }
    // Fresh zeroed arrays, because the timed plain loops keep adding into A, which would spoil a
    // comparison.
    std::vector<double> ref(Q.size(), 0.0), got(Q.size(), 0.0);
    xc_c6_pair_potential(got.data(), in);
    if (!alone) continue;
    if (s.form == 1) {
      report("form 1 potential, plain loop",
             bench::best_seconds([&] { plain_form1(A.data(), Q.data(), p.R.data(), n, 4.0); }, 3));
      plain_form1(ref.data(), Q.data(), p.R.data(), n, 4.0);
      std::printf("%-44s %12.2e\n", "  largest relative difference", max_rel_diff(got, ref));
    } else if (s.form == 3) {
      report("form 3 potential, plain loop",
             bench::best_seconds([&] { plain_form3(A.data(), Q.data(), p.R.data(), n); }, 3));
      plain_form3(ref.data(), Q.data(), p.R.data(), n);
      std::printf("%-44s %12.2e\n", "  largest relative difference", max_rel_diff(got, ref));
    }
  }
  run_mpi_stop();
  return 0;
}
