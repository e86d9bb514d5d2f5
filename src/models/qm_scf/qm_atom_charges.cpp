// Per-atom charges and radii of the QM model.
#include "models/qm_scf/qm_atom_charges.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

[[noreturn]] void refuse(const char* text) {
  std::printf("\n QM model: %s\n", text);
  run_abort();
}

} // namespace

void qm_charges_continuous(double* q, const double* u, const double* v, int n, int Q) {
  if (n < 1) return;
  double s1 = 0.0, su = 0.0;
  for (int i = 0; i < n; ++i) {
    // Only an exact zero is caught, because both sums and the final charges divide by v.
    if (v[i] == 0.0) refuse("a charge parameter v of zero leaves the atom charges undefined");
    s1 += 1.0 / v[i];
    su += u[i] / v[i];
  }
  // Summing (lambda - u_i)/v_i over the atoms and setting the result to Q gives this lambda. For u
  // = {0, 1}, v = {1, 1} and Q = 0 it is (0 + 1)/2 = 0.5, so q = {0.5, -0.5}.
  const double lambda = (Q + su) / s1;
  for (int i = 0; i < n; ++i) q[i] = (lambda - u[i]) / v[i];
}

void qm_charges_integer(double* q, const double* u, const double* v, const int* nq, const int* nu, int n, int Q) {
  long long electrons = -static_cast<long long>(Q), levels = 0;
  for (int i = 0; i < n; ++i) {
    electrons += nq[i];
    // A negative nu counts as no levels, which matches the fill loop below, where it yields no
    // entry.
    levels += std::max(nu[i], 0);
  }
  for (int i = 0; i < n; ++i) q[i] = nq[i];
  if (electrons <= 0) return;
  if (electrons > levels) {
    char text[160];
    std::snprintf(text, sizeof text, "%lld electrons do not fit into the %lld levels of the atoms", electrons, levels);
    refuse(text);
  }
  std::vector<double> e;
  std::vector<int> owner;
  e.reserve(static_cast<std::size_t>(levels));
  owner.reserve(static_cast<std::size_t>(levels));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < nu[i]; ++k) {
      // This is minus the slope u + v q of the continuous energy at q = nq - k, the cost of adding
      // an electron to an atom that already holds k.
      e.push_back((k - nq[i]) * v[i] - u[i]);
      owner.push_back(i);
    }
  std::vector<int> order(e.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices stably keeps ties in list order. Two atoms with u = 0, v = 1, nq = 1, nu = 2
  // and Q = 1 have one electron and two levels at -1; atom 0 takes it, so q = {0, 1}.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return e[a] < e[b]; });
  for (long long k = 0; k < electrons; ++k) q[owner[order[static_cast<std::size_t>(k)]]] -= 1.0;
}

int qm_atom_param_lookup(double* radii, const int* z, const qmdata_rec* q, int n) {
  const double* r0 = qm_doubles(q, QS_R0);
  for (int i = 0; i < n; ++i) {
    // An element without an `n` line has no entry (and so no radius).
    const int e = (z[i] >= 0 && z[i] <= QM_MAX_Z) ? q->entry_of_z[z[i]] : -1;
    if (e < 0) return -1;
    // Stored before the test, so the radius of a failing atom is written too.
    radii[i] = r0[e];
    if (radii[i] < 0.5) return -1;
  }
  return 0;
}

std::string qm_atom_radius_fault(const int* z, const qmdata_rec* q, int n) {
  const double* r0 = qm_doubles(q, QS_R0);
  char text[200];
  for (int i = 0; i < n; ++i) {
    // The checks follow the lookup's order and limits; change both together, or the message may
    // name another atom.
    const int e = (z[i] >= 0 && z[i] <= QM_MAX_Z) ? q->entry_of_z[z[i]] : -1;
    if (e < 0) {
      std::snprintf(text, sizeof text, "atom %d: element %d has no parameters in the set", i + 1, z[i]);
      return text;
    }
    if (r0[e] >= 0.5) continue;
    std::snprintf(text, sizeof text,
                  "atom %d (element %d) has the cut-off radius %g bohr, below 0.5: the set's record 'r0 %d' is"
                  " missing or too small",
                  i + 1, z[i], r0[e], z[i]);
    return text;
  }
  return {};
}

} // namespace talvero
