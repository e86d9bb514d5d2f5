// Starting guess of the SCF: the driver and the built guesses.
#include "scf/hf/initial_guess.hpp"

#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/atom/atomic_calculations.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/local/population_localization.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;

constexpr const char* kTimer = "Initial Guess";
// Mixing angle of the HOMO-LUMO rotation, 0.25 rad.
constexpr double kMixCos = 0.9689124217106447;
constexpr double kMixSin = 0.24740395925452294;

i64 packed_len(i64 n) { return n * (n + 1) / 2; }

// Master-sized vector: n elements on the master, none elsewhere.
dvec master_vec(i64 n) {
  return run_state.master ? dvec(static_cast<std::size_t>(n), 0.0) : dvec();
}
double* ptr(dvec& v) { return v.empty() ? nullptr : v.data(); }

template <class T>
T read_value(const char* name) {
  T v{};
  rec_read(name, 0, &v, sizeof v);
  return v;
}

// Molecule and basis on every process; both blocks go with the molecule's.
struct Loaded {
  molecule_rec* mol;
  basis_rec* basis;
  Loaded(const char* molecule, const char* basis_name)
      : mol(mol_load(1, molecule)), basis(bas_load(1, basis_name, mol)) {}
  ~Loaded() { mem(mol, 0, -1); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

// Master: the first n entries of an ordering record.
std::vector<int> read_order(const char* name, int n) {
  std::vector<int> order(static_cast<std::size_t>(std::max(n, 1)));
  rec_read(name, 0, order.data(), 4LL * n);
  return order;
}

// Master: orbital i becomes the former orbital order[i] (vectors and
// energies); an empty order keeps them.
void reorder(double* C, double* e, const std::vector<int>& order, int n) {
  if (order.empty() || n < 1) return;
  mat_permute_rows(C, order.data(), n, n);
  mat_permute_rows(e, order.data(), 1, n);
}

// The same with the ordering record of that name (null: none).
void reorder(double* C, double* e, const char* order_name, int n) {
  if (order_name != nullptr && n > 0) reorder(C, e, read_order(order_name, n), n);
}

// Master: rotates vectors k-1 and k by the mixing angle (sine s); nothing
// when there is no such pair (k < 1 or k >= n, e.g. every orbital occupied).
void mix_pair(double* C, int n, int k, double s) {
  if (k < 1 || k >= n) return;
  vec_plane_rotate(C + static_cast<i64>(n) * (k - 1), C + static_cast<i64>(n) * k, n, s, kMixCos);
}

void write_set(const char* c_rec, const char* e_rec, const double* C, const double* e, int n) {
  const i64 nn = static_cast<i64>(n) * n;
  rec_write(c_rec, 0, C, 8 * nn);
  rec_write(e_rec, 0, e, 8LL * n);
}

// Column boundaries 0 .. 4 of one atom's orbitals.
void orbital_bounds(const shell_set_rec* set, int b[5]) {
  const int lv = set->l_star + 1;
  b[0] = 0;
  b[1] = set->nf_core;
  b[2] = std::clamp(set->nf_active - lv * lv, 0, set->nf_active);
  b[3] = set->nf_active;
  b[4] = set->nf;
}

// Collective: X (master, n x n) = eigenvectors of the packed S scaled by
// |sigma|^-1/2; sigma (master, n) the eigenvalues. S is kept.
void canonical_orthogonaliser(const double* S, double* X, double* sigma, int n) {
  dvec work = master_vec(packed_len(n));
  if (run_state.master) vec_copy(work.data(), S, packed_len(n));
  eig_sym_mpi(ptr(work), X, sigma, n);
  if (run_state.master) mat_scale_rows_pow(X, sigma, n, n, 1);
}

// Collective: C = X U with U the eigenvectors of X^T F X (energies e).
// Master data; F (packed) is kept.
void diagonalise_in_basis(const double* F, const double* X, double* C, double* e, int n) {
  const i64 nn = static_cast<i64>(n) * n;
  dvec T = master_vec(nn), Fp = master_vec(packed_len(n)), U = master_vec(nn);
  mat_mult(F, X, ptr(T), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(X, ptr(T), ptr(Fp), n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(ptr(Fp), ptr(U), e, n);
  mat_mult(X, ptr(U), C, n, n, n, 1.0, 0.0, 1, 1, 1);
}

// The outside field's term -F.r of the SCF's core Hamiltonian, added to the
// packed h (master) when the record "field" holds a nonzero field, with the
// moment matrices the SCF takes (the summed scalar-relativistic ones for
// four = 1). Without it the guess orbitals of a field-free Hamiltonian mix
// the orbitals that the field splits (the pi pair of a radical across its
// axis) at random, and the SCF starts away from the field's symmetry on a
// mode whose curvature is of the order of the field squared. With it the
// field's second-order shifts of the guess orbitals follow the
// polarisabilities of their occupations, so that the open shell starts on
// the side of the lower state. Collective.
void add_field_term(double* h, basis_rec* basis, double thr, i64 U, int four) {
  double f[3] = {0.0, 0.0, 0.0};
  if (run_state.master && rec_exists(rec::field)) rec_read_as(rec::field, f, 3);
  message(f, 3, MSG_DOUBLE, 0, 'b');
  if (f[0] == 0.0 && f[1] == 0.0 && f[2] == 0.0) return;
  dvec M = master_vec(3 * U);
  if (four == 1)
    int1e_moments_rel(ptr(M), basis, 1, thr);
  else
    int1e_dipole(ptr(M), basis, thr);
  if (!run_state.master) return;
  for (int k = 0; k < 3; ++k) vec_axpy(h, M.data() + k * U, U, -f[k]);
}

bool all_zero(const dvec& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

constexpr InpKeySpec kOrbitalGroupKeys[] = {
    inp_int("n").in(inp_span(0, 46340)).def("0 (none)").means(
        "the number of basis functions the orbitals are given in (that of the job)"),
    inp_real("e").sized("n").def("0").unit("hartree").means("the orbital energies"),
    inp_real("c").sized("n x n").def("0").means("the coefficients, one orbital after the other"),
};

constexpr InpKeySpec kFmatrixKeys[] = {
    inp_int("n").in(inp_span(0, 46340)).def("0 (none)").means(
        "the number of basis functions the matrices are given in (that of the job)"),
    inp_real("s").sized("n(n+1)/2").def("0").means("the packed overlap matrix"),
    inp_real("f").sized("n(n+1)/2").def("0").unit("hartree").means(
        "the packed Fock matrix of both spins"),
    inp_real("fa").sized("n(n+1)/2").def("0").unit("hartree").means(
        "the packed alpha Fock matrix (without `f`)"),
    inp_real("fb").sized("n(n+1)/2").def("0").unit("hartree").means(
        "the packed beta Fock matrix (without `f`)"),
};

// Master: reads one key of an input group from standard input, the other
// keys of the group read and dropped. Returns the reader's code.
int read_group_key(const InpGroupTable& table, const char* key, int count, int* dest) {
  return inp_read_group(stdin, table, {{key, dest, count}});
}
int read_group_key(const InpGroupTable& table, const char* key, int count, double* dest) {
  return inp_read_group(stdin, table, {{key, dest, count}});
}

// Master: n, energies and coefficients of the group `ca` or `cb`.
// Returns the group's n (0 when absent) and the reader code in *rc.
int read_orbital_group(const InpGroupTable& table, dvec& C, dvec& e, int n, int* rc) {
  int given = 0;
  std::fill(C.begin(), C.end(), 0.0);
  std::fill(e.begin(), e.end(), 0.0);
  *rc = read_group_key(table, "n", 1, &given);
  if (*rc == 0) *rc = read_group_key(table, "e", n, e.data());
  if (*rc == 0) *rc = read_group_key(table, "c", n * n, C.data());
  return given;
}

// Master: the packed overlap S_m = A^T S A of the m atomic orbitals A
// (n x m) from the packed overlap S of the basis functions. Collective.
void atomic_orbital_overlap(double* Sm, const double* S, const double* A, int n, int m) {
  dvec T = master_vec(static_cast<i64>(n) * m);
  mat_mult(S, A, ptr(T), n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(A, ptr(T), Sm, m, n, m, 1.0, 0.0, -1, 1, 0);
}

} // namespace

const InpGroupTable inp_table_ca =
    inp_group_table("ca", "ca", "`$guess read=1` with `$control save=.`: the alpha orbitals",
                    kOrbitalGroupKeys);
const InpGroupTable inp_table_cb =
    inp_group_table("cb", "cb", "`$guess read=1` with `$control save=.`: the beta orbitals",
                    kOrbitalGroupKeys);
const InpGroupTable inp_table_fmatrix =
    inp_group_table("fmatrix", "fmatrix", "`$guess type=f`", kFmatrixKeys);

int scf_atomic_orbital_columns(double* M, double* e, const basis_rec* basis, int from, int to) {
  const i64 n = basis->nf;
  int column = 0;
  dvec c_sorted, e_sorted;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    int b[5];
    orbital_bounds(set, b);
    const int first = b[from], count = std::max(0, b[to] - b[from]);
    if (count == 0) continue;
    const i64 nf = set->nf;
    const double* src = set->work + first * nf;
    const double* src_e = set->work_v1 + first;
    if (from == 2 && to == 3) {
      c_sorted.assign(static_cast<std::size_t>(count * nf), 0.0);
      e_sorted.assign(static_cast<std::size_t>(count), 0.0);
      scf_order_valence_shell(c_sorted.data(), e_sorted.data(), src, src_e, set->nf, set->l_star);
      src = c_sorted.data();
      src_e = e_sorted.data();
    }
    const i64 row0 = basis->atom_first[i];
    for (int k = 0; k < count; ++k, ++column) {
      double* out = M + column * n;
      vec_fill(out, n, 0.0);
      vec_copy(out + row0, src + k * nf, nf);
      if (e) e[column] = src_e[k];
    }
  }
  return column;
}

int scf_atomic_spinor_columns(double* M, double* e, const basis_rec* basis, int from, int to) {
  return scf_atomic_orbital_spinor_blocks(M, e, basis, from, to);
}

void scf_order_valence_shell(double* c_out, double* e_out, const double* c_in, const double* e_in,
                             int nf, int lv) {
  if (lv < 0) return;
  const int count = (lv + 1) * (lv + 1);
  std::vector<int> run_start(static_cast<std::size_t>(lv + 1), -1);
  for (int k = 0; k < count;) {
    int end = k + 1;
    while (end < count &&
           std::fabs(e_in[end] - e_in[k]) <= 1e-10 * std::max(1.0, std::fabs(e_in[k])))
      ++end;
    const int len = end - k;
    if (len % 2 == 0) run_abort();
    const int l = (len - 1) / 2;
    if (l > lv || run_start[static_cast<std::size_t>(l)] >= 0) run_abort();
    run_start[static_cast<std::size_t>(l)] = k;
    k = end;
  }
  int out = 0;
  for (int l = 0; l <= lv; ++l) {
    const int k0 = run_start[static_cast<std::size_t>(l)];
    if (k0 < 0) run_abort();
    for (int m = 0; m < 2 * l + 1; ++m, ++out) {
      vec_copy(c_out + static_cast<i64>(out) * nf, c_in + static_cast<i64>(k0 + m) * nf, nf);
      e_out[out] = e_in[k0 + m];
    }
  }
}

void scf_minimal_model_fock(double* F, const double* S, const basis_rec* basis, const int* z) {
  const int m = basis->nf_active;
  std::vector<double> e(static_cast<std::size_t>(m));
  std::vector<int> cls(static_cast<std::size_t>(m));
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const int first = basis->atom_active[a];
    const int core = std::min(set->nf_core, set->nf_active);
    for (int j = 0; j < set->nf_active; ++j) {
      double ei = set->work_v1[j] + j * 1e-7;
      int ci = j < core ? 1 : 0;
      if (z[a] < 0) {
        ei = std::fabs(ei) + 10.0;
        ci = -1;
      }
      e[static_cast<std::size_t>(first + j)] = ei;
      cls[static_cast<std::size_t>(first + j)] = ci;
    }
  }
  for (int i = 0; i < m; ++i) {
    const double* Si = S + packed_len(i);
    double* Fi = F + packed_len(i);
    const double ei = e[static_cast<std::size_t>(i)];
    for (int j = 0; j <= i; ++j) {
      const double ej = e[static_cast<std::size_t>(j)];
      Fi[j] = cls[static_cast<std::size_t>(i)] == cls[static_cast<std::size_t>(j)]
                  ? 2.0 * ei * ej * Si[j] / (ei + ej)
                  : 0.0;
    }
  }
}

void scf_minimal_model_fock_4c(double* F, const double* S, const basis_rec* basis, const int* z) {
  const int m = 2 * basis->nf_active;
  std::vector<double> e(static_cast<std::size_t>(m));
  std::vector<int> cls(static_cast<std::size_t>(m));
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const int first = 2 * basis->atom_active[a], count = 2 * set->nf_active;
    const int core = std::min(2 * set->nf_core, count);
    for (int j = 0; j < count; ++j) {
      double ei = set->work_v1[j];
      int ci = j < core ? 1 : 0;
      if (z[a] < 0) {
        ei = std::fabs(ei) + 10.0;
        ci = -1;
      }
      e[static_cast<std::size_t>(first + j)] = ei;
      cls[static_cast<std::size_t>(first + j)] = ci;
    }
  }
  // Packed Hermitian: position i(i+1)/2 + j (j <= i) holds element (j, i);
  // the factor is real and symmetric, so it scales S in place.
  for (int i = 0; i < m; ++i) {
    const double ei = e[static_cast<std::size_t>(i)];
    for (int j = 0; j <= i; ++j) {
      const double ej = e[static_cast<std::size_t>(j)];
      const double f = cls[static_cast<std::size_t>(i)] == cls[static_cast<std::size_t>(j)]
                           ? 2.0 * ei * ej / (ei + ej)
                           : 0.0;
      const i64 k = 2 * (packed_len(i) + j);
      F[k] = f * S[k];
      F[k + 1] = f * S[k + 1];
    }
  }
}

void scf_expand_minimal_spinors(double* M, const double* U, const basis_rec* basis) {
  const i64 rows = 2 * static_cast<i64>(basis->nf), m = 2 * static_cast<i64>(basis->nf_active);
  vec_fill(M, 2 * rows * m, 0.0);
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const i64 d = 2 * static_cast<i64>(set->nf), count = 2 * static_cast<i64>(set->nf_active);
    const i64 row0 = 2 * static_cast<i64>(basis->atom_first[a]);
    const i64 first = 2 * static_cast<i64>(basis->atom_active[a]);
    for (i64 col = 0; col < m; ++col) {
      const double* u = U + 2 * (col * m + first);
      double* out = M + 2 * (col * rows + row0);
      for (i64 k = 0; k < count; ++k) {
        const double re = u[2 * k], im = u[2 * k + 1];
        if (re == 0.0 && im == 0.0) continue;
        const double* c = set->work + k * d;
        for (i64 r = 0; r < d; ++r) {
          out[2 * r] += c[r] * re;
          out[2 * r + 1] += c[r] * im;
        }
      }
    }
  }
}

void scf_expand_minimal_vectors(double* M, const double* U, const basis_rec* basis) {
  const int n = basis->nf, m = basis->nf_active;
  vec_fill(M, static_cast<i64>(n) * m, 0.0);
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const int nf = set->nf, nmin = set->nf_active;
    if (nmin == 0) continue;
    // Rows of the atom's functions: C_a (nf x nmin) times U's rows of the
    // atom's orbitals (a strided nmin x m block, leading dimension m).
    const double* Ua = U + basis->atom_active[a];
    double* Ma = M + basis->atom_first[a];
    for (int col = 0; col < m; ++col) {
      const double* u = Ua + static_cast<i64>(col) * m;
      double* out = Ma + static_cast<i64>(col) * n;
      for (int k = 0; k < nmin; ++k)
        if (u[k] != 0.0) vec_axpy(out, set->work + static_cast<i64>(k) * nf, nf, u[k]);
    }
  }
}

void scf_guess_valence_transform(const char* out, const char* ao, const char* valence, int n,
                                 int k0, int k1) {
  const i64 nn = static_cast<i64>(n) * n;
  dvec A = master_vec(nn), V = master_vec(static_cast<i64>(k1) * k1), R = master_vec(nn);
  if (run_state.master) {
    rec_read(ao, 0, A.data(), 8 * nn);
    rec_read(valence, 0, V.data(), 8LL * k1 * k1);
    R = A;
  }
  const i64 off = static_cast<i64>(n) * k0;
  mat_mult(run_state.master ? A.data() + off : nullptr, ptr(V),
           run_state.master ? R.data() + off : nullptr, n, k1, k1, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) rec_write(out, 0, R.data(), 8 * nn);
}

int scf_guess_read_vectors(const char* path, record_name<double> ca, record_name<double> cb, record_name<double> ea,
                           record_name<double> eb, record_name<int> order_a, record_name<int> order_b, int n) {
  if (path == nullptr || path[0] == '\0' || n < 1) return 1;
  const i64 nn = static_cast<i64>(n) * n;
  dvec Ca(static_cast<std::size_t>(nn)), Cb(Ca), Ea(static_cast<std::size_t>(n)), Eb(Ea);
  std::vector<int> oa, ob;
  if (order_a) oa = read_order(order_a, n);
  if (order_b) ob = read_order(order_b, n);
  if (std::strcmp(path, ".") != 0) {
    // Read-only: a save file without write permission is still a valid start.
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 1;
    auto read_all = [f](dvec& v) { return std::fread(v.data(), 8, v.size(), f) == v.size(); };
    std::int32_t count = 0;
    const bool ok = std::fread(&count, 4, 1, f) == 1 && count == n && read_all(Ea) &&
                    read_all(Ca) && read_all(Eb) && read_all(Cb);
    std::fclose(f);
    if (!ok) return 1;
  } else {
    int rc = 0;
    const int given_a = read_orbital_group(inp_table_ca, Ca, Ea, n, &rc);
    if (rc != 0 || given_a != n || all_zero(Ca)) return 1;
    const int given_b = read_orbital_group(inp_table_cb, Cb, Eb, n, &rc);
    if (rc != 0) return 1;
    if (given_b < 1) {
      Cb = Ca;
      Eb = Ea;
    } else if (given_b != n || all_zero(Cb)) {
      return 1;
    }
  }
  reorder(Ca.data(), Ea.data(), oa, n);
  write_set(ca, ea, Ca.data(), Ea.data(), n);
  reorder(Cb.data(), Eb.data(), ob, n);
  write_set(cb, eb, Cb.data(), Eb.data(), n);
  return 0;
}

int scf_guess_read_vectors_4c(const char* path, const char* c_rec, const char* e_rec,
                              const char* order, int m) {
  if (path == nullptr || path[0] == '\0' || m < 1) return 1;
  const auto len = static_cast<std::size_t>(2 * static_cast<i64>(m) * m);
  dvec C(len), e(static_cast<std::size_t>(m));
  std::vector<int> o;
  if (order) o = read_order(order, m);
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  std::int32_t count = 0;
  const bool ok = std::fread(&count, 4, 1, f) == 1 && count == m &&
                  std::fread(e.data(), 8, e.size(), f) == e.size() &&
                  std::fread(C.data(), 8, C.size(), f) == C.size();
  std::fclose(f);
  if (!ok) return 1;
  if (!o.empty()) {
    mat_permute_rows(C.data(), o.data(), 2 * m, m);
    mat_permute_rows(e.data(), o.data(), 1, m);
  }
  rec_write(e_rec, 0, e.data(), 8LL * m);
  rec_write(c_rec, 0, C.data(), 8 * static_cast<i64>(len));
  return 0;
}

void scf_guess_model_density(record_name<double> ca, record_name<double> cb, record_name<double> ea, record_name<double> eb,
                             record_name<int> order_a, record_name<int> order_b, double thr,
                             record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<ecp_atom_rec> ecp,
                             const double* a, int four, int print, bool align_levels) {
  const bool master = run_state.master != 0;
  Loaded in(molecule, basis_name);
  const int n = in.basis->nf, natom = in.mol->natom;
  const i64 nn = static_cast<i64>(n) * n, U = packed_len(n);

  // 1. Potentials of the atoms (only without the relativistic Hamiltonian).
  ecp_atom_rec* potentials = nullptr;
  int kind = 0;
  if (ecp != nullptr && four == 0) {
    const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
    potentials = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
    if (master) rec_read(ecp, 0, potentials, bytes);
    message(potentials, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
    kind = potentials[0].kind;
  }

  // 2. Model-density basis, one unit coefficient per function.
  dvec exponents(SCF_GUESS_ELEMENTS, 0.0);
  if (master && a != nullptr) std::copy(a, a + SCF_GUESS_ELEMENTS, exponents.begin());
  message(exponents.data(), SCF_GUESS_ELEMENTS, MSG_DOUBLE, 0, 'b');
  basis_rec* model = scf_guess_model_density_basis(in.mol, potentials, exponents.data());
  const dvec coef(static_cast<std::size_t>(std::max(model->nf, 1)), 1.0);

  // 3. h = T + V (+ potentials) + J(model density), and S.
  dvec S = master_vec(U), h = master_vec(U);
  if (four == 1) {
    // The scalar-relativistic (summed) forms.
    int1e_overlap_rel(ptr(S), in.basis, 1, thr);
    int1e_kinetic_rel(ptr(h), in.basis, 1, thr);
    int1e_nuclear_attraction_rel(ptr(h), in.basis, in.mol, 1, thr);
    int2e_coulomb_fit_jmat_rel(ptr(h), coef.data(), in.basis, model, 1, 1, thr);
    add_field_term(ptr(h), in.basis, thr, U, four);
  } else {
    int1e_overlap(ptr(S), in.basis, thr);
    int1e_kinetic(ptr(h), in.basis, thr);
    if (kind < 0) int1e_kinetic_correction(ptr(h), in.basis, potentials, thr);
    int1e_nuclear_attraction(ptr(h), in.basis, in.mol, thr);
    if (kind > 0) {
      ecp_semilocal_matrix(ptr(h), in.basis, potentials, 0);
      ecp_local_matrix(ptr(h), in.basis, potentials);
    }
    int2e_coulomb_fit_jmat(ptr(h), coef.data(), in.basis, model, 1, 0.0, thr);
    add_field_term(ptr(h), in.basis, thr, U, four);
  }

  // 4., 5. Canonical orthogonalisation, then the eigenvectors of X^T h X.
  dvec X = master_vec(nn), sigma = master_vec(n), C = master_vec(nn), e = master_vec(n);
  canonical_orthogonaliser(ptr(S), ptr(X), ptr(sigma), n);
  diagonalise_in_basis(ptr(h), ptr(X), ptr(C), ptr(e), n);
  // The eigensolver separates the components of one level by a few 1e-15;
  // a field of 1e-5 au splits the pi pair of OH by 6e-11.
  if (master && align_levels) eig_align_degenerate_vectors(C.data(), e.data(), n, n, 1e-13);

  // 6. Both spins: the same orbitals in their own orders.
  // The master's orbitals while the others wait: its stop ends every process.
  run_master_only([&] {
    if (print) {
      std::printf(" Starting Guess:\n");
      out_print_columns(C.data(), e.data(), n, n);
    }
    dvec Cs = C, es = e;
    reorder(Cs.data(), es.data(), order_a, n);
    write_set(ca, ea, Cs.data(), es.data(), n);
    reorder(C.data(), e.data(), order_b, n);
    write_set(cb, eb, C.data(), e.data(), n);
  });
}

void scf_guess_minimal_basis(int print) {
  const bool master = run_state.master != 0;
  Loaded in(rec::Molecule, rec::Basis);
  const basis_rec* basis = in.basis;
  int flags[5] = {0, 0, 0, 0, 0}; // Na, Nb, closed, mix, loc
  if (master) {
    flags[0] = read_value<int>(rec::Na);
    flags[1] = read_value<int>(rec::Nb);
    flags[2] = read_value<int>(rec::closed);
    flags[3] = read_value<int>(rec::guess_mix);
    flags[4] = read_value<int>(rec::guess_loc);
  }
  message(flags, 5, MSG_INT, 0, 'b');
  const int n = basis->nf, m = basis->nf_active;
  const i64 nn = static_cast<i64>(n) * n;

  // 2. Overlap over the atomic orbitals and the model Hamiltonian.
  dvec S = master_vec(packed_len(n)), A = master_vec(static_cast<i64>(n) * m);
  dvec Sm = master_vec(packed_len(m)), F = master_vec(packed_len(m));
  int1e_overlap(ptr(S), in.basis, 1e-12);
  // The master's columns while the others wait: its stop ends every process.
  if (m > 0) run_master_only([&] { scf_atomic_orbital_columns(A.data(), nullptr, basis, 0, 3); });
  if (m > 0) atomic_orbital_overlap(ptr(Sm), ptr(S), ptr(A), n, m);
  if (master) scf_minimal_model_fock(ptr(F), ptr(Sm), basis, in.mol->z);

  // 3. Eigenvectors of the model Hamiltonian.
  dvec Um = master_vec(static_cast<i64>(m) * m), w = master_vec(m);
  if (basis->natom == 1) {
    if (master)
      for (int i = 0; i < m; ++i) {
        Um[static_cast<std::size_t>(i) * m + i] = 1.0;
        w[static_cast<std::size_t>(i)] = F[static_cast<std::size_t>(packed_len(i) + i)];
      }
  } else if (m < 64) {
    if (master) eig_jacobi(F.data(), Um.data(), w.data(), m, 0);
  } else {
    eig_sym_mpi(ptr(F), ptr(Um), ptr(w), m);
  }

  // 4. Orthonormal in the atomic-orbital overlap.
  dvec W = master_vec(static_cast<i64>(m) * m);
  if (m > 0) {
    mat_mult(ptr(Sm), ptr(Um), ptr(W), m, m, m, 1.0, 0.0, 0, 1, 1);
    orth_gram_schmidt_mpi(ptr(Um), ptr(W), m, m);
  }
  if (master && print) {
    std::printf(" guess vectors in minimal basis:\n");
    out_print_columns(Um.data(), w.data(), m, m);
  }

  // 5. Full basis: expanded vectors, then every atom's virtual complement
  // in ascending energy.
  dvec C = master_vec(nn), e = master_vec(n);
  // The master's orbitals while the others wait: its stops end every process.
  run_master_only([&] {
    if (m > 0) scf_expand_minimal_vectors(C.data(), Um.data(), basis);
    std::copy(w.begin(), w.end(), e.begin());
    scf_atomic_orbital_columns(C.data() + static_cast<i64>(n) * m, e.data() + m, basis, 3, 4);
    eig_sort_vectors(C.data() + static_cast<i64>(n) * m, e.data() + m, n, n - m, 1);
  });

  // 6. Orthonormal in the overlap of the basis, in order.
  timer_op("Orthogonalize", '0');
  dvec SC = master_vec(nn);
  mat_mult(ptr(S), ptr(C), ptr(SC), n, n, n, 1.0, 0.0, 0, 1, 1);
  orth_gram_schmidt_mpi(ptr(C), ptr(SC), n, n);
  timer_op("Orthogonalize", 'r');

  // 7. Beta, then alpha, each in its order; the optional HOMO-LUMO mixing
  // rotates each spin's own pair (N-1, N) and is skipped without a LUMO. The
  // master's while the others wait: its stop ends every process.
  run_master_only([&] {
    const int na = flags[0], nb = flags[1], mix = flags[3];
    write_set(rec::Ca, rec::ea, C.data(), e.data(), n);
    dvec Cb = C, eb = e;
    reorder(Cb.data(), eb.data(), rec::guess_nb, n);
    if (mix) mix_pair(Cb.data(), n, nb, kMixSin);
    write_set(rec::Cb, rec::eb, Cb.data(), eb.data(), n);
    reorder(C.data(), e.data(), rec::guess_na, n);
    if (mix) mix_pair(C.data(), n, na, -kMixSin);
    write_set(rec::Ca, rec::ea, C.data(), e.data(), n);
  });

  // 8. Localised occupied orbitals: Mulliken populations on the atoms.
  if (flags[4] && master) {
    const char* sets[2] = {rec::Ca, rec::Cb};
    for (int spin = 0; spin < (flags[2] ? 1 : 2); ++spin) {
      const int N = flags[spin];
      const i64 size = static_cast<i64>(n) * N;
      dvec V(static_cast<std::size_t>(size) + 1), W(static_cast<std::size_t>(size) + 1);
      rec_read(sets[spin], 0, V.data(), size * 8);
      if (N > 0 && n > 0) mat_mult_blocked(S.data(), V.data(), W.data(), n, n, N, 1.0, 0.0, 0, 1, 1);
      lri_localize_jacobi_sweeps_blocks(V.data(), W.data(), basis->atom_first, n, N, basis->natom);
      rec_write(sets[spin], 0, V.data(), size * 8);
    }
  }
}

// Over 2m atomic spinors and 2n two-spinor functions, in complex
// arithmetic; packed Hermitian matrices, vectors as rows of interleaved
// (re, im) numbers. The integral routines are called by every process and
// fill the master's matrices; the rest runs on the master. No printout,
// mixing or localisation.
void scf_guess_minimal_basis_4c(int) {
  const bool master = run_state.master != 0;
  Loaded in(rec::Molecule, rec::Basis);
  const basis_rec* basis = in.basis;
  const int n2 = 2 * basis->nf, m2 = 2 * basis->nf_active;

  // 2. Overlap over the atomic spinors and the model Hamiltonian.
  dvec Sm = master_vec(2 * packed_len(m2) + 2), F = master_vec(2 * packed_len(m2) + 2);
  if (m2 > 0) int1e_spinor_overlap_atomic(basis, ptr(Sm), 1e-12);
  if (master) scf_minimal_model_fock_4c(F.data(), Sm.data(), basis, in.mol->z);

  // 3. Eigenvectors (rows of U); one atom keeps its own spinors.
  dvec U = master_vec(2 * static_cast<i64>(m2) * m2 + 2), w = master_vec(n2 + 1);
  if (master) {
    if (basis->natom == 1) {
      for (int i = 0; i < m2; ++i) {
        U[static_cast<std::size_t>(2 * (static_cast<i64>(i) * m2 + i))] = 1.0;
        w[static_cast<std::size_t>(i)] = F[static_cast<std::size_t>(2 * (packed_len(i) + i))];
      }
    } else {
      eig_hermitian(F.data(), U.data(), w.data(), m2);
    }
  }

  // 4. Orthonormal in the atomic-spinor overlap.
  if (master && m2 > 0) orth_cgram_schmidt_drop(Sm.data(), U.data(), m2, m2, 0.0);

  // 5. Full basis: expanded vectors, then every atom's virtual complement in
  // ascending energy.
  const i64 cc = 2 * static_cast<i64>(n2) * n2;
  dvec C = master_vec(cc + 2);
  // The master's orbitals while the others wait: its stops end every process.
  run_master_only([&] {
    if (m2 > 0) scf_expand_minimal_spinors(C.data(), U.data(), basis);
    double* virt = C.data() + 2 * static_cast<i64>(n2) * m2;
    scf_atomic_spinor_columns(virt, w.data() + m2, basis, 3, 4);
    eig_csort_vectors(virt, w.data() + m2, n2, n2 - m2, 1);
  });

  // 6. Orthonormal in the metric of the two-spinor functions, in order.
  timer_op("Orthogonalize", '0');
  dvec S = master_vec(2 * packed_len(n2) + 2);
  int1e_spinor_matrix(basis, ptr(S), 1e-12);
  if (master) orth_cgram_schmidt_drop(S.data(), C.data(), n2, n2, 0.0);
  timer_op("Orthogonalize", 'r');

  // 7. In the alpha order, by the master while the others wait: its stop
  // ends every process.
  run_master_only([&] {
    const std::vector<int> order = read_order(rec::guess_na, n2);
    if (n2 > 0) {
      mat_permute_rows(C.data(), order.data(), 2 * n2, n2);
      mat_permute_rows(w.data(), order.data(), 1, n2);
    }
    rec_write(rec::Ca, 0, C.data(), 8 * cc);
    rec_write(rec::ea, 0, w.data(), 8LL * n2);
  });
}

void scf_guess_fmatrix(record_name<double> ca, record_name<double> cb, record_name<double> ea, record_name<double> eb,
                       record_name<double> s_rec, record_name<int> order_a, record_name<int> order_b, int n,
                       int print) {
  const bool master = run_state.master != 0;
  const i64 U = packed_len(n), nn = static_cast<i64>(n) * n;
  int count = 0;
  dvec S = master_vec(U), F1 = master_vec(U), F2 = master_vec(U);
  // What the group holds, said after each of its faults (the reader has
  // named a key it could not take).
  auto stop = [n](const char* fault) {
    std::printf("\n $guess type=f starts from the group $fmatrix: %s; it holds n=%d (the basis"
                " functions), the packed overlap s and the packed Fock matrix f, or fa and fb"
                " (one per spin), of %lld values each; without type=f the guess starts from"
                " model atomic densities\n",
                fault, n, static_cast<long long>(packed_len(n)));
    run_abort();
  };

  // 1., 2. Size and overlap, read by the master while the others wait (a
  // refused group then ends every process alike).
  run_master_only([&] {
    int given = 0;
    if (read_group_key(inp_table_fmatrix, "n", 1, &given) != 0)
      stop("the group cannot be read");
    if (given != n) {
      std::rewind(stdin);
      if (inp_find_group(stdin, "fmatrix", 1) != 1) stop("the input has no such group");
      const std::string fault = given == 0 ? std::string("it gives no n")
                                           : "its n=" + std::to_string(given) +
                                                 " is not the number of basis functions";
      stop(fault.c_str());
    }
    if (read_group_key(inp_table_fmatrix, "s", static_cast<int>(U), S.data()) != 0)
      stop("its overlap s cannot be read");
    if (all_zero(S)) stop("it gives no overlap s (or only zeros)");
    rec_write(s_rec, 0, S.data(), 8 * U);
  });

  // 3. Canonical orthogonaliser.
  dvec X = master_vec(nn), sigma = master_vec(n);
  canonical_orthogonaliser(ptr(S), ptr(X), ptr(sigma), n);
  if (master && n > 0)
    std::printf(" s: %7.1e, %7.1e\n", sigma[0], sigma[static_cast<std::size_t>(n - 1)]);

  // 4. One Fock matrix for both spins, or one per spin.
  run_master_only([&] {
    if (read_group_key(inp_table_fmatrix, "f", static_cast<int>(U), F1.data()) != 0)
      stop("its Fock matrix f cannot be read");
    count = 1;
    if (all_zero(F1)) {
      count = 2;
      if (read_group_key(inp_table_fmatrix, "fa", static_cast<int>(U), F1.data()) != 0)
        stop("its Fock matrix fa cannot be read");
      if (all_zero(F1)) stop("it gives no Fock matrix f or fa (or only zeros)");
      if (read_group_key(inp_table_fmatrix, "fb", static_cast<int>(U), F2.data()) != 0)
        stop("its Fock matrix fb cannot be read");
      if (all_zero(F2)) stop("it gives fa but no Fock matrix fb (or only zeros)");
    }
  });
  message(&count, 1, MSG_INT, 0, 'b');

  // 5. Orbitals of each matrix; the first set becomes the basis of the next.
  dvec C = master_vec(nn), e = master_vec(n);
  for (int k = 0; k < count; ++k) {
    diagonalise_in_basis(k == 0 ? ptr(F1) : ptr(F2), ptr(X), ptr(C), ptr(e), n);
    if (!master) continue;
    X = C;
    if (print) {
      std::printf(" Guess:\n");
      out_print_columns(C.data(), e.data(), n, n);
    }
    dvec Cs = C, es = e;
    if (k == 0) {
      reorder(Cs.data(), es.data(), order_a, n);
      write_set(ca, ea, Cs.data(), es.data(), n);
    }
    if (k == 1 || count == 1) {
      reorder(C.data(), e.data(), order_b, n);
      write_set(cb, eb, C.data(), e.data(), n);
    }
  }
}

void scf_guess_in_field() {
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  scf_data_rec data{};
  int gradient = -1;
  dvec a(SCF_GUESS_ELEMENTS, 0.0);
  if (run_state.master) {
    rec_read_as(rec::scf_data, &data, 1);
    gradient = read_value<int>(rec::guess_g);
    rec_read_as(rec::guess_a, a.data(), SCF_GUESS_ELEMENTS);
    std::printf("\n Initial Guess (2) in the field of this point\n");
  }
  message(&data, sizeof data, MSG_CHAR, 0, 'b');
  scf_guess_model_density(rec::Ca, rec::Cb, rec::ea, rec::eb, rec::guess_na, rec::guess_nb,
                          data.cutij[0], rec::Molecule, rec::Basis,
                          data.necp != 0 ? rec::ECP : no_record, a.data(), data.four, 0, true);
  // A built guess is far from convergence, as at the first evaluation.
  if (run_state.master) {
    const double gmax = gradient != 0 ? 1.0 : 0.0;
    rec_write_as(rec::scf_Gmax, &gmax, 1);
  }
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void scf_initial_guess() {
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  const bool master = run_state.master != 0;

  // 2. Settings; "scf_data", the type, the exponents and the print list go
  // to every process.
  scf_data_rec data{};
  int type = 0, gradient = -1;
  dvec a(SCF_GUESS_ELEMENTS, 0.0);
  char save[128] = {}, print_list[64] = {};
  if (master) {
    rec_read_as(rec::scf_data, &data, 1);
    type = read_value<int>(rec::guess_type);
    gradient = read_value<int>(rec::guess_g);
    rec_read_as(rec::guess_a, a.data(), SCF_GUESS_ELEMENTS);
    rec_read_as(rec::scfsave, save, sizeof save);
    rec_read_as(rec::PRINT, print_list, sizeof print_list);
    save[sizeof save - 1] = '\0';
    print_list[sizeof print_list - 1] = '\0';
    std::printf("\n Initial Guess (%d)\n", type);
  }
  message(&data, sizeof data, MSG_CHAR, 0, 'b');
  message(&type, 1, MSG_INT, 0, 'b');
  message(a.data(), SCF_GUESS_ELEMENTS, MSG_DOUBLE, 0, 'b');
  message(print_list, sizeof print_list, MSG_CHAR, 0, 'b');
  const int print_atomic = inp_has_option(print_list, "ATOMIC") > 0 ? 1 : 0;
  const int print_guess = inp_has_option(print_list, "GUESS") > 0 ? 1 : 0;
  const int n = data.nbasis, four = data.four;
  const i64 nn = static_cast<i64>(n) * n;

  // 3., 4. Atomic orbitals, core orbitals and the orbital records.
  scf_atomic_calculations(print_atomic);
  if (four >= 2) {
    scf_store_core_spinors(rec::Molecule, rec::Basis, rec::C_core);
    if (master) {
      rec_alloc(rec::Ca, 4 * nn * 16);
      rec_alloc(rec::ea, 4LL * n * 8);
    }
  } else {
    scf_store_core_orbitals(rec::Molecule, rec::Basis, rec::C_core);
    if (master) {
      rec_alloc(rec::Ca, 8 * nn);
      rec_alloc(rec::Cb, 8 * nn);
      rec_alloc(rec::ea, 8LL * n);
      rec_alloc(rec::eb, 8LL * n);
    }
  }

  // 5., 6.
  double gmax = gradient != 0 ? 1.0 : 0.0;
  if (four >= 2 && (type == -2 || type == 2 || type == -3)) {
    if (master)
      std::printf("\n the starting guess of type %d does not serve the four-component Hamiltonian"
                  " (four = %d): use `$guess type=old` or read the vectors\n",
                  type, four);
    run_stop_all();
  }
  switch (type) {
    case -1: {
      run_master_only([&] {
        std::printf("\n vectors from '%s'\n", save);
        std::fflush(stdout);
        const int rc = four >= 2
                           ? scf_guess_read_vectors_4c(save, rec::Ca, rec::ea, rec::guess_na, 2 * n)
                           : scf_guess_read_vectors(save, rec::Ca, rec::Cb, rec::ea, rec::eb,
                                                    rec::guess_na, rec::guess_nb, n);
        if (rc != 0) {
          std::printf(" error...\n");
          std::printf(" `$guess read=1`: '%s' does not hold the orbitals of this molecule and basis"
                      " (%d functions): a run of the same molecule, basis and `$control save=`"
                      " writes them\n", save, n);
          run_abort();
        }
      });
      gmax = gradient > 0 ? 1.0 : 0.0;
      break;
    }
    case -2: {
      // The overlap record comes first so that the scratch record "Cnf" is
      // the newest record when it is freed again.
      double enuc = 0.0, moments[9];
      int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record, 1e-12, no_record,
                       no_record, no_record, no_record, no_record, &enuc, nullptr, moments, four);
      int k0 = 0, k1 = 0;
      scf_store_atomic_orbital_blocks(rec::Molecule, rec::Basis, rec::Cnf, &k0, &k1);
      // The `$ce` coefficients combine the k1 valence-shell orbitals: their
      // relations are checked now that k1 is known.
      run_master_only([&] {
        InpJob job;
        job.valence = k1;
        if (!inp_note_job(job)) run_abort();
      });
      orth_rec_project_lowdin(rec::Cnf, rec::S, n, 0, k0);
      orth_rec_project_lowdin(rec::Cnf, rec::S, n, k0, k1);
      orth_rec_project_lowdin(rec::Cnf, rec::S, n, k0 + k1, n - k0 - k1);
      scf_guess_valence_transform(rec::Ca, rec::Cnf, rec::guess_Ca, n, k0, k1);
      scf_guess_valence_transform(rec::Cb, rec::Cnf, rec::guess_Cb, n, k0, k1);
      if (master) rec_free(rec::Cnf);
      break;
    }
    case 1:
      if (four >= 2)
        scf_guess_minimal_basis_4c(print_guess);
      else
        scf_guess_minimal_basis(print_guess);
      break;
    case 2:
      scf_guess_model_density(rec::Ca, rec::Cb, rec::ea, rec::eb, rec::guess_na, rec::guess_nb,
                              data.cutij[0], rec::Molecule, rec::Basis,
                              data.necp != 0 ? rec::ECP : no_record, a.data(), four,
                              print_guess);
      break;
    case -3:
      scf_guess_fmatrix(rec::Ca, rec::Cb, rec::ea, rec::eb, rec::S, rec::guess_na, rec::guess_nb, n,
                        print_guess);
      break;
    default:
      break;
  }

  // 7.
  if (master) rec_write_as(rec::scf_Gmax, &gmax, 1);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

} // namespace talvero
