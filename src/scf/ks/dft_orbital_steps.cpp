// Orbital steps of the density-fitted Kohn-Sham SCF: block analysis,
// preconditioner, gradient, quasi-Newton and trust-region Newton steps and
// the rotation of the orbitals. The master holds every operand; products,
// eigen-decompositions, rotations and the fit and grid operations are
// collective, so the other processes pass null operands with the same
// dimensions.
#include "scf/ks/dft_orbital_steps.hpp"

#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Predicted energy changes below this are lost in the noise of the grid
// energy and do not steer the trust radius.
constexpr double kTrustNoise = 1e-10;

double* at_dft_orbital_steps(double* base, i64 offset) { return base ? base + offset : nullptr; }

constexpr i64 pk_dft_orbital_steps(int n) { return n > 0 ? static_cast<i64>(n) * (n + 1) / 2 : 0; }

void read_dft_orbital_steps(const char* rec, i64 offset, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset, buf, 8 * n);
}

void write_dft_orbital_steps(const char* rec, i64 offset, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset, buf, 8 * n);
}

// Collective product; empty shapes do nothing.
void mult_dft_orbital_steps(const double* A, const double* B, double* Z, int m, int k, int n, double alpha,
          double beta, int codeA, int codeB, int codeZ) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    if (run_state.master) {
      const i64 size = codeZ == 0 ? pk_dft_orbital_steps(m) : static_cast<i64>(m) * n;
      if (beta == 0.0)
        vec_fill(Z, size, 0.0);
      else
        vec_scale(Z, size, beta);
    }
    return;
  }
  mat_mult(A, B, Z, m, k, n, alpha, beta, codeA, codeB, codeZ);
}

bool is_closed(const scf_dft_step_state& s) { return s.restricted && s.Na == s.Nb; }
bool is_rohf(const scf_dft_step_state& s) { return s.restricted && s.Na > s.Nb; }

// Block (a, i) of lower orbitals i (energies elo, count nlo) and upper
// orbitals a (eup, nup): h(a, i) = factor / (eup(a) - elo(i) + shift), the
// shift lifting the smallest difference to the floor.
void precondition_block(double* h, const double* elo, const double* eup, int nlo, int nup,
                        double floor, double factor) {
  if (nlo <= 0 || nup <= 0) return;
  const double shift =
      std::max(0.0, floor - *std::min_element(eup, eup + nup) + *std::max_element(elo, elo + nlo));
  for (int i = 0; i < nlo; ++i)
    for (int a = 0; a < nup; ++a)
      h[a + static_cast<i64>(nup) * i] = factor / (eup[a] - elo[i] + shift);
}

// Diagonal of a packed matrix.
void packed_diag(const double* P, double* d, int n) {
  for (int i = 0; i < n; ++i) d[i] = P[pk_dft_orbital_steps(i + 1) - 1];
}

// Canonicalises one diagonal block: E (packed m x m, destroyed) is
// diagonalised, the m columns of C rotated by its eigenvectors, the
// eigenvalues written to e. Collective.
void canonicalize_block(double* E, double* C, double* e, int n, int m) {
  if (m <= 0) return;
  double* U = mem_take_doubles_master(2 * static_cast<i64>(m) * m + static_cast<i64>(n) * m);
  double* Cn = at_dft_orbital_steps(U, static_cast<i64>(m) * m);
  eig_sym_mpi(E, U, e, m);
  mult_dft_orbital_steps(C, U, Cn, n, m, m, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) vec_copy(C, Cn, static_cast<i64>(n) * m);
  mem_give_master(U);
}

} // namespace

std::int64_t scf_dft_rotation_length(const scf_dft_step_state& s) {
  return scf_rotation_length(s.n, s.Na, s.Nb, s.restricted);
}

namespace {

// Slots of "scfH" for the procedure.
i64 history_slots(const scf_dft_step_state& s) {
  int m = s.scf->procedure == 2 ? s.scf->iterations[1] + 1 : s.scf->iterations[0];
  if (m < 0) m = 0;
  return 2 * static_cast<i64>(m) + 1;
}

// The Fock-block records of the Newton step with their sizes in doubles, in
// order of creation; count returned.
int fock_block_records(const scf_dft_step_state& s, const char** names, i64* sizes) {
  if (s.scf->procedure != 2) return 0;
  const scf_dft_records& r = *s.rec;
  const int n = s.n, Na = s.Na, Nb = s.Nb, nva = n - Na, nvb = n - Nb, no = Na - Nb;
  int k = 0;
  auto add = [&](const char* name, i64 size) {
    names[k] = name;
    sizes[k++] = size;
  };
  if (is_rohf(s)) {
    add(r.Fooa, pk_dft_orbital_steps(Nb) + pk_dft_orbital_steps(no));
    add(r.Foob, pk_dft_orbital_steps(Nb) + pk_dft_orbital_steps(no));
    add(r.Fvoa, static_cast<i64>(nva) * Nb + static_cast<i64>(no) * Nb);
    add(r.Fvob, static_cast<i64>(nva) * Nb + static_cast<i64>(nva) * no);
    add(r.Fvva, pk_dft_orbital_steps(nva));
    add(r.Fvvb, pk_dft_orbital_steps(nva));
  } else if (s.scf->diagm < 3) {
    add(r.Fooa, pk_dft_orbital_steps(Na));
    add(r.Fvva, pk_dft_orbital_steps(nva));
    if (!is_closed(s)) {
      add(r.Foob, pk_dft_orbital_steps(Nb));
      add(r.Fvvb, pk_dft_orbital_steps(nvb));
    }
  }
  return k;
}

} // namespace

void scf_dft_step_records_create(const scf_dft_step_state& s) {
  if (!run_state.master) return;
  const char* names[6];
  i64 sizes[6];
  const int nb = fock_block_records(s, names, sizes);
  // A record of no doubles still takes one, so that it can be created.
  for (int k = 0; k < nb; ++k) rec_alloc(names[k], 8 * std::max<i64>(sizes[k], 1));
  const i64 L = std::max<i64>(scf_dft_rotation_length(s), 1);
  rec_alloc(s.rec->scfG, 3 * 8 * L);
  rec_alloc(s.rec->scfX, 8 * L);
  rec_alloc(s.rec->scfH, history_slots(s) * 8 * L);
}

void scf_dft_step_records_free(const scf_dft_step_state& s) {
  if (!run_state.master) return;
  rec_free(s.rec->scfH);
  rec_free(s.rec->scfX);
  rec_free(s.rec->scfG);
  const char* names[6];
  i64 sizes[6];
  const int nb = fock_block_records(s, names, sizes);
  for (int k = nb - 1; k >= 0; --k) rec_free(names[k]);
}

namespace {

// Diagonal blocks of one spin's Kohn-Sham matrix in its orbitals (occupied
// Foo, virtual Fvv): canonicalised, or their diagonals taken as orbital
// energies and (Newton) the blocks stored for the Hessian products.
void spin_block_analysis(const scf_dft_step_state& s, record_name<double> F_rec, record_name<double> C_rec,
                         record_name<double> e_rec, record_name<double> Foo_rec, record_name<double> Fvv_rec, int No) {
  const bool master = run_state.master != 0;
  const bool newton = s.scf->procedure == 2;
  const int n = s.n;
  const i64 nn = static_cast<i64>(n) * n;
  const int nv = n - No;
  const i64 no_n = static_cast<i64>(n) * No;
  double* F = mem_take_doubles_master(pk_dft_orbital_steps(n) + 2 * nn + pk_dft_orbital_steps(No) + pk_dft_orbital_steps(nv) + n);
  double* C = at_dft_orbital_steps(F, pk_dft_orbital_steps(n));
  double* T = at_dft_orbital_steps(C, nn);
  double* Foo = at_dft_orbital_steps(T, nn);
  double* Fvv = at_dft_orbital_steps(Foo, pk_dft_orbital_steps(No));
  double* e = at_dft_orbital_steps(Fvv, pk_dft_orbital_steps(nv));
  if (master) {
    read_dft_orbital_steps(F_rec, 0, F, pk_dft_orbital_steps(n));
    read_dft_orbital_steps(C_rec, 0, C, nn);
  }
  mult_dft_orbital_steps(F, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mult_dft_orbital_steps(C, T, Foo, No, n, No, 1.0, 0.0, -1, 1, 0);
  mult_dft_orbital_steps(at_dft_orbital_steps(C, no_n), at_dft_orbital_steps(T, no_n), Fvv, nv, n, nv, 1.0, 0.0, -1, 1, 0);
  if (s.canonical) {
    canonicalize_block(Foo, C, e, n, No);
    canonicalize_block(Fvv, at_dft_orbital_steps(C, no_n), at_dft_orbital_steps(e, No), n, nv);
    if (master) write_dft_orbital_steps(C_rec, 0, C, nn);
  } else if (master) {
    packed_diag(Foo, e, No);
    packed_diag(Fvv, e + No, nv);
    if (newton) {
      write_dft_orbital_steps(Foo_rec, 0, Foo, pk_dft_orbital_steps(No));
      write_dft_orbital_steps(Fvv_rec, 0, Fvv, pk_dft_orbital_steps(nv));
    }
  }
  if (master) write_dft_orbital_steps(e_rec, 0, e, n);
  mem_give_master(F);
}

// Restricted open shell: closed (c), open (o) and virtual (v) blocks of
// the Kohn-Sham matrices in the one orbital set, in one work block: Fa (then
// the average), Fb, the orbitals C, T = M C, the diagonal blocks Ecc, Eoo,
// Evv, the off-diagonal blocks Bvc, Boc, Bvo and the orbital energies.
struct rohf_blocks {
  int n = 0, c = 0, o = 0, v = 0;
  i64 nn = 0, nc_ = 0, na_ = 0;
  double *F = nullptr, *Fb = nullptr, *C = nullptr, *T = nullptr, *Ecc = nullptr,
         *Eoo = nullptr, *Evv = nullptr, *Bvc = nullptr, *Boc = nullptr, *Bvo = nullptr,
         *e = nullptr;

  // Diagonal blocks of one packed Fock matrix M in the current orbitals
  // (T = M C kept for the off-diagonal blocks).
  void diagonal_blocks(const double* M) {
    mult_dft_orbital_steps(M, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);
    mult_dft_orbital_steps(C, T, Ecc, c, n, c, 1.0, 0.0, -1, 1, 0);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, nc_), at_dft_orbital_steps(T, nc_), Eoo, o, n, o, 1.0, 0.0, -1, 1, 0);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), at_dft_orbital_steps(T, na_), Evv, v, n, v, 1.0, 0.0, -1, 1, 0);
  }
  // Off-diagonal blocks of the same M: virtual x closed, open x closed,
  // virtual x open.
  void offdiagonal_blocks() {
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), T, Bvc, v, n, c, 1.0, 0.0, -1, 1, 1);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, nc_), T, Boc, o, n, c, 1.0, 0.0, -1, 1, 1);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), at_dft_orbital_steps(T, nc_), Bvo, v, n, o, 1.0, 0.0, -1, 1, 1);
  }
};

// Takes the work block (on the master) and carves it.
rohf_blocks take_rohf_blocks(const scf_dft_step_state& s) {
  rohf_blocks b;
  const int n = b.n = s.n, c = b.c = s.Nb, o = b.o = s.Na - s.Nb, v = b.v = s.n - s.Na;
  const i64 nn = b.nn = static_cast<i64>(n) * n;
  b.nc_ = static_cast<i64>(n) * c;
  b.na_ = static_cast<i64>(n) * s.Na;
  b.F = mem_take_doubles_master(2 * pk_dft_orbital_steps(n) + 2 * nn + pk_dft_orbital_steps(c) + pk_dft_orbital_steps(o) + pk_dft_orbital_steps(v) +
                                static_cast<i64>(v) * c + static_cast<i64>(o) * c +
                                static_cast<i64>(v) * o + n);
  b.Fb = at_dft_orbital_steps(b.F, pk_dft_orbital_steps(n));
  b.C = at_dft_orbital_steps(b.Fb, pk_dft_orbital_steps(n));
  b.T = at_dft_orbital_steps(b.C, nn);
  b.Ecc = at_dft_orbital_steps(b.T, nn);
  b.Eoo = at_dft_orbital_steps(b.Ecc, pk_dft_orbital_steps(c));
  b.Evv = at_dft_orbital_steps(b.Eoo, pk_dft_orbital_steps(o));
  b.Bvc = at_dft_orbital_steps(b.Evv, pk_dft_orbital_steps(v));
  b.Boc = at_dft_orbital_steps(b.Bvc, static_cast<i64>(v) * c);
  b.Bvo = at_dft_orbital_steps(b.Boc, static_cast<i64>(o) * c);
  b.e = at_dft_orbital_steps(b.Bvo, static_cast<i64>(v) * o);
  return b;
}

// Average Kohn-Sham matrix: canonicalises its closed, open and virtual
// blocks in both orbital records, or takes their diagonals as orbital
// energies (Newton: closed block to "Fooa", virtual block to "Fvvb").
void rohf_average_blocks(const scf_dft_step_state& s, rohf_blocks& b) {
  const bool master = run_state.master != 0;
  const scf_dft_records& r = *s.rec;
  if (master) {
    vec_axpy(b.F, b.Fb, pk_dft_orbital_steps(b.n), 1.0);
    vec_scale(b.F, pk_dft_orbital_steps(b.n), 0.5);
  }
  b.diagonal_blocks(b.F);
  if (s.canonical) {
    canonicalize_block(b.Ecc, b.C, b.e, b.n, b.c);
    canonicalize_block(b.Eoo, at_dft_orbital_steps(b.C, b.nc_), at_dft_orbital_steps(b.e, b.c), b.n, b.o);
    canonicalize_block(b.Evv, at_dft_orbital_steps(b.C, b.na_), at_dft_orbital_steps(b.e, s.Na), b.n, b.v);
    if (master) {
      write_dft_orbital_steps(r.Ca, 0, b.C, b.nn);
      write_dft_orbital_steps(r.Cb, 0, b.C, b.nn);
    }
  } else if (master) {
    packed_diag(b.Ecc, b.e, b.c);
    packed_diag(b.Eoo, b.e + b.c, b.o);
    packed_diag(b.Evv, b.e + s.Na, b.v);
    if (s.scf->procedure == 2) {
      write_dft_orbital_steps(r.Fooa, 0, b.Ecc, pk_dft_orbital_steps(b.c));
      write_dft_orbital_steps(r.Fvvb, 0, b.Evv, pk_dft_orbital_steps(b.v));
    }
  }
}

// Newton: the blocks of Fa and Fb in the final orbitals of this pass, for
// the Hessian products.
void rohf_newton_blocks(const scf_dft_step_state& s, rohf_blocks& b) {
  const bool master = run_state.master != 0;
  const scf_dft_records& r = *s.rec;
  const int c = b.c, o = b.o, v = b.v;
  if (master) read_dft_orbital_steps(r.Fa, 0, b.F, pk_dft_orbital_steps(b.n));
  b.diagonal_blocks(b.F);
  b.offdiagonal_blocks();
  if (master) {
    write_dft_orbital_steps(r.Fooa, pk_dft_orbital_steps(c), b.Eoo, pk_dft_orbital_steps(o));
    write_dft_orbital_steps(r.Fvva, 0, b.Evv, pk_dft_orbital_steps(v));
    write_dft_orbital_steps(r.Fvoa, 0, b.Bvc, static_cast<i64>(v) * c);
    write_dft_orbital_steps(r.Fvoa, static_cast<i64>(v) * c, b.Boc, static_cast<i64>(o) * c);
  }
  b.diagonal_blocks(b.Fb);
  b.offdiagonal_blocks();
  if (master) {
    write_dft_orbital_steps(r.Foob, 0, b.Ecc, pk_dft_orbital_steps(c));
    write_dft_orbital_steps(r.Foob, pk_dft_orbital_steps(c), b.Eoo, pk_dft_orbital_steps(o));
    write_dft_orbital_steps(r.Fvob, 0, b.Bvc, static_cast<i64>(v) * c);
    write_dft_orbital_steps(r.Fvob, static_cast<i64>(v) * c, b.Bvo, static_cast<i64>(v) * o);
  }
}

} // namespace

void scf_dft_block_analysis(scf_dft_step_state& s) {
  const int diagm = s.scf->diagm;
  const bool extra = s.status != 0;
  s.canonical = 0;
  const bool first = s.it == s.fresh_it;
  if (!(first || s.scf->procedure == 2 || extra)) return;
  if (diagm > 0 && (first || diagm > 2 || (diagm == 2 && extra))) s.canonical = 1;
  const scf_dft_records& r = *s.rec;

  if (!is_rohf(s)) {
    spin_block_analysis(s, r.Fa, r.Ca, r.ea, r.Fooa, r.Fvva, s.Na);
    if (!is_closed(s)) spin_block_analysis(s, r.Fb, r.Cb, r.eb, r.Foob, r.Fvvb, s.Nb);
    return;
  }

  const bool master = run_state.master != 0;
  rohf_blocks b = take_rohf_blocks(s);
  if (master) {
    read_dft_orbital_steps(r.Fa, 0, b.F, pk_dft_orbital_steps(b.n));
    read_dft_orbital_steps(r.Fb, 0, b.Fb, pk_dft_orbital_steps(b.n));
    read_dft_orbital_steps(r.Ca, 0, b.C, b.nn);
  }
  rohf_average_blocks(s, b);
  if (s.scf->procedure == 2) rohf_newton_blocks(s, b);
  if (master) {
    write_dft_orbital_steps(r.ea, 0, b.e, b.n);
    write_dft_orbital_steps(r.eb, 0, b.e, b.n);
  }
  mem_give_master(b.F);
}

void scf_dft_preconditioner(const scf_dft_step_state& s) {
  if (!run_state.master) return;
  const scf_rotation_layout lay = scf_rotation_layout_of(s.n, s.Na, s.Nb, s.restricted);
  const i64 L = lay.length;
  const double floor = s.scf->fixed_quarter;
  double* h = mem_take_doubles(L + 2 * static_cast<i64>(s.n) + 1);
  double* ea = h + L;
  double* eb = ea + s.n;
  vec_fill(h, L, 1.0);
  read_dft_orbital_steps(s.rec->ea, 0, ea, s.n);
  if (lay.occupation == scf_occupation::unrestricted) read_dft_orbital_steps(s.rec->eb, 0, eb, s.n);
  for (int k = 0; k < lay.nblocks; ++k) {
    const scf_rotation_block& b = lay.block[k];
    const double* e = b.spin == 1 ? eb : ea;
    const double factor = (lay.occupation == scf_occupation::restricted_open && k == 1) ? 0.5 : 1.0;
    precondition_block(h + b.offset, e + b.lower_first, e + b.upper_first, b.lower_count,
                       b.upper_count, floor, factor);
  }
  write_dft_orbital_steps(s.rec->scfH, 0, h, L);
  mem(h, 0, -1);
}

void scf_dft_gradient(scf_dft_step_state& s) {
  const bool master = run_state.master != 0;
  const scf_dft_records& r = *s.rec;
  const scf_rotation_layout lay = scf_rotation_layout_of(s.n, s.Na, s.Nb, s.restricted);
  const int n = s.n;
  const i64 nn = static_cast<i64>(n) * n;
  const i64 L = lay.length;
  double* F = mem_take_doubles_master(pk_dft_orbital_steps(n) + 2 * nn + L + 1);
  double* C = at_dft_orbital_steps(F, pk_dft_orbital_steps(n));
  double* T = at_dft_orbital_steps(C, nn);
  double* g = at_dft_orbital_steps(T, nn);
  double gmax = 0.0;

  if (lay.occupation != scf_occupation::restricted_open) {
    for (int k = 0; k < lay.nblocks; ++k) {
      const scf_rotation_block& b = lay.block[k];
      if (master) {
        read_dft_orbital_steps(b.spin == 1 ? r.Fb : r.Fa, 0, F, pk_dft_orbital_steps(n));
        read_dft_orbital_steps(b.spin == 1 ? r.Cb : r.Ca, 0, C, nn);
      }
      mult_dft_orbital_steps(F, C, T, n, n, b.lower_count, 1.0, 0.0, 0, 1, 1);
      mult_dft_orbital_steps(at_dft_orbital_steps(C, static_cast<i64>(n) * b.upper_first), T, at_dft_orbital_steps(g, b.offset), b.upper_count, n,
           b.lower_count, 1.0, 0.0, -1, 1, 1);
    }
    if (master) gmax = vec_max_abs(g, L);
  } else {
    const int c = s.Nb, o = s.Na - s.Nb, v = n - s.Na;
    const i64 nc_ = static_cast<i64>(n) * c, na_ = static_cast<i64>(n) * s.Na;
    double* goc = at_dft_orbital_steps(g, lay.block[0].offset);
    double* gvc = at_dft_orbital_steps(g, lay.block[1].offset);
    double* gvo = at_dft_orbital_steps(g, lay.block[2].offset);
    if (master) {
      read_dft_orbital_steps(r.Fb, 0, F, pk_dft_orbital_steps(n));
      read_dft_orbital_steps(r.Ca, 0, C, nn);
    }
    mult_dft_orbital_steps(F, C, T, n, n, c, 1.0, 0.0, 0, 1, 1); // Fb C_c
    mult_dft_orbital_steps(at_dft_orbital_steps(C, nc_), T, goc, o, n, c, 1.0, 0.0, -1, 1, 1);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), T, gvc, v, n, c, 1.0, 0.0, -1, 1, 1);
    if (master) read_dft_orbital_steps(r.Fa, 0, F, pk_dft_orbital_steps(n));
    mult_dft_orbital_steps(F, C, T, n, n, s.Na, 1.0, 0.0, 0, 1, 1); // Fa C_c, Fa C_o
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), T, gvc, v, n, c, 1.0, 1.0, -1, 1, 1);
    mult_dft_orbital_steps(at_dft_orbital_steps(C, na_), at_dft_orbital_steps(T, nc_), gvo, v, n, o, 1.0, 0.0, -1, 1, 1);
    if (master)
      gmax = std::max({0.5 * vec_max_abs(gvc, static_cast<i64>(v) * c),
                       vec_max_abs(goc, static_cast<i64>(o) * c),
                       vec_max_abs(gvo, static_cast<i64>(v) * o)});
  }
  if (master) write_dft_orbital_steps(r.scfG, 0, g, L);
  mem_give_master(F);
  message(&gmax, 1, MSG_DOUBLE, 0, 'b');
  s.gmax = gmax;
}

void scf_dft_qn_step(scf_dft_step_state& s) {
  const int update =
      (s.it > s.fresh_it && !s.grid_rebuilt && s.it + 1 < s.scf->iterations[0]) ? 1 : 0;
  double xn = s.scf->xmax;
  scf_subspace_append(s.rec->scfX, s.rec->scfG, s.rec->scfH, &xn, &s.n_pairs,
                      static_cast<int>(scf_dft_rotation_length(s)), update);
  if (run_state.master) s.xn = xn;
}

namespace {

// Response densities of one trial vector (master): per spin
// D1 = C_o X^T + X C_o^T with X = C_v B (closed: one set); restricted open
// shell D1b = X1 C_c^T + C_c X1^T, D1a = D1b + X2 C_o^T + C_o X2^T with
// X1 = C_o t_oc + C_v t_vc and X2 = -C_c t_oc^T + C_v t_vo.
void response_densities(const scf_dft_step_state& s, const scf_rotation_layout& lay,
                        const double* Ca, const double* Cb, const double* b, double* D1) {
  const int n = s.n;
  const i64 P = pk_dft_orbital_steps(n);
  const int Na = s.Na;
  double* X = mem_take_doubles_master(static_cast<i64>(n) * std::max(Na, 1));
  if (lay.occupation != scf_occupation::restricted_open) {
    for (int k = 0; k < lay.nblocks; ++k) {
      const scf_rotation_block& bl = lay.block[k];
      const double* C = bl.spin == 1 ? Cb : Ca;
      double* D = at_dft_orbital_steps(D1, P * k);
      mult_dft_orbital_steps(run_state.master ? C + static_cast<i64>(n) * bl.upper_first : nullptr,
           run_state.master ? b + bl.offset : nullptr, X, n, bl.upper_count, bl.lower_count, 1.0,
           0.0, 1, 1, 1);
      mult_dft_orbital_steps(C, X, D, n, bl.lower_count, n, 1.0, 0.0, 1, -1, 0);
      mult_dft_orbital_steps(X, C, D, n, bl.lower_count, n, 1.0, 1.0, 1, -1, 0);
    }
  } else {
    const int c = s.Nb, o = Na - c, v = n - Na;
    const i64 nc_ = static_cast<i64>(n) * c, na_ = static_cast<i64>(n) * Na;
    const bool m = run_state.master != 0;
    const double* toc = m ? b + lay.block[0].offset : nullptr;
    const double* tvc = m ? b + lay.block[1].offset : nullptr;
    const double* tvo = m ? b + lay.block[2].offset : nullptr;
    const double* Cc = Ca;
    const double* Co = m ? Ca + nc_ : nullptr;
    const double* Cv = m ? Ca + na_ : nullptr;
    double* Da = D1;
    double* Db = at_dft_orbital_steps(D1, P);
    // X1 (n x c) in the first n c doubles of X, X2 (n x o) after it.
    double* X1 = X;
    double* X2 = at_dft_orbital_steps(X, nc_);
    mult_dft_orbital_steps(Co, toc, X1, n, o, c, 1.0, 0.0, 1, 1, 1);
    mult_dft_orbital_steps(Cv, tvc, X1, n, v, c, 1.0, 1.0, 1, 1, 1);
    mult_dft_orbital_steps(Cc, toc, X2, n, c, o, -1.0, 0.0, 1, -1, 1);
    mult_dft_orbital_steps(Cv, tvo, X2, n, v, o, 1.0, 1.0, 1, 1, 1);
    mult_dft_orbital_steps(X1, Cc, Db, n, c, n, 1.0, 0.0, 1, -1, 0);
    mult_dft_orbital_steps(Cc, X1, Db, n, c, n, 1.0, 1.0, 1, -1, 0);
    mult_dft_orbital_steps(X2, Co, Da, n, o, n, 1.0, 0.0, 1, -1, 0);
    mult_dft_orbital_steps(Co, X2, Da, n, o, n, 1.0, 1.0, 1, -1, 0);
    if (m) vec_axpy(Da, Db, P, 1.0);
  }
  mem_give_master(X);
}

// Fitted Coulomb plus exchange-correlation response of nsets packed
// response densities (1 closed, else alpha and beta); keep (may be null)
// holds the functional's second derivatives of the step's ground state.
void fitted_response(const scf_dft_step_state& s, const double* D1, double* F1, int nsets,
                     grid_xc_kernel_keep* keep) {
  const bool master = run_state.master != 0;
  const scf_data_rec& scf = *s.scf;
  const int nfit = s.nfit;
  const bool closed = nsets == 1;
  const i64 msize = scf_fit_metric_size(nfit, scf.invert);
  // The response is integrated with the points and weights of the energy
  // (point set 0, "grid_W"): a product from a coarser set is not the
  // derivative of the gradient, and along a nearly flat rotation (degenerate
  // open-shell orbitals) its error outweighs the true curvature, so the
  // Newton steps would crawl without converging.
  const int np = s.grid->npoints[0];
  // c1 (alpha, beta), r (alpha, beta), ground-state fits, weights, metric.
  double* c1 = mem_take_doubles(2 * static_cast<i64>(nfit));
  double* rv = mem_take_doubles(2 * static_cast<i64>(nfit));
  double* g0 = mem_take_doubles(2 * static_cast<i64>(nfit));
  double* W = mem_take_doubles_master(std::max(np, 1));
  double* A = mem_take_doubles_master(msize);
  if (s.four == 0)
    int2e_coulomb_fit_rhs(D1, c1, s.basis, s.fit, nsets, 0.0, scf.cutij[1]);
  else
    int2e_coulomb_fit_rhs_rel(D1, c1, s.basis, s.fit, nsets, 1, scf.cutij[1]);
  if (master) {
    if (closed) vec_copy(c1 + nfit, c1, nfit);
    read_dft_orbital_steps(s.rec->invA, 0, A, msize);
    scf_fit_metric_solve(scf.vcut[1], A, c1, c1, nfit, 2, scf.invert);
    read_dft_orbital_steps(s.rec->grid_W, 0, W, np);
    read_dft_orbital_steps(s.rec->da, 0, g0, nfit);
    read_dft_orbital_steps(s.rec->db, 0, g0 + nfit, nfit);
  }
  grid_xc_response_kept(s.mol, const_cast<basis_rec*>(s.fit), s.grid, W, g0, g0 + nfit, c1,
                        c1 + nfit, rv, rv + nfit, *s.functional, 1, closed ? 1 : 0, 1, keep);
  if (master) {
    scf_fit_metric_solve(scf.vcut[1], A, rv, rv, nfit, 2, scf.invert);
    for (int k = 0; k < nfit; ++k) {
      const double t = c1[k] + c1[nfit + k];
      rv[k] += t;
      rv[nfit + k] += t;
    }
    vec_fill(F1, pk_dft_orbital_steps(s.n) * nsets, 0.0);
  }
  if (s.four == 0)
    int2e_coulomb_fit_jmat(F1, rv, s.basis, s.fit, nsets, 0.0, scf.cutij[1]);
  else
    int2e_coulomb_fit_jmat_rel(F1, rv, s.basis, s.fit, nsets, 1, scf.cutij[1]);
  mem(c1, 0, -1);
}

// s = C_v^T F1 C_o (dense v x o) for the column ranges of C (master data).
void mo_block(const double* F1, const double* C, double* out, int n, int up_first, int up_count,
              int lo_first, int lo_count, double beta, double* T) {
  const bool m = run_state.master != 0;
  mult_dft_orbital_steps(F1, m ? C + static_cast<i64>(n) * lo_first : nullptr, T, n, n, lo_count, 1.0, 0.0, 0, 1,
       1);
  mult_dft_orbital_steps(m ? C + static_cast<i64>(n) * up_first : nullptr, T, out, up_count, n, lo_count, 1.0,
       beta, -1, 1, 1);
}

// Dense product helpers on the master (serial).
// out (v x o) += alpha * P B with P packed v x v.
void packed_left(double* out, const double* P, const double* B, int v, int o, double alpha) {
  if (v > 0 && o > 0) mat_mult_blocked(P, B, out, v, v, o, alpha, 1.0, 0, 1, 1);
}
// out (v x o) += alpha * B P with P packed o x o.
void packed_right(double* out, const double* B, const double* P, int v, int o, double alpha) {
  if (v > 0 && o > 0) mat_mult_blocked(B, P, out, v, o, o, alpha, 1.0, 1, 0, 1);
}

// Orbital part of the restricted open-shell Hessian product, added to s:
// half the derivative of the second-order energy sum_sigma
// Tr(F_sigma (U P_sigma U^T)^(2)), U = exp(K), with respect to the rotation
// parameters, in the normalisation of the gradient (closed x open and
// virtual x open from one spin, virtual x closed from both). K is the
// antisymmetric generator of the trial vector t, Ft the Kohn-Sham matrices
// in the orbital basis (alpha, beta; 3 n x n of work space follow), P_a the
// projector on the Na closed and open orbitals, P_b on the c closed ones.
// For each parameter (upper a, lower i) the derivative is Z_ia - Z_ai with
// Z = sum_sigma (K F P + F P K - F K P - P K F). Unlike products built
// from separate Fock blocks this form is exact and symmetric also when the
// blocks of Fa and Fb differ, which the Krylov subspace relies on.
void rohf_orbital_product(double* s, const double* t, double* Ft, const scf_rotation_layout& lay,
                          int n, int c, int Na) {
  const i64 nn = static_cast<i64>(n) * n;
  double* K = Ft + 2 * nn;
  double* A = K + nn;  // K F
  double* B = A + nn;  // K P F
  vec_fill(K, nn, 0.0);
  // Block q: upper orbitals from up0, lower from lo0.
  const int up0[3] = {c, Na, Na}, lo0[3] = {0, 0, c};
  for (int q = 0; q < 3; ++q) {
    const scf_rotation_block& bl = lay.block[q];
    for (int i = 0; i < bl.lower_count; ++i)
      for (int a = 0; a < bl.upper_count; ++a) {
        const double v = t[bl.offset + a + static_cast<i64>(bl.upper_count) * i];
        const i64 p = up0[q] + a, l = lo0[q] + i;
        K[p + n * l] = v;
        K[l + n * p] = -v;
      }
  }
  for (int sigma = 0; sigma < 2; ++sigma) {
    const double* F = Ft + sigma * nn;
    const int occ = sigma == 0 ? Na : c;
    mat_mult_blocked(K, F, A, n, n, n, 1.0, 0.0, 1, 1, 1);
    if (occ > 0)
      mat_mult_blocked(K, F, B, n, occ, n, 1.0, 0.0, 1, -1, 1);
    else
      vec_fill(B, nn, 0.0);
    for (int q = 0; q < 3; ++q) {
      const scf_rotation_block& bl = lay.block[q];
      for (int i = 0; i < bl.lower_count; ++i)
        for (int a = 0; a < bl.upper_count; ++a) {
          const i64 p = up0[q] + a, l = lo0[q] + i;
          const bool p_occ = p < occ, l_occ = l < occ;
          const double A_lp = A[l + n * p], A_pl = A[p + n * l];
          double z = B[l + n * p] - B[p + n * l];
          if (p_occ) z += A_lp + 2.0 * A_pl;
          if (l_occ) z -= A_pl + 2.0 * A_lp;
          s[bl.offset + a + static_cast<i64>(bl.upper_count) * i] += 0.5 * z;
        }
    }
  }
}

// Work of one Newton step: the dimensions, the master's work block and
// the trust radius, tolerances and results of the Krylov iterations.
struct newton_work {
  scf_dft_step_state& s;
  const scf_data_rec& scf;
  const scf_dft_records& r;
  const scf_rotation_layout lay;
  const bool master;
  const bool rohf;
  const i64 L;
  const int n;
  const i64 nn;
  const i64 P;
  const int M;
  const int nsets;

  // Master work: gradient g, preconditioner h0, trial vector bv and its
  // product sv, step x, residual res, scratch t; orbitals; the subspace
  // problem; response densities and matrices; orbital energies.
  double *g = nullptr, *h0 = nullptr, *bv = nullptr, *sv = nullptr, *x = nullptr,
         *res = nullptr, *t = nullptr;
  double *Ca = nullptr, *Cb = nullptr;
  double *A = nullptr, *Acopy = nullptr, *V = nullptr, *lam = nullptr, *e = nullptr,
         *er = nullptr, *y = nullptr, *alpha = nullptr;
  double *D1 = nullptr, *F1 = nullptr, *T = nullptr, *ea = nullptr, *eb = nullptr;
  // Restricted open shell: both Kohn-Sham matrices in the orbital basis and
  // room for the rotation generator and two products.
  double* Ft = nullptr;

  double radius = 0.0;
  double de_pred = 0.0;
  double tol_a = 0.0, tol_b = 0.0;
  double xn = 0.0, rn = 0.0;
  double mu = 0.0;      // level shift of the last subspace step
  double tn = 0.0;      // largest element of the new trial vector
  int lam_nonpos = 0;   // the subspace Hessian is not positive definite
  double lam_min = 0.0; // its lowest eigenvalue
  int done = 0;
  // The ground state is the same in every Krylov iteration of the step:
  // its functional derivatives at the grid points are kept after the first.
  grid_xc_kernel_keep keep;

  newton_work(scf_dft_step_state& st, const scf_rotation_layout& layout)
      : s(st), scf(*st.scf), r(*st.rec), lay(layout), master(run_state.master != 0),
        rohf(layout.occupation == scf_occupation::restricted_open), L(layout.length), n(st.n),
        nn(static_cast<i64>(st.n) * st.n), P(pk_dft_orbital_steps(st.n)), M(std::max(st.scf->iterations[1], 0)),
        nsets(is_closed(st) ? 1 : 2) {}
};

// Takes the master's work block and carves it; one release at the end of
// the step frees it (and the open-shell matrices above it).
void take_newton_work(newton_work& w) {
  const i64 L = w.L, nn = w.nn, P = w.P;
  const int M = w.M, n = w.n;
  const i64 sub = pk_dft_orbital_steps(M) * 2 + 2 * static_cast<i64>(M) * M + 6 * static_cast<i64>(M) + 6;
  w.g = mem_take_doubles_master(7 * L + 2 * nn + sub + 4 * P + 3 * nn + 2 * n + 8);
  w.h0 = at_dft_orbital_steps(w.g, L);
  w.bv = at_dft_orbital_steps(w.h0, L);
  w.sv = at_dft_orbital_steps(w.bv, L);
  w.x = at_dft_orbital_steps(w.sv, L);
  w.res = at_dft_orbital_steps(w.x, L);
  w.t = at_dft_orbital_steps(w.res, L);
  w.Ca = at_dft_orbital_steps(w.t, L);
  w.Cb = at_dft_orbital_steps(w.Ca, nn);
  w.A = at_dft_orbital_steps(w.Cb, nn);
  w.Acopy = at_dft_orbital_steps(w.A, pk_dft_orbital_steps(M));
  w.V = at_dft_orbital_steps(w.Acopy, pk_dft_orbital_steps(M));
  w.lam = at_dft_orbital_steps(w.V, static_cast<i64>(M) * M);
  w.e = at_dft_orbital_steps(w.lam, M);
  w.er = at_dft_orbital_steps(w.e, M);
  w.y = at_dft_orbital_steps(w.er, M);
  w.alpha = at_dft_orbital_steps(w.y, M);
  w.D1 = at_dft_orbital_steps(w.alpha, M + 6);
  w.F1 = at_dft_orbital_steps(w.D1, 2 * P);
  w.T = at_dft_orbital_steps(w.F1, 2 * P);
  w.ea = at_dft_orbital_steps(w.T, 3 * nn);
  w.eb = at_dft_orbital_steps(w.ea, n);
}

// Trust radius: the quadratic model is trusted as far as the last step
// kept its promise. The response products cannot see where the energy
// surface leaves the model (a nearly flat rotation between degenerate
// orbitals, whose curvature the grid makes slightly negative, sends the
// step to the radius), so the radius follows the ratio of the actual to
// the predicted energy change: a quarter of the last step when the ratio
// is below 1/4, doubled (at most xmax) when a step on the radius gave more
// than 3/4. Changes below the energy noise and steps across a grid
// rebuild leave it alone.
void update_trust_radius(newton_work& w) {
  scf_dft_step_state& s = w.s;
  if (w.master) {
    if (s.radius <= 0.0) s.radius = w.scf.xmax;
    if (s.step_taken && !s.grid_rebuilt && s.step_de < -kTrustNoise) {
      const double ratio = (s.energy - s.step_energy) / s.step_de;
      if (ratio < 0.25)
        s.radius = 0.25 * s.step_length;
      else if (ratio > 0.75 && s.step_length > 0.99 * s.radius)
        s.radius = std::min(2.0 * s.radius, w.scf.xmax);
    }
  }
  w.radius = w.master ? s.radius : w.scf.xmax;
  // Residual tolerances: the squared gradient (at most 0.01, at least half
  // the threshold), or an eighth of the gradient while the subspace Hessian
  // is not positive definite.
  const double gmax = s.gmax;
  w.tol_a = std::max(std::min(gmax * gmax, 0.01), 0.5 * w.scf.convergence[0]);
  w.tol_b = 0.125 * gmax;
}

// Gradient, preconditioner, orbitals and orbital energies; the first trial
// vector (the preconditioned gradient, normalised) and the zero step with
// the gradient as its residual. The restricted open shell also needs both
// Kohn-Sham matrices in the orbital basis.
void start_subspace(newton_work& w) {
  const scf_dft_records& r = w.r;
  const i64 L = w.L, nn = w.nn;
  const int n = w.n;
  const bool unrestricted = w.lay.occupation == scf_occupation::unrestricted;
  if (w.master) {
    read_dft_orbital_steps(r.scfG, 0, w.g, L);
    read_dft_orbital_steps(r.scfH, 0, w.h0, L);
    read_dft_orbital_steps(r.Ca, 0, w.Ca, nn);
    if (unrestricted) read_dft_orbital_steps(r.Cb, 0, w.Cb, nn);
    read_dft_orbital_steps(r.ea, 0, w.ea, n);
    if (unrestricted) read_dft_orbital_steps(r.eb, 0, w.eb, n);
    vec_mul(w.bv, w.h0, w.g, L);
    const double norm = std::sqrt(vec_dot(w.bv, w.bv, L));
    if (norm > 0.0) vec_scale(w.bv, L, 1.0 / norm);
    write_dft_orbital_steps(r.scfH, L, w.bv, L);
    vec_fill(w.x, L, 0.0);
    vec_copy(w.res, w.g, L);
    w.rn = vec_max_abs(w.g, L);
  }
  w.Ft = w.rohf ? mem_take_doubles_master(5 * nn) : nullptr;
  if (w.master && w.rohf) {
    const i64 P = w.P;
    for (int q = 0; q < 2; ++q) {
      read_dft_orbital_steps(q == 0 ? r.Fa : r.Fb, 0, w.T, P);
      mat_mult_blocked(w.T, w.Ca, w.T + P, n, n, n, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(w.Ca, w.T + P, w.Ft + q * nn, n, n, n, 1.0, 0.0, -1, 1, 1);
    }
  }
}

// Room for the kept functional derivatives (every process, its share of
// the response points with a margin for uneven shells), up to half of what
// the memory stack has left beyond a reserve for the iterations' own work;
// none when a hook makes the products or one iteration is all there is.
void take_kernel_keep(newton_work& w) {
  const scf_dft_step_state& s = w.s;
  if (s.response || w.M < 2 || w.L < 1) return;
  const i64 nfit = s.nfit;
  const i64 reserve = (i64{64} << 20) + 128 * (w.nn + nfit * nfit);
  const i64 capacity = grid_xc_kernel_keep_capacity(s.grid, reserve);
  if (capacity < 1) return;
  w.keep.capacity = capacity;
  w.keep.data = mem_take_doubles(capacity * grid_xc_kernel_keep_len);
}

// Response of the Kohn-Sham matrices to trial vector k (read back from its
// slot after the first), through the hook or the fitted response.
void trial_response(newton_work& w, int k) {
  scf_dft_step_state& s = w.s;
  if (w.master && k > 0) read_dft_orbital_steps(w.r.scfH, w.L * (2 * k + 1), w.bv, w.L);
  response_densities(s, w.lay, w.Ca,
                     w.lay.occupation == scf_occupation::unrestricted ? w.Cb : w.Ca, w.bv, w.D1);
  if (s.response)
    s.response(s, w.D1, w.F1, w.nsets);
  else
    fitted_response(s, w.D1, w.F1, w.nsets, w.keep.data ? &w.keep : nullptr);
  if (w.master && s.counters) s.counters[1] += 1;
}

// Hessian product s_k = C_v^T F1 C_o plus the orbital part: the orbital
// energy differences when the orbitals are canonical, else the Fock blocks
// (closed and unrestricted), or the exact open-shell form.
void hessian_product(newton_work& w) {
  const scf_dft_step_state& s = w.s;
  const scf_rotation_layout& lay = w.lay;
  const int n = w.n;
  const i64 P = w.P;
  if (w.rohf) {
    const int c = s.Nb, o = s.Na - s.Nb, v = n - s.Na;
    double* soc = at_dft_orbital_steps(w.sv, lay.block[0].offset);
    double* svc = at_dft_orbital_steps(w.sv, lay.block[1].offset);
    double* svo = at_dft_orbital_steps(w.sv, lay.block[2].offset);
    double* F1a = w.F1;
    double* F1b = at_dft_orbital_steps(w.F1, P);
    mo_block(F1b, w.Ca, soc, n, c, o, 0, c, 0.0, w.T);
    mo_block(F1a, w.Ca, svc, n, s.Na, v, 0, c, 0.0, w.T);
    mo_block(F1b, w.Ca, svc, n, s.Na, v, 0, c, 1.0, w.T);
    mo_block(F1a, w.Ca, svo, n, s.Na, v, c, o, 0.0, w.T);
    if (w.master) rohf_orbital_product(w.sv, w.bv, w.Ft, lay, n, c, s.Na);
    return;
  }
  for (int q = 0; q < lay.nblocks; ++q) {
    const scf_rotation_block& bl = lay.block[q];
    const double* C = bl.spin == 1 ? w.Cb : w.Ca;
    double* sb = at_dft_orbital_steps(w.sv, bl.offset);
    mo_block(at_dft_orbital_steps(w.F1, P * q), C, sb, n, bl.upper_first, bl.upper_count, bl.lower_first,
             bl.lower_count, 0.0, w.T);
    if (!w.master) continue;
    const double* B = w.bv + bl.offset;
    const int v = bl.upper_count, o = bl.lower_count;
    if (s.canonical) {
      const double* e_s = bl.spin == 1 ? w.eb : w.ea;
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < v; ++a) {
          const i64 p = a + static_cast<i64>(v) * i;
          sb[p] += (e_s[bl.upper_first + a] - e_s[bl.lower_first + i]) * B[p];
        }
    } else {
      double* Foo = w.T;
      double* Fvv = w.T + pk_dft_orbital_steps(o);
      read_dft_orbital_steps(bl.spin == 1 ? w.r.Foob : w.r.Fooa, 0, Foo, pk_dft_orbital_steps(o));
      read_dft_orbital_steps(bl.spin == 1 ? w.r.Fvvb : w.r.Fvva, 0, Fvv, pk_dft_orbital_steps(v));
      packed_left(sb, Fvv, B, v, o, 1.0);
      packed_right(sb, B, Foo, v, o, -1.0);
    }
  }
}

// Master: stores s_k, extends the subspace problem (e(k) = b_k . g,
// A(k, j) = b_j . s_k), solves it inside the trust radius and forms the
// full-space step x and residual res = g + sum alpha_j s_j + mu x ("scfX").
void subspace_step(newton_work& w, int k) {
  const scf_dft_records& r = w.r;
  const i64 L = w.L;
  write_dft_orbital_steps(r.scfH, L * (2 * k + 2), w.sv, L);
  w.e[k] = vec_dot(w.bv, w.g, L);
  const i64 row = pk_dft_orbital_steps(k);
  for (int j = 0; j < k; ++j) {
    read_dft_orbital_steps(r.scfH, L * (2 * j + 1), w.t, L);
    w.A[row + j] = vec_dot(w.t, w.sv, L);
  }
  w.A[row + k] = vec_dot(w.bv, w.sv, L);
  const int m = k + 1;
  vec_copy(w.Acopy, w.A, pk_dft_orbital_steps(m));
  eig_jacobi(w.Acopy, w.V, w.lam, m, 0);
  for (int j = 0; j < m; ++j) w.er[j] = vec_dot(w.V + static_cast<i64>(j) * m, w.e, m);
  w.mu = 0.0;
  vec_trust_step_diag(w.y, w.er, w.lam, &w.mu, &w.de_pred, m, w.radius);
  vec_fill(w.alpha, m, 0.0);
  for (int j = 0; j < m; ++j) vec_axpy(w.alpha, w.V + static_cast<i64>(j) * m, m, w.y[j]);
  vec_fill(w.x, L, 0.0);
  vec_copy(w.res, w.g, L);
  for (int j = 0; j < m; ++j) {
    read_dft_orbital_steps(r.scfH, L * (2 * j + 1), w.t, L);
    vec_axpy(w.x, w.t, L, w.alpha[j]);
    read_dft_orbital_steps(r.scfH, L * (2 * j + 2), w.t, L);
    vec_axpy(w.res, w.t, L, w.alpha[j]);
  }
  vec_axpy(w.res, w.x, L, w.mu);
  w.xn = vec_max_abs(w.x, L);
  w.rn = vec_max_abs(w.res, L);
  write_dft_orbital_steps(r.scfX, 0, w.x, L);
}

// Master: the next trial vector, the preconditioned residual after one
// Gram-Schmidt pass against the subspace (slot 2k + 3), and the stopping
// test on the residual or on a trial vector that the subspace already holds.
void next_trial_vector(newton_work& w, int k) {
  const i64 L = w.L;
  double* t = w.t;
  vec_mul(t, w.h0, w.res, L);
  double tt = vec_dot(t, t, L);
  if (tt > 0.0) vec_scale(t, L, 1.0 / std::sqrt(tt));
  for (int j = 0; j <= k; ++j) {
    read_dft_orbital_steps(w.r.scfH, L * (2 * j + 1), w.bv, L);
    vec_axpy(t, w.bv, L, -vec_dot(w.bv, t, L));
  }
  w.tn = vec_max_abs(t, L);
  tt = vec_dot(t, t, L);
  if (tt > 0.0) vec_scale(t, L, 1.0 / std::sqrt(tt));
  write_dft_orbital_steps(w.r.scfH, L * (2 * k + 3), t, L);
  vec_copy(w.bv, t, L);
  w.lam_min = w.lam[0];
  w.lam_nonpos = w.lam_min <= 0.0;
  w.done = w.rn <= (w.lam_min > 0.0 ? w.tol_a : w.tol_b) ? 1 : (w.tn <= w.tol_a ? 1 : 0);
}

// Line of the Krylov iteration (the lowest subspace eigenvalue when it is
// not positive); the master's stopping decision goes to every process.
void report_krylov_iteration(newton_work& w, int k) {
  const double cpu = timer_op("scf x", 't');
  if (w.master) {
    std::printf("     %3d", k + 1);
    if (w.lam_nonpos)
      std::printf("          h = %10.5lf       ", w.lam_min);
    else
      std::printf("%31s", "");
    std::printf(" %10.8lf %10.8lf %8.1lf\n", w.rn, w.xn, cpu);
    std::fflush(stdout);
  }
  message(&w.done, 1, MSG_INT, 0, 'b');
}

// Records the step for the next trust-radius update, releases the work and
// broadcasts the last residual.
void finish_newton(newton_work& w) {
  scf_dft_step_state& s = w.s;
  const i64 L = w.L;
  if (w.master && (w.M < 1 || L < 1)) write_dft_orbital_steps(w.r.scfX, 0, w.x, L);
  if (w.master) {
    s.step_taken = 1;
    s.step_energy = s.energy;
    s.step_de = w.de_pred;
    s.step_length = std::sqrt(vec_dot(w.x, w.x, L));
  }
  if (w.keep.data) mem(w.keep.data, 0, -1);
  mem_give_master(w.g);
  timer_op("scf x", '+');
  message(&w.rn, 1, MSG_DOUBLE, 0, 'b');
  s.rn = w.rn;
  if (w.master) s.xn = w.xn;
}

} // namespace

void scf_dft_newton_step(scf_dft_step_state& s) {
  newton_work w(s, scf_rotation_layout_of(s.n, s.Na, s.Nb, s.restricted));
  timer_op("scf x", '0');
  timer_op("scf x", '-');
  take_newton_work(w);
  update_trust_radius(w);
  start_subspace(w);
  take_kernel_keep(w);
  w.done = (w.M < 1 || w.L < 1) ? 1 : 0;
  for (int k = 0; !w.done && k < w.M; ++k) {
    trial_response(w, k);
    hessian_product(w);
    w.lam_nonpos = 0;
    w.lam_min = 0.0;
    if (w.master) {
      subspace_step(w, k);
      next_trial_vector(w, k);
    }
    report_krylov_iteration(w, k);
  }
  finish_newton(w);
}

void scf_dft_rotate(const scf_dft_step_state& s) {
  const bool master = run_state.master != 0;
  const scf_dft_records& r = *s.rec;
  const scf_rotation_layout lay = scf_rotation_layout_of(s.n, s.Na, s.Nb, s.restricted);
  const i64 L = lay.length;
  const int n = s.n;
  const i64 nn = static_cast<i64>(n) * n;
  double* x = mem_take_doubles_master(L + nn + 1);
  double* C = at_dft_orbital_steps(x, L);
  if (master) {
    read_dft_orbital_steps(r.scfX, 0, x, L);
    read_dft_orbital_steps(r.Ca, 0, C, nn);
  }
  for (int k = 0; k < lay.nblocks; ++k) {
    const scf_rotation_block& b = lay.block[k];
    if (b.spin == 1 && master) {
      write_dft_orbital_steps(r.Ca, 0, C, nn);
      read_dft_orbital_steps(r.Cb, 0, C, nn);
    }
    if (b.upper_count > 0 && b.lower_count > 0)
      mat_rotate_by_angles(at_dft_orbital_steps(C, static_cast<i64>(n) * b.upper_first),
                           at_dft_orbital_steps(C, static_cast<i64>(n) * b.lower_first), at_dft_orbital_steps(x, b.offset), n,
                           b.upper_count, b.lower_count);
  }
  if (master) {
    if (lay.occupation == scf_occupation::unrestricted) {
      write_dft_orbital_steps(r.Cb, 0, C, nn);
    } else {
      write_dft_orbital_steps(r.Ca, 0, C, nn);
      if (lay.occupation == scf_occupation::restricted_open) write_dft_orbital_steps(r.Cb, 0, C, nn);
    }
  }
  mem_give_master(x);
}

} // namespace talvero
