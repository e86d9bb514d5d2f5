// The orbital-relaxed doubles words (CCD in Brueckner orbitals, CC02):
// passes of Fock build, (semi)canonicalisation, integral transformation, the
// doubles and singles residuals, DIIS and the exponential orbital rotation.
#include "correlation/coupled_cluster/cc0d_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/residual_records.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/records/diis.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/steps/scf_step_algebra.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The parameter and residual records of one block, its history records and
// its shape (rows x cols replicated; doubles when rows < 0).
struct block_records {
  // T is the current parameter record and G its residual. X and Y hold their DIIS histories, one
  // slot per stored pass, and diis() writes the extrapolated T and G back over the current ones.
  const char* T;
  const char* G;
  const char* X;
  const char* Y;
  // For doubles both are -1, and diis() then takes the shape from o_ and v_ and calls the
  // distributed routines instead of the replicated ones.
  int rows, cols;
};

// One object serves one solve: the block list, the DIIS matrix and the slot counters start empty
// and are never reset, so a second run on the same object would append the blocks again. Control
// alternates between collective calls, which each process must reach in the same order, and
// master-only steps that return at once elsewhere.
class cc0d_passes {
public:
  explicit cc0d_passes(const dcc_cc0d_request& r) : r_(r), n_(r.n), c_(r.nc), o_(r.no), v_(r.nv) {}
  dcc_solver_result run();
  dcc_solver_result run_cc02();

private:
  double fock_and_energy() const;
  void semicanonicalise(bool keep_rotations) const;
  void transform(int level) const;
  void singles_residual() const;
  void gradient_to_rotation_frame() const;
  void carry_doubles() const;
  void residual() const;
  void core_step(const char* T, const char* G, const char* e_row, const char* e_col, int rows,
                 int cols) const;
  void rotate(bool core) const;
  void diis(int* slot, int* filled);

  // Held by reference, so the request must outlive the object; the energies also go out through
  // its pointers.
  const dcc_cc0d_request& r_;
  int n_, c_, o_, v_;
  // Filled by run() alone; run_cc02() keeps its history in a ccs::diis_history instead.
  std::vector<block_records> blocks_;
  // Lower triangle of the symmetric matrix of residual products, row by row: element (hi, lo) sits
  // at hi (hi + 1) / 2 + lo, so 8 slots need 36 numbers.
  double B_[dcc_max_diis * (dcc_max_diis + 1) / 2] = {};
  double w_[dcc_max_diis] = {};
};

// "Fa" and E0 of the first nc + no orbitals of "Ca" (E0 on the master).
double cc0d_passes::fock_and_energy() const {
  // The density covers core and active occupied orbitals together, so E0 is the energy of the
  // whole reference determinant, not of the correlated orbitals alone.
  scf_density_build(rec::dcc_D0nn, nullptr, r_.coef, n_, c_ + o_);
  // The Fock record serves as the second output of this build and is passed on to the assembly,
  // which leaves the Fock matrix there. Between the two calls it does not hold a usable Fock
  // matrix.
  int2e_stored_jk(rec::dcc_Jnn, r_.fock, rec::dcc_D0nn, r_.ao_eri, n_);
  double eh = 0.0, ej = 0.0, ek = 0.0, e = 0.0;
  scf_assemble_fock_and_energy(record_name<double>(r_.hcore), no_record, rec::dcc_Jnn, record_name<double>(r_.fock),
                               no_record, record_name<double>(r_.fock), 1.0, no_record,
                               rec::dcc_D0nn, no_record, no_record, *r_.nuc_repulsion, &eh, &ej,
                               &ek, &e, n_, 1);
  return e;
}

// Core, occupied and virtual columns of "Ca" canonical within their spans.
// keep_rotations: the subspace rotations into "cc.Ccc", "cc.Coo", "cc.Cvv".
void cc0d_passes::semicanonicalise(bool keep_rotations) const {
  // A null entry means that the rotation of that span is not kept.
  const char* U[3] = {nullptr, nullptr, nullptr};
  if (keep_rotations) {
    U[0] = c_ > 0 ? rec::cc_Ccc.text : nullptr;
    U[1] = rec::cc_Coo;
    U[2] = rec::cc_Cvv;
  }
  // The three spans are diagonalised separately, so no orbital mixes across them and the occupied
  // space, its density and E0 stay as computed before. With nc = 2, no = 3, nv = 5 the ranges are
  // 0..1, 2..4 and 5..9.
  if (c_ > 0) eig_rec_subspace_diag(r_.fock, r_.coef, U[0], r_.orb_energy, n_, 0, c_);
  eig_rec_subspace_diag(r_.fock, r_.coef, U[1], r_.orb_energy, n_, c_, o_);
  eig_rec_subspace_diag(r_.fock, r_.coef, U[2], r_.orb_energy, n_, c_ + o_, v_);
}

// Reads the orbitals from the coefficient record, so it has to follow any canonicalisation or
// rotation of the pass. run() asks for level 4, as its residual takes oooo, vovo and vvvv too;
// run_cc02() uses just the vvoo, vooo and vvvo integrals and asks for level 3.
void cc0d_passes::transform(int level) const {
  const dcc_transformation_records t = dcc_standard_transformation_records(r_.ao_eri, r_.fock, r_.coef);
  dcc_integral_transformation(t, n_, c_, o_, v_, 1, level, 0);
}

// G1: the singles residual of CCSD at vanishing singles (the orbital
// gradient of the doubles in the current orbitals).
void cc0d_passes::singles_residual() const {
  // This overwrites the gradient of the previous pass and the doubles terms then build on it, so
  // it must come first. With vanishing doubles G1 is simply Fvo, and a zero gradient is the
  // Hartree-Fock condition.
  ccs::set_singles(rec::dcc_Gvo, rec::dcc_Fvo, 1.0, o_, v_);
  dcc_sum_xabji_ybi(rec::dcc_Tvvoo, rec::dcc_Fvo, rec::dcc_Gvo, o_, v_, -2, 1.0, 1.0);
  dcc_term_xbijk_ybajk(rec::dcc_Rvooo, rec::dcc_Tvvoo, rec::dcc_Gvo, o_, v_, -1.0, 1.0);
  dcc_term_xbcaj_ybcij(rec::dcc_Rvvvo, rec::dcc_Tvvoo, rec::dcc_Gvo, o_, v_);
}

// Master: G1 from the canonical orbitals of this pass into the orbitals
// "cc.Bno" exp(kappa) that the rotation parameters refer to,
// G(b,k) <- sum_ai Cvv(b,a) G(a,i) Coo(k,i). The canonicalisation may turn
// and reorder the orbitals freely (degenerate levels above all), so without
// this the step and the DIIS history mix gradients of unrelated orbitals.
void cc0d_passes::gradient_to_rotation_frame() const {
  // Needs the "cc.Coo" and "cc.Cvv" written by semicanonicalise(true) in this same pass; rotations
  // from another pass would turn the gradient into the wrong frame.
  if (!run_state.master) return;
  const std::size_t O = static_cast<std::size_t>(o_), V = static_cast<std::size_t>(v_);
  std::vector<double> g(V * O), uo(O * O), uv(V * V), w(V * O, 0.0), out(V * O, 0.0);
  rec_read(rec::dcc_Gvo, 0, g.data(), 8 * i64(g.size()));
  rec_read(rec::cc_Coo, 0, uo.data(), 8 * i64(uo.size()));
  rec_read(rec::cc_Cvv, 0, uv.data(), 8 * i64(uv.size()));
  // w(b,i) = sum_a Cvv(b,a) G(a,i); column a of Cvv at a * V.
  for (std::size_t i = 0; i < O; ++i)
    for (std::size_t a = 0; a < V; ++a) {
      // If the canonicalisation merely swapped the first two virtuals, Cvv(0,1) = Cvv(1,0) = 1,
      // and the gradient found in row 1 goes back to row 0.
      const double x = g[i * V + a];
      for (std::size_t b = 0; b < V; ++b) w[i * V + b] += uv[a * V + b] * x;
    }
  // out(b,k) = sum_i w(b,i) Coo(k,i).
  for (std::size_t i = 0; i < O; ++i)
    for (std::size_t k = 0; k < O; ++k) {
      const double u = uo[i * O + k];
      for (std::size_t b = 0; b < V; ++b) out[k * V + b] += w[i * V + b] * u;
    }
  // The result replaces G1 in place, so calling this twice in a pass would rotate the gradient
  // twice.
  rec_write(rec::dcc_Gvo, 0, out.data(), 8 * i64(out.size()));
}

// The doubles into the semicanonical orbitals of the final pass: every
// index by its subspace rotation (two indices, the pair exchange, the other
// two).
void cc0d_passes::carry_doubles() const {
  // G2 is the work record between the virtual and the occupied rotation, so its content is lost.
  // That is why this runs before residual(), which fills G2 anew.
  for (int round = 0; round < 2; ++round) {
    drec_matrix_times_vv_slabs(rec::dcc_Gvvoo, rec::dcc_Tvvoo, rec::cc_Cvv, o_, v_, 1, 1.0, 0.0);
    drec_vv_slabs_times_matrix(rec::dcc_Tvvoo, rec::dcc_Gvvoo, rec::cc_Coo, o_, v_, 1, 1.0, 0.0);
    // The exchange brings the two unrotated indices into the place that the second round works on.
    // No exchange is needed after that round, because closed-shell doubles obey T(ab,ij) =
    // T(ba,ji).
    if (round == 0) drec_symmetrize_pairs(rec::dcc_Tvvoo, o_, v_, 1);
  }
}

// G1 as above; G2: the CCD residual over the Fock blocks of the current
// orbitals.
void cc0d_passes::residual() const {
  singles_residual();
  dcc_residual_records q;
  // With noncanonical set, these two fields name full Fock blocks rather than orbital energies.
  // run() canonicalises just its first and final pass, so in between Foo and Fvv have off-diagonal
  // elements that the residual must include.
  q.eo = rec::dcc_Foo;
  q.ev = rec::dcc_Fvv;
  q.noncanonical = 1;
  q.Fvo = rec::dcc_Fvo;
  q.oooo = rec::dcc_Roooo;
  q.vooo = rec::dcc_Rvooo;
  q.vvoo = rec::dcc_Rvvoo;
  q.vovo = rec::dcc_Rvovo;
  q.vvvo = rec::dcc_Rvvvo;
  q.vvvv = rec::dcc_Rvvvv;
  q.T2 = rec::dcc_Tvvoo;
  q.G2 = rec::dcc_Gvvoo;
  q.Qoo = rec::dcc_Qoo;
  q.Qvv = rec::dcc_Qvv;
  q.Qoooo = rec::dcc_Qoooo;
  q.Qvvoo = rec::dcc_Qvvoo;
  q.No = o_;
  q.Nv = v_;
  dcc_residual_ccd(q);
  if (c_ > 0) {
    // The core rotations take the plain Fock blocks as their residual, so convergence drives the
    // coupling of the core to the occupied and virtual orbitals to zero. Without a core these
    // records do not exist.
    ccs::set_singles(rec::cc_Goc, rec::dcc_Foc, 1.0, c_, o_);
    ccs::set_singles(rec::cc_Gvc, rec::dcc_Fvc, 1.0, c_, v_);
  }
}

// Master: T(p, q) -= G(p, q) / (e_row[p] - e_col[q]), rows x cols.
void cc0d_passes::core_step(const char* T, const char* G, const char* e_row, const char* e_col,
                            int rows, int cols) const {
  if (!run_state.master) return;
  const std::size_t m = static_cast<std::size_t>(rows) * cols;
  std::vector<double> t(m), g(m), er(static_cast<std::size_t>(rows)),
      ec(static_cast<std::size_t>(cols));
  rec_read(T, 0, t.data(), 8 * i64(m));
  rec_read(G, 0, g.data(), 8 * i64(m));
  rec_read(e_row, 0, er.data(), 8 * i64{rows});
  rec_read(e_col, 0, ec.data(), 8 * i64{cols});
  // The rows are occupied or virtual orbitals, expected above the core in energy, so the
  // denominator is positive. With G = 0.02, e_row = -0.5 and e_col = -20.5 the parameter drops by
  // 0.02 / 20 = 0.001.
  for (int q = 0; q < cols; ++q)
    for (int p = 0; p < rows; ++p) {
      const std::size_t k = static_cast<std::size_t>(q) * rows + p;
      t[k] -= g[k] / (er[p] - ec[q]);
    }
  rec_write(T, 0, t.data(), 8 * i64(m));
}

// "Ca" = "cc.Bno" exp(kappa); kappa holds the virtual-occupied block T1
// (element (a, i) at a + nv i), with core the occupied-core and virtual-core
// blocks (rows fastest), their negative transposes, no rotation within a
// block.
void cc0d_passes::rotate(bool core) const {
  if (!run_state.master) return;
  const std::size_t N = static_cast<std::size_t>(n_);
  std::vector<double> K(N * N, 0.0), U(N * N), B(N * N), C(N * N, 0.0);
  // Setting both elements keeps kappa antisymmetric, which makes exp(kappa) orthogonal and the
  // rotated orbitals as orthonormal as those in "cc.Bno".
  auto put = [&](int p, int q, double x) {
    K[static_cast<std::size_t>(q) * N + p] = x;
    K[static_cast<std::size_t>(p) * N + q] = -x;
  };
  auto block = [&](const char* rec_name, int rows, int cols, int row0, int col0) {
    std::vector<double> t(static_cast<std::size_t>(rows) * cols);
    rec_read(rec_name, 0, t.data(), 8 * i64(t.size()));
    for (int q = 0; q < cols; ++q)
      for (int p = 0; p < rows; ++p) put(row0 + p, col0 + q, t[static_cast<std::size_t>(q) * rows + p]);
  };
  // With nc = 2, no = 3, nv = 5 the parameter of a = 1, i = 2 goes to row 5 + 1 = 6 and column 2 +
  // 2 = 4, and its negative to (4, 6).
  block(rec::dcc_Tvo, v_, o_, c_ + o_, c_);
  // run_cc02() passes false because it has no core rotation records to read.
  if (core && c_ > 0) {
    block(rec::cc_Toc, o_, c_, c_, 0);
    block(rec::cc_Tvc, v_, c_, c_ + o_, 0);
  }
  corr_exp_antisymmetric(K.data(), U.data(), n_);
  // The rotation starts from the fixed "cc.Bno", not from the last "Ca": kappa is the total
  // rotation, not an increment. That lets DIIS combine the kappas of different passes linearly.
  rec_read(rec::cc_Bno, 0, B.data(), 8 * i64(N * N));
  // C = B U, one column q at a time; a zero element of U contributes nothing and is skipped.
  for (std::size_t q = 0; q < N; ++q)
    for (std::size_t p = 0; p < N; ++p) {
      const double u = U[q * N + p];
      if (u == 0.0) continue;
      for (std::size_t mu = 0; mu < N; ++mu) C[q * N + mu] += B[p * N + mu] * u;
    }
  rec_write(r_.coef, 0, C.data(), 8 * i64(N * N));
}

// DIIS over the blocks: store, residual products, coefficients, the
// " diis:" line and the extrapolation of parameters and residuals.
void cc0d_passes::diis(int* slot, int* filled) {
  const double one = 1.0;
  // The slots are used in a ring. With K = 3 successive calls write slots 0, 1, 2, 0 and the
  // number filled runs 1, 2, 3, 3; the oldest entry is the one overwritten.
  const int s = *slot, K = r_.K;
  const int m = *filled = std::min(K, *filled + 1);
  // Products of the new residual with the stored ones, summed over the blocks. Rotations and
  // doubles thus share one set of coefficients and are extrapolated as a single vector.
  double row[dcc_max_diis] = {};
  for (const block_records& b : blocks_) {
    double part[dcc_max_diis] = {};
    if (b.rows < 0) {
      // The single coefficient 1 and the factor 0 on the target make this a plain copy into slot
      // s; the new entry must be stored before the products below include it.
      drec_combine_square_blocks(b.X, b.T, &one, s, 0, 1, 0.0, o_, v_, 0);
      drec_combine_square_blocks(b.Y, b.G, &one, s, 0, 1, 0.0, o_, v_, 0);
      drec_dot_distributed(b.Y, b.Y, part, 0, s, m, o_, v_);
    } else {
      drec_combine_replicated(b.X, b.T, &one, s, 0, 1, 0.0, b.rows, b.cols);
      drec_combine_replicated(b.Y, b.G, &one, s, 0, 1, 0.0, b.rows, b.cols);
      drec_dot2_replicated(b.Y, b.Y, part, 0, s, m, b.rows, b.cols);
    }
    for (int k = 0; k < m; ++k) row[k] += part[k];
  }
  if (run_state.master) {
    // Just the row and column of slot s have changed. For s = 1 and m = 3 the products go to
    // packed elements 1, 2 and 4, the last being (2, 1).
    for (int k = 0; k < m; ++k) {
      const int hi = std::max(k, s), lo = std::min(k, s);
      B_[hi * (hi + 1) / 2 + lo] = row[k];
    }
    diis_coefficients(B_, w_, m);
    diis_print(w_, s, m);
  }
  for (const block_records& b : blocks_) {
    // Parameters and residuals are combined with the same coefficients, so the denominator steps
    // that follow start from a matching extrapolated pair.
    if (b.rows < 0) {
      drec_combine_square_blocks(b.T, b.X, w_, 0, 0, m, 0.0, o_, v_, 0);
      drec_combine_square_blocks(b.G, b.Y, w_, 0, 0, m, 0.0, o_, v_, 0);
    } else {
      drec_combine_replicated(b.T, b.X, w_, 0, 0, m, 0.0, b.rows, b.cols);
      drec_combine_replicated(b.G, b.Y, w_, 0, 0, m, 0.0, b.rows, b.cols);
    }
  }
  *slot = s + 1 == K ? 0 : s + 1;
}

// The first pass makes first-order doubles; later ones build residuals, extrapolate, step and
// rotate. Convergence, or the approach of the limit, schedules one more pass that canonicalises
// the orbitals, carries the doubles along, evaluates energy and residual again and leaves without
// a step, so orbitals, integrals and doubles then belong together.
dcc_solver_result cc0d_passes::run() {
  if (run_state.master) {
    std::printf(" CCD\n");
    std::fflush(stdout);
  }
  const int K = r_.K;
  ccs::record_scope records;
  records.create_replicated(rec::cc_Bno, n_, n_);
  if (c_ > 0) {
    records.create_replicated(rec::cc_Toc, o_, c_);
    records.create_replicated(rec::cc_Goc, o_, c_);
    records.create_replicated(rec::cc_Tvc, v_, c_);
    records.create_replicated(rec::cc_Gvc, v_, c_);
  }
  records.create_replicated(rec::dcc_Gvo, v_, o_);
  records.create_doubles(rec::dcc_Gvvoo, o_, v_);
  records.create_replicated(rec::dcc_Qoo, o_, o_);
  records.create_replicated(rec::dcc_Qvv, v_, v_);
  records.create(rec::dcc_Qoooo, o_, o_, o_, o_);
  records.create_doubles(rec::dcc_Qvvoo, o_, v_);
  if (c_ > 0) records.create_replicated(rec::cc_Ccc, c_, c_);
  records.create_replicated(rec::cc_Coo, o_, o_);
  records.create_replicated(rec::cc_Cvv, v_, v_);
  if (c_ > 0) {
    records.create_replicated(rec::cc_Xoc, o_, c_, K);
    records.create_replicated(rec::cc_Yoc, o_, c_, K);
    records.create_replicated(rec::cc_Xvc, v_, c_, K);
    records.create_replicated(rec::cc_Yvc, v_, c_, K);
    blocks_.push_back({rec::cc_Toc, rec::cc_Goc, rec::cc_Xoc, rec::cc_Yoc, o_, c_});
    blocks_.push_back({rec::cc_Tvc, rec::cc_Gvc, rec::cc_Xvc, rec::cc_Yvc, v_, c_});
  }
  records.create_replicated(rec::cc_Xvo, v_, o_, K);
  records.create_replicated(rec::cc_Yvo, v_, o_, K);
  records.create_doubles(rec::cc_Xvvoo, o_, v_, K);
  records.create_doubles(rec::cc_Yvvoo, o_, v_, K);
  blocks_.push_back({rec::dcc_Tvo, rec::dcc_Gvo, rec::cc_Xvo, rec::cc_Yvo, v_, o_});
  blocks_.push_back({rec::dcc_Tvvoo, rec::dcc_Gvvoo, rec::cc_Xvvoo, rec::cc_Yvvoo, -1, -1});
  if (run_state.master) {
    // These orbitals stay the origin of the rotation parameters throughout; the zeroed T records
    // below mean no rotation yet.
    rec_copy(rec::cc_Bno, r_.coef, 0, 0, 8 * i64{n_} * n_);
    const std::vector<double> zero(static_cast<std::size_t>(std::max(o_, v_)) * std::max(o_, c_));
    rec_write(rec::dcc_Tvo, 0, zero.data(), 8 * i64{v_} * o_);
    if (c_ > 0) {
      const std::vector<double> z(static_cast<std::size_t>(v_ + o_) * c_);
      rec_write(rec::cc_Toc, 0, z.data(), 8 * i64{o_} * c_);
      rec_write(rec::cc_Tvc, 0, z.data(), 8 * i64{v_} * c_);
    }
  }
  dcc_solver_result out;
  int final_pass = 0, slot = 0, filled = 0;
  for (int n = 0; n < r_.iterations; ++n) {
    const double e0 = fock_and_energy();
    // In the passes between, the orbitals are left as rotate() made them, since free turns within
    // the spans would detach the doubles and their DIIS history from the orbitals they refer to.
    if (n == 0 || final_pass != 0) semicanonicalise(true);
    if (run_state.master) {
      std::printf(" E0=%16.10lf\n", e0);
      std::fflush(stdout);
    }
    transform(4);
    if (n == 0) {
      // The first-order formula divides by orbital energy differences, which is valid here because
      // this pass has just been canonicalised.
      ccs::first_order(rec::dcc_Tvvoo, rec::dcc_Rvvoo, nullptr, nullptr, rec::dcc_eo, rec::dcc_ev,
                       o_, v_);
      const double e2 = ccs::dot_doubles(rec::dcc_Tvvoo, rec::dcc_Rvvoo, o_, v_);
      if (run_state.master) {
        std::printf(" E2=%16.10lf\n", e2);
        std::fflush(stdout);
      }
    } else if (final_pass != 0) {
      // The doubles still refer to the orbitals before this pass's canonicalisation, while the
      // integrals are already in the new ones; energy and residual have to wait for this step.
      carry_doubles();
    }
    const double tnorm = std::sqrt(ccs::dot_doubles(rec::dcc_Tvvoo, rec::dcc_Tvvoo, o_, v_));
    const double ec = ccs::dot_doubles(rec::dcc_Tvvoo, rec::dcc_Rvvoo, o_, v_);
    residual();
    // The CCD residual projects (H - E0) exp(T) Phi0, which equals Ec T2 at the solution. Taking
    // Ec T2 away gives a G2 that vanishes there.
    ccs::add_doubles(rec::dcc_Gvvoo, rec::dcc_Tvvoo, -ec, o_, v_);
    const double goc = c_ > 0 ? std::sqrt(ccs::dot_singles(rec::cc_Goc, rec::cc_Goc, c_, o_)) : 0.0;
    const double gvc = c_ > 0 ? std::sqrt(ccs::dot_singles(rec::cc_Gvc, rec::cc_Gvc, c_, v_)) : 0.0;
    const double g1 = std::sqrt(ccs::dot_singles(rec::dcc_Gvo, rec::dcc_Gvo, o_, v_));
    const double g2 = std::sqrt(ccs::dot_doubles(rec::dcc_Gvvoo, rec::dcc_Gvvoo, o_, v_));
    // Rotation gradients and doubles residual count together, so small doubles residuals alone do
    // not end the run.
    const double gnorm = std::sqrt(goc * goc + gvc * gvc + g1 * g1 + g2 * g2);
    if (run_state.master) {
      *r_.reference_energy = e0;
      *r_.total_energy = e0 + ec;
      std::printf(" it.%3d:\n E =%16.10lf G2=%10.8lf G1=%10.8lf,%10.8lf,%10.8lf\n", n, e0 + ec,
                  g2, g1, gvc, goc);
      std::printf(" E0=%16.10lf\n Ec=%16.10lf\n T=%10.8lf\n", e0, ec, tnorm);
      std::fflush(stdout);
    }
    out.passes = n + 1;
    out.energy = ccs::broadcast(ec);
    if (final_pass != 0) {
      // The pass at the limit counts as converged when it meets the
      // threshold, as any other pass does.
      out.residual = ccs::broadcast(gnorm);
      // The flag is only ever raised here: if the previous pass met the threshold, that verdict
      // stands even when the recomputed norm lies slightly above it.
      if (ccs::broadcast(r_.threshold >= gnorm ? 1 : 0) != 0) out.converged = 1;
      break;
    }
    int flags[2] = {0, 0};
    if (run_state.master) {
      flags[0] = r_.threshold >= gnorm ? 1 : 0;
      // The pass before the last one schedules the final pass. With a limit of 20, pass n = 18
      // sets the flag and n = 19 is final.
      flags[1] = flags[0] != 0 || n + 2 == r_.iterations ? 1 : 0;
    }
    // The master's decision is shared so that each process leaves the loop in the same pass;
    // otherwise some would wait in collective calls that others never enter.
    out.converged = ccs::broadcast(flags[0]);
    final_pass = ccs::broadcast(flags[1]);
    out.residual = ccs::broadcast(gnorm);
    // The norm and the decision above refer to the residuals before extrapolation. From here on T
    // and G hold combinations, which the steps update and rotate() turns into the next pass's
    // orbitals.
    diis(&slot, &filled);
    if (c_ > 0) {
      core_step(rec::cc_Toc, rec::cc_Goc, rec::dcc_eo, rec::dcc_ec, o_, c_);
      core_step(rec::cc_Tvc, rec::cc_Gvc, rec::dcc_ev, rec::dcc_ec, v_, c_);
    }
    ccs::denominator_step({rec::dcc_Tvvoo, rec::dcc_Gvvoo, rec::dcc_Tvo, rec::dcc_Gvo}, rec::dcc_eo,
                          rec::dcc_ev, o_, v_);
    rotate(true);
  }
  if (run_state.master) {
    std::printf(" Total Energy   = %15.8lf\n", *r_.total_energy);
    std::fflush(stdout);
  }
  dcc_list_largest_doubles(rec::dcc_Tvvoo, 0, o_, v_, 32, 0.1);
  if (out.converged == 0) ccs::report_not_converged("CC0D", out.passes, out.residual, r_.threshold);
  return out;
}

// CC02: canonical blocks in every pass, first-order doubles, the singles
// residual as the orbital gradient, DIIS over singles and doubles.
dcc_solver_result cc0d_passes::run_cc02() {
  // No occupied-core or virtual-core parameters exist here: the core is made canonical within its
  // own span but does not mix with the other orbitals.
  ccs::record_scope records;
  records.create_replicated(rec::cc_Bno, n_, n_);
  records.create_replicated(rec::dcc_Gvo, v_, o_);
  records.create_doubles(rec::dcc_Gvvoo, o_, v_);
  if (c_ > 0) records.create_replicated(rec::cc_Ccc, c_, c_);
  records.create_replicated(rec::cc_Coo, o_, o_);
  records.create_replicated(rec::cc_Cvv, v_, v_);
  ccs::diis_history history(o_, v_, r_.K, true);
  if (run_state.master) {
    rec_copy(rec::cc_Bno, r_.coef, 0, 0, 8 * i64{n_} * n_);
    const std::vector<double> zero(static_cast<std::size_t>(v_) * o_);
    rec_write(rec::dcc_Tvo, 0, zero.data(), 8 * i64{v_} * o_);
  }
  const ccs::vector_parts parts{rec::dcc_Tvvoo, rec::dcc_Gvvoo, rec::dcc_Tvo, rec::dcc_Gvo};
  dcc_solver_result out;
  for (int n = 0; n < r_.iterations; ++n) {
    const double e0 = fock_and_energy();
    // Done in each pass, so that the first-order doubles below are exact for the current orbitals.
    // They are rebuilt from scratch, hence need no carrying from one orbital set to the next.
    semicanonicalise(true);
    if (run_state.master) {
      *r_.reference_energy = e0;
      std::printf(" E0=%16.12lf\n", e0);
      std::fflush(stdout);
    }
    transform(3);
    ccs::first_order(rec::dcc_Tvvoo, rec::dcc_Rvvoo, nullptr, nullptr, rec::dcc_eo, rec::dcc_ev, o_,
                     v_);
    const double tnorm = std::sqrt(ccs::dot_doubles(rec::dcc_Tvvoo, rec::dcc_Tvvoo, o_, v_));
    const double ec = ccs::dot_doubles(rec::dcc_Tvvoo, rec::dcc_Rvvoo, o_, v_);
    // G2 = R + D2 T2 (zero for the first-order doubles of these orbitals).
    singles_residual();
    ccs::set_doubles(rec::dcc_Gvvoo, rec::dcc_Rvvoo, 1.0, o_, v_);
    drec_doubles_denominator_combine(rec::dcc_Gvvoo, rec::dcc_Tvvoo, rec::dcc_eo, rec::dcc_ev, o_,
                                     v_, 1.0, 1.0, 1);
    // The doubles residual is left out because it is zero by construction; the orbital gradient
    // alone decides convergence.
    const double gnorm = std::sqrt(ccs::dot_singles(rec::dcc_Gvo, rec::dcc_Gvo, o_, v_));
    int converged = 0;
    if (run_state.master) {
      *r_.total_energy = e0 + ec;
      std::printf(" it.%3d: E = %15.10lf, T = %10.8lf, G = %12.10lf\n", n, ec, tnorm, gnorm);
      std::fflush(stdout);
      converged = r_.threshold >= gnorm ? 1 : 0;
    }
    out.passes = n + 1;
    out.converged = converged = ccs::broadcast(converged);
    out.energy = ccs::broadcast(ec);
    out.residual = ccs::broadcast(gnorm);
    // Leaving before the step keeps orbitals, doubles and printed energy from the same pass, also
    // when the limit is reached.
    if (converged != 0 || n == r_.iterations - 1) break;
    // Has to come before the extrapolation, so that the history stores gradients in the common
    // frame of "cc.Bno", the frame of the parameters in Tvo.
    gradient_to_rotation_frame();
    history.extrapolate(parts);
    // The singles step is what drives the next rotation; the updated doubles are overwritten by
    // the first-order ones of the next pass.
    ccs::denominator_step(parts, rec::dcc_eo, rec::dcc_ev, o_, v_);
    rotate(false);
  }
  if (run_state.master) {
    std::printf(" Total Energy   = %15.8lf\n", *r_.total_energy);
    std::fflush(stdout);
  }
  dcc_list_largest_doubles(rec::dcc_Tvvoo, 0, o_, v_, 32, 0.1);
  if (out.converged == 0) ccs::report_not_converged("CC02", out.passes, out.residual, r_.threshold);
  return out;
}

} // namespace

dcc_solver_result dcc_cc02_solver(const dcc_cc0d_request& r) {
  // Checked before any work starts: the fixed DIIS arrays hold dcc_max_diis slots, and a loop
  // without passes would give no energy to report.
  ccs::check_settings(r.K, r.iterations);
  cc0d_passes p(r);
  return p.run_cc02();
}

dcc_solver_result dcc_cc0d_solver(const dcc_cc0d_request& r) {
  ccs::check_settings(r.K, r.iterations);
  // A fresh object for each call, so no DIIS state survives from an earlier solve.
  cc0d_passes p(r);
  return p.run();
}

} // namespace talvero
