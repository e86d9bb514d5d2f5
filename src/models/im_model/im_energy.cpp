// Evaluation of the IM fragment model for one geometry: assignment of the
// atoms to template instances, superposition of each template onto its
// atoms, and the energy, dipole, C6 value and potential of the placed
// templates.
#include "models/im_model/im_model.hpp"

#include "molecule/molecule_record.hpp"
#include "molecule/point_sets.hpp"
#include "molecule/rigid_body.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Splits "T:L#n" into the template index, the template atom and n; false
// when the label has another form or names no such template atom.
bool im_energy_parse_label(const char* label, const imdata_rec* r, int z, im_atom_key* key) {
  // The first colon ends the template name and the first hash after it ends the atom name:
  // "A:O1#3" is atom O1 of template A in instance 3.
  const char* colon = std::strchr(label, ':');
  if (colon == nullptr) return false;
  const char* hash = std::strchr(colon + 1, '#');
  // Asking for a digit right after the hash rules out the blanks and signs that strtol would
  // accept.
  if (hash == nullptr || hash[1] < '0' || hash[1] > '9') return false;
  char* end = nullptr;
  const long n = std::strtol(hash + 1, &end, 10);
  // The number must reach the end of the label, so "3x" fails, and instances count from 1.
  if (*end != '\0' || n < 1) return false;
  const std::string tname(label, colon), aname(colon + 1, hash);
  const int t = qm_im_find_template(r, tname.c_str());
  if (t < 0) return false;
  const im_template_rec& tp = r->templ[t];
  for (int a = 0; a < tp.natom; ++a) {
    if (aname != tp.atom_label[a]) continue;
    // The first template atom with this name decides: a different atomic number rejects the label
    // without looking further.
    if (tp.z[a] != z) return false;
    key->template_atom = a;
    key->templ = t;
    key->instance = static_cast<int>(n);
    return true;
  }
  return false;
}

} // namespace

// The instance is the leading key, so sorting makes each instance one contiguous run. Inside a run
// the atoms follow the template's own order, on which the fit and the deformation rely when they
// match atoms by position.
int qm_im_atom_order(const void* a, const void* b) {
  const auto* x = static_cast<const im_atom_key*>(a);
  const auto* y = static_cast<const im_atom_key*>(b);
  if (x->instance != y->instance) return x->instance < y->instance ? -1 : 1;
  if (x->templ != y->templ) return x->templ < y->templ ? -1 : 1;
  if (x->template_atom != y->template_atom) return x->template_atom < y->template_atom ? -1 : 1;
  return 0;
}

// Parses all labels, sorts the atoms by key and then walks the runs. Two instances of a three-atom
// template give starts 0, 3, 6. On a return of -1 the output arrays may be partly filled and must
// not be used.
int qm_im_assign_atoms(int* sorted, int* starts, int* templates, const int* z, const char* labels,
                       const imdata_rec* record, int N) {
  if (N < 1) return -1;
  std::vector<im_atom_key> keys(N);
  int n_inst = 0;
  for (int i = 0; i < N; ++i) {
    // One byte longer than the name field and zeroed, so a name of full width is still terminated.
    char label[MOL_NAME_WIDTH + 1] = {};
    std::memcpy(label, labels + static_cast<std::size_t>(i) * MOL_NAME_WIDTH, MOL_NAME_WIDTH);
    if (!im_energy_parse_label(label, record, z[i], &keys[i])) return -1;
    if (keys[i].instance > n_inst) n_inst = keys[i].instance;
  }
  // Each instance needs at least one atom, so a larger number means a gap. The test also keeps the
  // writes to starts and templates within arrays sized for N atoms.
  if (n_inst > N) return -1;
  std::vector<int> work(N);
  vec_sort_index_cmp(keys.data(), sorted, work.data(), qm_im_atom_order, sizeof(im_atom_key), N);
  int k = 0;
  for (int inst = 1; inst <= n_inst; ++inst) {
    starts[inst - 1] = k;
    // Instance numbers must run without gaps: 1 and 3 alone fail here at 2. Testing k == N first
    // keeps the subscript in range.
    if (k == N || keys[sorted[k]].instance != inst) return -1;
    const int t = keys[sorted[k]].templ;
    templates[inst - 1] = t;
    const int first = k;
    // Every atom of an instance must name the instance's template.
    while (k < N && keys[sorted[k]].instance == inst) {
      if (keys[sorted[k]].templ != t) return -1;
      ++k;
    }
    // The deformation later reads natom entries from this run, so its length has to match exactly.
    if (k - first != record->templ[t].natom) return -1;
  }
  starts[n_inst] = k;
  return n_inst;
}

// Least-squares superposition of k template points y onto x, with k at least 1. The translation is
// the centroid of x, which is the best one when the template's centroid lies at its origin. An
// offset of y would not alter S, because the vectors x - t sum to zero.
void qm_im_fit_placement(im_placement_rec* out, const double* x, const double* y, int k) {
  double t[3] = {0, 0, 0};
  for (int a = 0; a < k; ++a)
    for (int i = 0; i < 3; ++i) t[i] += x[3 * a + i];
  for (double& v : t) v /= k;
  // S(i, j) = sum (x_a - t)_i (y_a)_j, column-major as the key matrix reads
  // it; its top eigenvector is the rotation carrying y onto x - t.
  double S[9] = {};
  for (int a = 0; a < k; ++a)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S[3 * j + i] += (x[3 * a + i] - t[i]) * y[3 * a + j];
  // P is the symmetric 4 x 4 key matrix in packed form, hence 10 elements.
  double P[10], V[16], w[4];
  mat_quaternion_key_matrix(P, S);
  eig_jacobi(P, V, w, 4, 0);
  // The fourth column of V, taken as the eigenvector of the largest eigenvalue; this depends on
  // the order in which eig_jacobi returns them.
  const double* q = V + 12;
  // q and -q describe the same rotation; making the last component non-negative picks one of them.
  const double sign = q[3] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) out->t[i] = t[i];
  for (int i = 0; i < 4; ++i) out->quat[i] = sign * q[i];
}

void qm_im_fit_placements(im_placement_rec* out, const double* coords, const int* sorted, const int* starts,
                          const int* templates, const imdata_rec* record, int n_inst) {
  std::vector<double> x;
  for (int inst = 0; inst < n_inst; ++inst) {
    const im_template_rec& tp = record->templ[templates[inst]];
    const int k = starts[inst + 1] - starts[inst];
    x.resize(static_cast<std::size_t>(3) * k);
    // Gathers the atoms in sorted order, so that row a of x belongs to row a of the template's
    // coordinates.
    for (int a = 0; a < k; ++a)
      for (int i = 0; i < 3; ++i) x[3 * a + i] = coords[3 * sorted[starts[inst] + a] + i];
    qm_im_fit_placement(&out[inst], x.data(), &tp.atom_xyz[0][0], k);
  }
}

namespace {

void im_energy_place(double* out, const double (*y)[3], int n, const im_placement_rec& place) {
  // R is stored by columns, so R[i], R[3 + i] and R[6 + i] form row i, and each point becomes R y
  // + t.
  double R[9];
  mol_quaternion_to_matrix(R, place.quat);
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < 3; ++i)
      out[3 * p + i] = R[i] * y[p][0] + R[3 + i] * y[p][1] + R[6 + i] * y[p][2] + place.t[i];
}

} // namespace

// The placement was fitted to the atoms only; the interaction points ride along rigidly with it.
void qm_im_place_points(double* out, const im_template_rec& templ, const im_placement_rec& place) {
  im_energy_place(out, templ.point_xyz, templ.npoint, place);
}

double qm_im_deformation(const double* coords, const int* atoms, const im_template_rec& templ,
                         const im_placement_rec& place) {
  double placed[3 * IM_MAX_ATOMS];
  im_energy_place(placed, templ.atom_xyz, templ.natom, place);
  double sum = 0;
  for (int a = 0; a < templ.natom; ++a)
    for (int i = 0; i < 3; ++i) {
      const double e = coords[3 * atoms[a] + i] - placed[3 * a + i];
      sum += e * e;
    }
  return templ.h * sum;
}

double qm_im_deformation_all(const double* coords, const int* sorted, const int* starts, const int* templates,
                             const im_placement_rec* places, const imdata_rec* record, int n_inst) {
  double E = 0;
  for (int inst = 0; inst < n_inst; ++inst)
    E += qm_im_deformation(coords, sorted + starts[inst], record->templ[templates[inst]], places[inst]);
  return E;
}

// This is (1 - exp(-x r))/r; expm1 keeps the digits that the subtraction would lose for small x r.
// r must not be zero.
double qm_im_damped_coulomb(double r, double x) { return -std::expm1(-x * r) / r; }

// Returns a positive value without the coefficients; the caller supplies the minus sign of the
// attraction.
double qm_im_damped_dispersion(double r, double x) {
  const double r2 = r * r;
  return spf_tang_toennies_value(6, x * r) / (r2 * r2 * r2);
}

double qm_im_exp_repulsion(double r, double x) { return std::exp(-x * r); }

double qm_im_pair_energy(const double* P, int ti, const double* Q, int tj, const imdata_rec* record) {
  const im_template_rec& A = record->templ[ti];
  const im_template_rec& B = record->templ[tj];
  const double* block = record->pair[im_pair_block_index(ti, tj)];
  double E = 0;
  for (int p = 0; p < A.npoint; ++p) {
    const int k = A.point_class[p];
    for (int s = 0; s < B.npoint; ++s) {
      const int l = B.point_class[s];
      const double dx = P[3 * p] - Q[3 * s], dy = P[3 * p + 1] - Q[3 * s + 1], dz = P[3 * p + 2] - Q[3 * s + 2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Two classes without exponents interact without damping or decay.
      const double asum = A.a[k] + B.a[l];
      // The harmonic mean of the two exponents: 2 and 6 give 3. The test on the sum avoids 0/0.
      const double x = asum != 0.0 ? 2 * A.a[k] * B.a[l] / asum : 0.0;
      double pair = 0;
      // A block between equal templates is a packed triangle: classes 1 and 3 give 3 * 4 / 2 + 1 =
      // 7, in either order. Between different templates it is a full table with rows for the
      // template of larger index. If the other has 3 classes, row 2 and column 1 give 2 * 3 + 1 =
      // 7.
      if (ti == tj) {
        const int hi = k > l ? k : l, lo = k > l ? l : k;
        pair = block[hi * (hi + 1) / 2 + lo];
      } else if (ti > tj) {
        pair = block[k * B.nclass + l];
      } else {
        // The same table with the roles exchanged, so swapping the two fragments leaves the energy
        // unchanged.
        pair = block[l * A.nclass + k];
      }
      // The tabulated pair value is a correction added to the product b_k b_l, not a replacement
      // for it.
      E += A.c[k] * B.c[l] * qm_im_damped_coulomb(r, x) - A.d[k] * B.d[l] * qm_im_damped_dispersion(r, x) +
           (pair + A.b[k] * B.b[l]) * qm_im_exp_repulsion(r, x);
    }
  }
  return E;
}

double qm_im_pair_energy_all(const int* templates, const im_placement_rec* places, const imdata_rec* record,
                             int n_inst) {
  std::vector<double> P(3 * IM_MAX_POINTS), Q(3 * IM_MAX_POINTS);
  double E = 0;
  // Only points of different instances interact, so a single instance gives zero. P is placed once
  // per i, while Q is rebuilt for every j.
  for (int i = 1; i < n_inst; ++i) {
    qm_im_place_points(P.data(), record->templ[templates[i]], places[i]);
    for (int j = 0; j < i; ++j) {
      qm_im_place_points(Q.data(), record->templ[templates[j]], places[j]);
      E += qm_im_pair_energy(P.data(), templates[i], Q.data(), templates[j], record);
    }
  }
  return E;
}

// The sum of c times position is taken about the coordinate origin, so it depends on that origin
// unless the c values add up to zero.
void qm_im_dipole(double* dipole, const int* templates, const im_placement_rec* places,
                  const imdata_rec* record, int n_inst) {
  double P[3 * IM_MAX_POINTS];
  dipole[0] = dipole[1] = dipole[2] = 0;
  for (int inst = 0; inst < n_inst; ++inst) {
    const im_template_rec& t = record->templ[templates[inst]];
    qm_im_place_points(P, t, places[inst]);
    for (int p = 0; p < t.npoint; ++p)
      for (int i = 0; i < 3; ++i) dipole[i] += t.c[t.point_class[p]] * P[3 * p + i];
  }
}

// Uses the bare c/r without the damping of the pair energy, so the points must keep clear of the
// placed sites.
void qm_im_esp(double* values, const double* points, int M, const int* templates,
               const im_placement_rec* places, const imdata_rec* record, int n_inst) {
  double P[3 * IM_MAX_POINTS];
  for (int m = 0; m < M; ++m) values[m] = 0;
  for (int inst = 0; inst < n_inst; ++inst) {
    const im_template_rec& t = record->templ[templates[inst]];
    qm_im_place_points(P, t, places[inst]);
    for (int m = 0; m < M; ++m) {
      double V = 0;
      for (int p = 0; p < t.npoint; ++p) {
        const double dx = points[3 * m] - P[3 * p], dy = points[3 * m + 1] - P[3 * p + 1],
                     dz = points[3 * m + 2] - P[3 * p + 2];
        V += t.c[t.point_class[p]] / std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      values[m] += V;
    }
  }
}

double qm_im_energy_sum(const int* templates, const imdata_rec* record, int n_inst) {
  double E = 0;
  for (int inst = 0; inst < n_inst; ++inst) E += record->templ[templates[inst]].e;
  return E;
}

// The pair energy uses products d_k d_l, so the undamped r^-6 coefficient between two distant
// fragments is the product of their sums of d. This adds those sums over the instances.
double qm_im_c6_sum(const int* templates, const imdata_rec* record, int n_inst) {
  double c6 = 0;
  for (int inst = 0; inst < n_inst; ++inst) {
    const im_template_rec& t = record->templ[templates[inst]];
    for (int p = 0; p < t.npoint; ++p) c6 += t.d[t.point_class[p]];
  }
  return c6;
}

// The order is fixed: the assignment yields the runs, the fit needs them, and the energy terms and
// properties need the placements.
void qm_im_energy(double* energy, double* dipole, double* c6, double* esp, const double* points, int M,
                  const double* coords, const int* z, const char* labels, const imdata_rec* record, int N) {
  std::vector<int> sorted(N > 0 ? N : 1), starts(N + 1 > 1 ? N + 1 : 2), templates(N > 0 ? N : 1);
  const int n_inst = qm_im_assign_atoms(sorted.data(), starts.data(), templates.data(), z, labels, record, N);
  if (n_inst <= 0) {
    std::printf("\n IM: the atom labels (T:L#n) do not form complete instances of the templates\n");
    run_abort();
  }
  std::vector<im_placement_rec> places(n_inst);
  qm_im_fit_placements(places.data(), coords, sorted.data(), starts.data(), templates.data(), record, n_inst);
  *energy = qm_im_energy_sum(templates.data(), record, n_inst) +
            qm_im_deformation_all(coords, sorted.data(), starts.data(), templates.data(), places.data(), record,
                                  n_inst) +
            qm_im_pair_energy_all(templates.data(), places.data(), record, n_inst);
  // A null dipole or c6 skips that property, and esp is touched only when M is positive.
  if (dipole != nullptr) qm_im_dipole(dipole, templates.data(), places.data(), record, n_inst);
  if (c6 != nullptr) *c6 = qm_im_c6_sum(templates.data(), record, n_inst);
  if (M > 0) qm_im_esp(esp, points, M, templates.data(), places.data(), record, n_inst);
}

} // namespace talvero
