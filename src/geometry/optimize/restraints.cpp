// Restraint terms added to every evaluation: a confinement of chosen
// internal coordinates around a centre (harmonic or on a shell, with an
// optional cone term) and anchors that keep chosen atoms in the shape of
// reference positions. Master only.
#include "geometry/optimize/restraints.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/superposition.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "report/matrix_printers.hpp"
#include "report/report_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// The count held in a record, 0 when the record does not exist.
int restraint_count(const char* name) {
  if (!rec_exists(name)) return 0;
  int n = 0;
  rec_read(name, 0, &n, sizeof n);
  return n;
}

template <class T>
std::vector<T> read_array(const char* name, long long n) {
  std::vector<T> v(static_cast<std::size_t>(n));
  if (n > 0) rec_read(name, 0, v.data(), n * static_cast<long long>(sizeof(T)));
  return v;
}

template <class T>
void write_array(const char* name, const std::vector<T>& v) {
  rec_write(name, 0, v.data(), static_cast<long long>(v.size() * sizeof(T)));
}

int atoms_of_kind(int kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

// Atom numbers outside the molecule would index past the coordinate and
// gradient arrays: the run stops with the offending entry.
void check_atoms(const int* atoms, int count, int natom, const char* what) {
  for (int i = 0; i < count; ++i)
    if (atoms[i] < 0 || atoms[i] >= natom) {
      std::printf("\n %s: atom %d of %d?\n", what, atoms[i] + 1, natom);
      run_abort();
    }
}

// Energy of the confinement and its partial derivatives in z = d.Hd and
// t = d.u' (s = sqrt(z)).
struct ConfineTerms {
  double e = 0.0, ez = 0.0, ezz = 0.0, et = 0.0, ezt = 0.0;
};

ConfineTerms confine_terms(const double* p, double z, double t, bool cone) {
  ConfineTerms c;
  const double p0 = p[0], p1 = p[1], p2 = p[2];
  if (p0 <= 0.0) {
    c.e = 0.5 * p1 * z;
    c.ez = 0.5 * p1;
  }
  // At the centre itself the shell and the cone are undefined (they divide
  // by s): both are left out there.
  if (z <= 0.0) return c;
  const double s = std::sqrt(z);
  if (p0 > 0.0) {
    c.e = p0 * p1 * (p0 * p0 / s + s - 2.0 * p0);
    c.ez = p0 * p1 * (0.5 - 0.5 * p0 * p0 / z) / s;
    c.ezz = p0 * p1 * (0.75 * p0 * p0 / z - 0.25) / (s * z);
  }
  if (cone) {
    c.e += p2 * (1.0 - t / s);
    c.ez += 0.5 * p2 * t / (z * s);
    c.ezz += -0.75 * p2 * t / (z * z * s);
    c.et = -p2 / s;
    c.ezt = 0.5 * p2 / (z * s);
  }
  return c;
}

// Second derivatives of the anchor energy E_a = min_R sum_i w_i |R a_i - b_i|^2
// (a_i, b_i the reference and current positions about their weighted
// centroids), added to the packed Cartesian Hessian H. c_i = R a_i
// is the reference turned onto the current positions. At fixed R the
// energy is quadratic in x, with the centroid projector 2 w_j (d_jk -
// w_k / W) as its Hessian; the rotation that follows x adds
// -f_xr K^-1 f_rx, where K = sum_i w_i (2 (b_i.c_i) I - b_i c_i^T - c_i b_i^T)
// is the Hessian in the rotation angles and f_rx_k = -2 w_k [c_k]x their
// coupling to atom k. A rotation that leaves every c_i in place (collinear
// anchors) is not restrained: K's null space is left out.
void add_anchor_hessian(double* H, const std::vector<int>& atoms, const Vec& w, const Vec& c,
                        const Vec& x) {
  const std::size_t N = atoms.size();
  double W = 0.0, centre[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < N; ++i) {
    W += w[i];
    for (int a = 0; a < 3; ++a) centre[a] += w[i] * x[3 * i + a];
  }
  if (!(W > 0.0)) return;
  for (double& v : centre) v /= W;
  // K (packed 3 x 3) and its pseudo-inverse Kp (dense, symmetric).
  double S[9] = {};  // sum_i w_i b_i c_i^T, S[3a + b]
  for (std::size_t i = 0; i < N; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) S[3 * a + b] += w[i] * (x[3 * i + a] - centre[a]) * c[3 * i + b];
  const double trace = S[0] + S[4] + S[8];
  double K[6], V[9], lam[3];
  for (int a = 0, p = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b, ++p) K[p] = (a == b ? 2.0 * trace : 0.0) - S[3 * a + b] - S[3 * b + a];
  eig_jacobi(K, V, lam, 3, 0);
  const double largest = std::max({std::fabs(lam[0]), std::fabs(lam[1]), std::fabs(lam[2])});
  double Kp[9] = {};
  for (int e = 0; e < 3; ++e) {
    if (!(std::fabs(lam[e]) > 1e-10 * largest)) continue;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) Kp[3 * a + b] += V[3 * e + a] * V[3 * e + b] / lam[e];
  }
  // T_k = Kp [c_k]x (3 x 3, T[3a + b]); block (j, k) = 2 w_j (d_jk - w_k / W) I
  // - 4 w_j w_k [c_j]x^T T_k.
  const auto cross = [](const double* v, double* m) {
    m[0] = 0.0;   m[1] = -v[2]; m[2] = v[1];
    m[3] = v[2];  m[4] = 0.0;   m[5] = -v[0];
    m[6] = -v[1]; m[7] = v[0];  m[8] = 0.0;
  };
  std::vector<double> T(9 * N);
  for (std::size_t k = 0; k < N; ++k) {
    double C[9];
    cross(&c[3 * k], C);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double sum = 0.0;
        for (int m = 0; m < 3; ++m) sum += Kp[3 * a + m] * C[3 * m + b];
        T[9 * k + 3 * a + b] = sum;
      }
  }
  for (std::size_t j = 0; j < N; ++j) {
    double Cj[9];
    cross(&c[3 * j], Cj);
    for (std::size_t k = 0; k < N; ++k) {
      const double diag = 2.0 * w[j] * ((j == k ? 1.0 : 0.0) - w[k] / W);
      for (int a = 0; a < 3; ++a) {
        const int row = 3 * atoms[j] + a;
        for (int b = 0; b < 3; ++b) {
          const int col = 3 * atoms[k] + b;
          if (col > row) continue;
          double coupling = 0.0;
          for (int m = 0; m < 3; ++m) coupling += Cj[3 * m + a] * T[9 * k + 3 * m + b];
          H[static_cast<std::size_t>(row) * (row + 1) / 2 + col] +=
              (a == b ? diag : 0.0) - 4.0 * w[j] * w[k] * coupling;
        }
      }
    }
  }
}

} // namespace

void opt_confine_restraint(record_name<molecule_rec> molecule, record_name<double> energy, record_name<double> gradient,
                           record_name<double> hessian, record_name<int> k, record_name<double> o, record_name<double> h,
                           record_name<double> r, record_name<double> p, record_name<int> count_l,
                           record_name<int> count_m, int mode, int print) {
  if (!run_state.master) return;
  const int L = restraint_count(count_l);
  const int M = restraint_count(count_m);
  if (L < 1 || M < 1) return;

  molecule_rec* mol = mol_load(0, molecule);
  const int natom = mol->natom;
  const int n = 3 * natom;
  const std::vector<int> list = read_array<int>(k, 5LL * (L + 1));
  for (int c = 0; c < L; ++c)
    check_atoms(&list[5 * c + 1], atoms_of_kind(list[5 * c]), natom, "confinement coordinate");
  Vec centres = read_array<double>(o, static_cast<long long>(M) * L);
  const Vec weights = read_array<double>(h, L);
  const Vec params = read_array<double>(p, 3);
  double e = 0.0;
  rec_read(energy, 0, &e, sizeof e);

  // Direction vectors normalised in the metric H (work copy only).
  for (int j = 1; j < M; ++j) {
    double* v = &centres[static_cast<std::size_t>(j) * L];
    double norm = 0.0;
    for (int c = 0; c < L; ++c) norm += v[c] * weights[c] * v[c];
    norm = norm > 0.0 ? 1.0 / std::sqrt(norm) : 0.0;
    for (int c = 0; c < L; ++c) v[c] *= weights[c] * norm;
  }
  Vec u_copy;
  if (M >= 2) u_copy.assign(centres.begin() + L, centres.begin() + 2L * L);
  double* u = M >= 2 ? u_copy.data() : nullptr;

  Vec q(L), B(mode >= 1 ? 12 * static_cast<std::size_t>(L) : 0),
      D2(mode >= 2 ? 78 * static_cast<std::size_t>(L) : 0);
  ic_evaluate(q.data(), mode >= 1 ? B.data() : nullptr, mode >= 2 ? D2.data() : nullptr,
              mol->coords, list.data());
  Vec d(L), Hd(L);
  for (int c = 0; c < L; ++c) d[c] = q[c] - centres[c];
  mol_wrap_torsions(d.data(), list.data());
  double z = 0.0, t = 0.0;
  for (int c = 0; c < L; ++c) {
    Hd[c] = weights[c] * d[c];
    z += d[c] * Hd[c];
    if (u) t += d[c] * u[c];
  }
  const ConfineTerms ct = confine_terms(params.data(), z, t, M >= 2);
  const double total = e + ct.e;
  rec_write(energy, 0, &total, sizeof total);

  if (mode >= 1) {
    Vec g = read_array<double>(gradient, n);
    Vec zx(n, 0.0), tx(n, 0.0), twice(L);
    for (int c = 0; c < L; ++c) twice[c] = 2.0 * Hd[c];
    ic_bmatrix_multiply(B.data(), zx.data(), twice.data(), list.data(), 1);
    if (u) ic_bmatrix_multiply(B.data(), tx.data(), u, list.data(), 1);
    for (int i = 0; i < n; ++i) g[i] += ct.ez * zx[i] + ct.et * tx[i];
    write_array(gradient, g);

    if (mode >= 2) {
      Vec H = read_array<double>(hessian, static_cast<long long>(n) * (n + 1) / 2);
      mat_rank_update(H.data(), zx.data(), zx.data(), n, n, 0, ct.ezz, 1.0);
      if (u) mat_rank_update(H.data(), zx.data(), tx.data(), n, n, 0, 2.0 * ct.ezt, 1.0);
      Vec W(L), gint(L);
      for (int c = 0; c < L; ++c) {
        W[c] = 2.0 * ct.ez * weights[c];
        gint[c] = 2.0 * ct.ez * Hd[c] + (u ? ct.et * u[c] : 0.0);
      }
      ic_cartesian_metric_btwb(H.data(), B.data(), B.data(), W.data(), list.data(), n, L, 0);
      ic_curvature_term(H.data(), D2.data(), gint.data(), list.data(), n, L, 0);
      write_array(hessian, H);
    }
  }
  write_array(r, q);

  if (print) {
    const double s = std::sqrt(z);
    std::printf("\nz=%12.8lf t=%12.8lf e=%12.8lf\n", s, M >= 2 && s > 0.0 ? t / s : 0.0, ct.e);
    const ic_table_column columns[2] = {{"r", q.data(), 1}, {"s", d.data(), 1}};
    out_print_internal_coords(list.data(), L, 2, columns);
  }
  mem(mol, 0, -1);
}

void opt_anchor_restraint(record_name<molecule_rec> molecule, record_name<double> energy, record_name<double> gradient,
                          record_name<double> hessian, record_name<int> k, record_name<double> o, record_name<double> h,
                          record_name<int> count_n, int mode, int print) {
  if (!run_state.master) return;
  const int N = restraint_count(count_n);
  if (N < 1) return;

  molecule_rec* mol = mol_load(0, molecule);
  const int natom = mol->natom;
  const std::vector<int> atoms = read_array<int>(k, N);
  check_atoms(atoms.data(), N, natom, "anchor");
  const Vec force = read_array<double>(h, N);
  Vec reference = read_array<double>(o, 3LL * N);
  double e = 0.0;
  rec_read(energy, 0, &e, sizeof e);

  Vec w(N), x(3 * static_cast<std::size_t>(N)), de_dx(x.size()), de_do(x.size());
  for (int i = 0; i < N; ++i) w[i] = 0.5 * force[i];
  mat_gather_rows(x.data(), mol->coords, atoms.data(), 3, N);
  double ea = 0.0;
  mol_superpose(&ea, de_do.data(), de_dx.data(), reference.data(), x.data(), w.data(), N, 0);
  const double total = e + ea;
  rec_write(energy, 0, &total, sizeof total);

  if (mode >= 1) {
    // Added atom by atom: an atom anchored twice takes both terms.
    Vec g = read_array<double>(gradient, 3LL * natom);
    for (int i = 0; i < N; ++i)
      for (int c = 0; c < 3; ++c) g[3 * static_cast<std::size_t>(atoms[i]) + c] += de_dx[3 * i + c];
    write_array(gradient, g);
  }
  if (mode >= 2) {
    // The reference turned onto the current positions (centred).
    Vec turned = reference;
    double f = 0.0;
    mol_superpose(&f, nullptr, nullptr, turned.data(), x.data(), w.data(), N, 1);
    const int n = 3 * natom;
    Vec H = read_array<double>(hessian, static_cast<long long>(n) * (n + 1) / 2);
    add_anchor_hessian(H.data(), atoms, w, turned, x);
    write_array(hessian, H);
  }
  if (print) {
    std::printf("\n anchor: e=%10.8lf g=%10.8lf\n", ea,
                std::sqrt(vec_dot(de_dx.data(), de_dx.data(), 3LL * N)));
    std::printf(" g:\n");
    out_print_matrix(de_do.data(), 3, N, 0);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
