// Unrestricted doubles kernels over dealt records. Every term aimed at the
// chunk of index m is accumulated by each process from the chunks it owns,
// summed onto the owner of m and added there; chunks of index m of other
// records are broadcast by their owners first.
#include "correlation/doubles/doubles_open.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integrals/eri/stored_batch.hpp"
#include "report/matrix_printers.hpp"
#include "numeric/linear_algebra/four_index.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Dealt indices go round the processes in turn: index j lives on process j % nproc, in that
// process's slot j / nproc. With three processes, j = 7 is slot 2 of process 1. Loops below that
// turn a slot s back into its index use s nproc + rank, so this mapping and the slot arithmetic
// must change together.
int owner_open(int j) { return j % run_state.nproc; }
bool owns_open(int j) { return owner_open(j) == run_state.rank; }

// A dealt record: nd dealt indices, nb blocks of r x c per index.
struct Rec {
  const char* name;
  // A chunk, all that belongs to one dealt index, is nb column-major blocks laid end to end, so
  // element (x, y) of block b sits at b bs() + x + r y. Kernels rely on this to treat a whole
  // chunk as one bs() x nb matrix.
  int nd, nb, r, c;
  i64 bs() const { return i64(r) * c; }
  // Counts doubles, not bytes; the direct record calls multiply by 8 themselves.
  i64 L() const { return nb * bs(); }
};

// Callers guard this with owns_open(d), or form d from one of their own slots, because a process's
// record holds just the chunks dealt to it. buf needs room for L() doubles.
void read_open(const Rec& x, int d, double* buf) { dist_block_read(x.name, d, x.L(), buf, x.nd); }
void write(const Rec& x, int d, const double* buf) {
  dist_block_write(x.name, d, x.L(), buf, x.nd);
}
// An existing record is kept with its contents, so that several terms can add to one residual;
// only a record not yet there is allocated.
void create(const Rec& x) {
  if (!rec_exists(x.name)) rec_alloc(x.name, 8 * dist_slots(x.nd) * x.L());
}

// C = beta C + alpha op(A) op(B), m x n, inner k.
void gemm_open(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
          double beta, int codeA = 1, int codeB = 1) {
  // A code of -1 transposes that operand and 1 takes it as stored; m, k and n are the dimensions
  // after the transposition.
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

// Collective, and the count travels as an int, so a chunk must stay below 2^31 doubles.
void broadcast_open(double* x, i64 n, int root) { message(x, int(n), MSG_DOUBLE, root, 'b'); }

// Sums acc onto the owner of m, which adds it to chunk m of G.
void add_to_owner_open(const Rec& G, int m, double* acc, double* work) {
  // The summation is collective: every process has to arrive here for the same m, with acc zeroed
  // first if it owns nothing that contributes. Processes other than the owner leave right after
  // it; the owner then needs chunk m to exist already, since it reads, adds and writes back.
  message(acc, int(G.L()), MSG_DOUBLE, owner_open(m), '+');
  if (!owns_open(m)) return;
  read_open(G, m, work);
  vec_axpy(work, acc, G.L(), 1.0);
  write(G, m, work);
}

// acc += X - X^T for an m x m block X.
void add_antisymmetric(double* acc, const double* X, int m) {
  // The update is antisymmetric with a zero diagonal: X(0,1) = 5 and X(1,0) = 2 add 3 to acc(0,1)
  // and -3 to acc(1,0). X must not overlap acc, because both X(x,y) and X(y,x) are read after
  // elements of acc have changed.
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) acc[x + i64(m) * y] += X[x + i64(m) * y] - X[y + i64(m) * x];
}

double trace(const double* X, int m) {
  double s = 0.0;
  for (int x = 0; x < m; ++x) s += X[x + i64(m) * x];
  return s;
}

// Only the master reads the coefficient record; the others get the columns by broadcast. With
// count <= 0 no process sends or receives, which stays matched because the count is the same
// everywhere.
void broadcast_columns_open(const char* coef, double* out, int N, int c0, int count) {
  if (count <= 0) return;
  if (run_state.master) rec_read(coef, 8 * i64(N) * c0, out, 8 * i64(N) * count);
  message(out, N * count, MSG_DOUBLE, 0, 'b');
}

// The records of the three amplitude-shaped blocks and of the integrals.
struct Blocks {
  // The ab chunks are dealt over the beta occupied orbital and hold one block per alpha occupied
  // orbital, rows alpha virtual and columns beta virtual. One ab chunk therefore has all alpha
  // partners of its beta orbital, which decides below what needs a broadcast.
  Rec aa, bb, ab;
};
// Filled by position, so the order here must follow the members aa, bb, ab.
Blocks blocks_open(const dist_spin_records& X, const dist_spin_sizes& z) {
  return {{X.aa, z.noa, z.noa, z.nva, z.nva},
          {X.bb, z.nob, z.nob, z.nvb, z.nvb},
          {X.ab, z.nob, z.noa, z.nva, z.nvb}};
}

struct Ints {
  // o, k and r are the oooo, vovo and vvoo blocks. In rpq the occupied pair is beta and the
  // virtuals are alpha, dealt over beta; rqp is the reverse, dealt over alpha. The initialiser in
  // ints() is positional and has to keep this order.
  Rec oaa, obb, oab, kaa, kbb, kab, raa, rbb, rpq, rqp;
};
Ints ints(const open_integral_records& R, const dist_spin_sizes& z) {
  const int a = z.noa, b = z.nob, va = z.nva, vb = z.nvb;
  return {{R.oooo_pp, a, a, a, a},    {R.oooo_qq, b, b, b, b},    {R.oooo_pq, b, a, a, b},
          {R.vovo_pp, a, a, va, va},  {R.vovo_qq, b, b, vb, vb},  {R.vovo_pq, b, a, va, vb},
          {R.vvoo_pp, a, a, va, va},  {R.vvoo_qq, b, b, vb, vb},  {R.vvoo_pq, b, b, va, va},
          {R.vvoo_qp, a, a, vb, vb}};
}

struct Inter {
  // pq is dealt over beta with nva x nvb blocks for each alpha, while qp is dealt over alpha with
  // nvb x nva blocks for each beta. p has an alpha pair with beta virtuals, and q a beta pair with
  // alpha virtuals.
  Rec pp, qq, pq, qp, p, q;
};
Inter inter(const open_intermediate_records& Q, const dist_spin_sizes& z) {
  const int a = z.noa, b = z.nob, va = z.nva, vb = z.nvb;
  return {{Q.vovo_pp, a, a, va, va}, {Q.vovo_qq, b, b, vb, vb}, {Q.vovo_pq, b, a, va, vb},
          {Q.vovo_qp, a, b, vb, va}, {Q.vovo_p, a, a, vb, vb},  {Q.vovo_q, b, b, va, va}};
}

// X_k(nu, mu) = (i mu|nu k) for the no orbitals of Uo from one slot of a
// first-index record (per mu a packed triangle over nu >= lambda).
void half_blocks(const double* slot, const double* Uo, int no, int N, double* X, double* full,
                 double* Y) {
  // For each mu the triangle is expanded to a full matrix and its lambda index is contracted with
  // the occupied columns, giving (i mu|nu k) for all k at once. Y has k as its column, so the
  // result is scattered into column mu of each X_k. X needs no N^2 doubles, full N^2 and Y N no.
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  for (int mu = 0; mu < N; ++mu) {
    const double* tri = slot + mu * np;
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y)
        full[x + i64(N) * y] = full[y + i64(N) * x] = tri[i64(x) * (x + 1) / 2 + y];
    gemm_open(full, Uo, Y, N, N, no, 1.0, 0.0);
    for (int k = 0; k < no; ++k)
      for (int nu = 0; nu < N; ++nu) X[k * n2 + nu + i64(N) * mu] = Y[nu + i64(N) * k];
  }
}

// out = Ux^T M Uy (M N x N, out nx x ny).
void sandwich_open(const double* M, const double* Ux, int nx, const double* Uy, int ny, int N,
              double* out, double* half) {
  // The right side goes first, so half must hold N x ny doubles and be distinct from M and out.
  // The result replaces out.
  gemm_open(M, Uy, half, N, N, ny, 1.0, 0.0);
  gemm_open(Ux, half, out, nx, N, ny, 1.0, 0.0, -1, 1);
}

void unpack_open(const double* tri, double* full, int N) {
  // Element (x, y) with x >= y sits at x (x + 1) / 2 + y in the triangle, so (2, 1) is element 4;
  // both mirror places of full are set.
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y)
      full[x + i64(N) * y] = full[y + i64(N) * x] = tri[i64(x) * (x + 1) / 2 + y];
}

} // namespace

namespace {

// Work space of the spin-blocked transformations.
struct TransformWork {
  int n;
  // Borrowed pointers into buffers of the calling transformation, which must outlive the passes.
  // They are sized with the larger of the two spins' dimensions, so one set serves every pass.
  double *slot, *X, *P, *full, *Y, *half, *out, *V, *M;
};

// Same-spin pass over the slots of one spin's first-index record: the
// antisymmetrised oooo, vovo and vvoo blocks and the vvoo block over the
// other spin's virtuals (Uw).
void same_spin_pass(const TransformWork& w, const char* first, const double* Uo, int no,
                    const double* Uv, int nv, const double* Uw, int nw, const Rec& oooo,
                    const Rec& vovo, const Rec& vvoo, const Rec& other) {
  // Works on this process's own slots without messages. The buffer out is refilled for each of the
  // four records, so each rec_write must come before the next fill, whereas V has to survive from
  // its making to the end of the slot because both vvoo and vovo are formed from it.
  const int n = w.n;
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  const i64 o2 = i64(no) * no, v2 = i64(nv) * nv, w2 = i64(nw) * nw;
  for (int s = 0; s < dist_slots(no); ++s) {
    rec_read(first, 8 * s * n * np, w.slot, 8 * n * np);
    half_blocks(w.slot, Uo, no, n, w.X, w.full, w.Y);
    for (int k = 0; k < no; ++k) {
      // M(x, y) = (i y|x k) for the slot's orbital i. Subtracting the transpose gives (i y|x k) -
      // (i x|y k), the Coulomb minus exchange form, which changes sign when x and y are swapped.
      sandwich_open(w.X + k * n2, Uo, no, Uo, no, n, w.M, w.half);
      double* o = w.out + k * o2;
      for (int y = 0; y < no; ++y)
        for (int x = 0; x < no; ++x) o[x + i64(no) * y] = w.M[x + i64(no) * y] - w.M[y + i64(no) * x];
    }
    rec_write(oooo.name, 8 * s * oooo.L(), w.out, 8 * oooo.L());
    // V_k(a, b) = (i b|a k), kept without antisymmetrisation for now since vvoo needs the bare
    // value.
    for (int k = 0; k < no; ++k) sandwich_open(w.X + k * n2, Uv, nv, Uv, nv, n, w.V + k * v2, w.half);
    // Here the slot is read as an np x n matrix whose column is mu, so one product contracts mu
    // instead of lambda and leaves the packed (i k|nu lambda), one triangle per k.
    gemm_open(w.slot, Uo, w.P, int(np), n, no, 1.0, 0.0);
    for (int k = 0; k < no; ++k) {
      unpack_open(w.P + k * np, w.full, n);
      // The pair i k and the virtuals w belong to different spins, so this block gets the Coulomb
      // integral alone.
      sandwich_open(w.full, Uw, nw, Uw, nw, n, w.out + k * w2, w.half);
    }
    rec_write(other.name, 8 * s * other.L(), w.out, 8 * other.L());
    for (int k = 0; k < no; ++k) {
      unpack_open(w.P + k * np, w.full, n);
      double* o = w.out + k * v2;
      sandwich_open(w.full, Uv, nv, Uv, nv, n, o, w.half);
      // Completes (i k|a b) - (i b|a k); o holds the first part from the line above.
      vec_axpy(o, w.V + k * v2, v2, -1.0);
    }
    rec_write(vvoo.name, 8 * s * vvoo.L(), w.out, 8 * vvoo.L());
    // The last use of V: vovo becomes (i b|a k) - (i a|b k). It goes through out because each
    // element needs its mirror partner in V unchanged.
    for (int k = 0; k < no; ++k) {
      const double* v = w.V + k * v2;
      double* o = w.out + k * v2;
      for (int y = 0; y < nv; ++y)
        for (int x = 0; x < nv; ++x) o[x + i64(nv) * y] = v[x + i64(nv) * y] - v[y + i64(nv) * x];
    }
    rec_write(vovo.name, 8 * s * vovo.L(), w.out, 8 * vovo.L());
  }
}

// Mixed pass over the slots of the dealt spin: oooo (U_oo^T X_k U_od over
// the other spin's occupied k) and vovo (U_vo^T X_l U_vd).
void mixed_pass(const TransformWork& w, const char* first, int nd, const double* Uoo, int noo,
                const double* Uod, int nod, const double* Uvo, int nvo, const double* Uvd, int nvd,
                const Rec& oooo, const Rec& vovo) {
  // The slot belongs to the dealt spin and k to the other, so X_k(nu, mu) = (i mu|nu k) pairs mu
  // with the dealt spin and nu with the other one. This is why the left coefficients are the other
  // spin's and the right ones the dealt spin's. No exchange part is subtracted, as the two
  // electrons differ in spin.
  const int n = w.n;
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  for (int s = 0; s < dist_slots(nd); ++s) {
    rec_read(first, 8 * s * n * np, w.slot, 8 * n * np);
    half_blocks(w.slot, Uoo, noo, n, w.X, w.full, w.Y);
    for (int l = 0; l < noo; ++l)
      sandwich_open(w.X + l * n2, Uoo, noo, Uod, nod, n, w.out + l * oooo.bs(), w.half);
    rec_write(oooo.name, 8 * s * oooo.L(), w.out, 8 * oooo.L());
    // Reuses the same X as oooo; only the outer coefficients change from occupied to virtual.
    for (int m = 0; m < noo; ++m)
      sandwich_open(w.X + m * n2, Uvo, nvo, Uvd, nvd, n, w.out + m * vovo.bs(), w.half);
    rec_write(vovo.name, 8 * s * vovo.L(), w.out, 8 * vovo.L());
  }
}

} // namespace

// Builds all ten integral records of the unrestricted kernels from the two first-index records, ia
// dealt over alpha and ib over beta. Only the coefficient broadcasts exchange data here; after
// them each process turns its own slots into its own chunks.
void corr_open_transform_ccd(const open_integral_records& R, const char* ia, const char* ib,
                             const char* Ca, const char* Cb, int n, int nc,
                             const dist_spin_sizes& z) {
  const Ints I = ints(R, z);
  for (const Rec* r : {&I.oaa, &I.obb, &I.oab, &I.kaa, &I.kbb, &I.kab, &I.raa, &I.rqp, &I.rbb,
                       &I.rpq})
    rec_alloc(r->name, 8 * dist_slots(r->nd) * r->L());
  const int noa = z.noa, nob = z.nob, nva = z.nva, nvb = z.nvb;
  // Sizes are taken over both spins. out must hold nomax blocks of the largest shape, be it oooo,
  // own-spin or other-spin virtuals, hence nomax m^2.
  const int nomax = std::max(noa, nob), nvmax = std::max(nva, nvb), m = std::max(nomax, nvmax);
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  MemDoubles Ua(i64(n) * (noa + nva)), Ub(i64(n) * (nob + nvb)), slot(n * np), X(nomax * n2),
      P(np * nomax), full(n2), Y(i64(n) * m), half(i64(n) * m), out(nomax * i64(m) * m),
      V(nomax * i64(nvmax) * nvmax), M(i64(m) * m);
  // The frozen core columns are skipped, so column 0 of Ua is orbital nc and the virtuals start at
  // column noa.
  broadcast_columns_open(Ca, Ua.data(), n, nc, noa + nva);
  broadcast_columns_open(Cb, Ub.data(), n, nc, nob + nvb);
  const double* Uoa = Ua.data();
  const double* Uva = Ua.data() + i64(n) * noa;
  const double* Uob = Ub.data();
  const double* Uvb = Ub.data() + i64(n) * nob;
  const TransformWork w{n, slot.data(), X.data(), P.data(), full.data(), Y.data(),
                        half.data(), out.data(), V.data(), M.data()};
  // The alpha pass fills rqp (alpha pair, beta virtuals) and the beta pass rpq. Swapping these two
  // arguments would give blocks of the wrong shape whenever nva and nvb differ.
  same_spin_pass(w, ia, Uoa, noa, Uva, nva, Uvb, nvb, I.oaa, I.kaa, I.raa, I.rqp);
  same_spin_pass(w, ib, Uob, nob, Uvb, nvb, Uva, nva, I.obb, I.kbb, I.rbb, I.rpq);
  // Mixed pass over the beta slots with the alpha occupied orbitals.
  mixed_pass(w, ib, nob, Uoa, noa, Uob, nob, Uva, nva, Uvb, nvb, I.oab, I.kab);
}

// The part of the transformation that one dealt spin can supply: its own antisymmetrised blocks,
// the vvoo block over the other spin's virtuals, and mixed blocks dealt over this spin. With beta
// as the dealt spin these have the layout of the ab records above.
void corr_open_transform_one_spin(const open_spin_integral_records& R, const char* first,
                                  const char* coef_other, const char* coef_same, int n, int nc,
                                  int no_o, int no_s, int nv_o, int nv_s) {
  const Rec oooo_s{R.oooo_same, no_s, no_s, no_s, no_s}, oooo_m{R.oooo_mixed, no_s, no_o, no_o, no_s},
      vovo_s{R.vovo_same, no_s, no_s, nv_s, nv_s}, vovo_m{R.vovo_mixed, no_s, no_o, nv_o, nv_s},
      vvoo_s{R.vvoo_same, no_s, no_s, nv_s, nv_s}, vvoo_o{R.vvoo_other, no_s, no_s, nv_o, nv_o};
  for (const Rec* r : {&oooo_s, &oooo_m, &vovo_s, &vovo_m, &vvoo_s, &vvoo_o})
    rec_alloc(r->name, 8 * dist_slots(r->nd) * r->L());
  // Taken over both spins, since the mixed pass runs over no_o orbitals while the same-spin pass
  // runs over no_s, with the same buffers.
  const int nomax = std::max(no_o, no_s), nvmax = std::max(nv_o, nv_s), m = std::max(nomax, nvmax);
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  MemDoubles Uo(i64(n) * (no_o + nv_o)), Us(i64(n) * (no_s + nv_s)), slot(n * np), X(nomax * n2),
      P(np * nomax), full(n2), Y(i64(n) * m), half(i64(n) * m), out(nomax * i64(m) * m),
      V(nomax * i64(nvmax) * nvmax), M(i64(m) * m);
  broadcast_columns_open(coef_other, Uo.data(), n, nc, no_o + nv_o);
  broadcast_columns_open(coef_same, Us.data(), n, nc, no_s + nv_s);
  const double* Uoo = Uo.data();
  const double* Uvo = Uo.data() + i64(n) * no_o;
  const double* Uos = Us.data();
  const double* Uvs = Us.data() + i64(n) * no_s;
  const TransformWork w{n, slot.data(), X.data(), P.data(), full.data(), Y.data(),
                        half.data(), out.data(), V.data(), M.data()};
  same_spin_pass(w, first, Uos, no_s, Uvs, nv_s, Uvo, nv_o, oooo_s, vovo_s, vvoo_s, vvoo_o);
  mixed_pass(w, first, no_s, Uoo, no_o, Uos, no_s, Uvo, nv_o, Uvs, nv_s, oooo_m, vovo_m);
}

// Adds the occupied-occupied ladder to G, creating G's records if they are missing. For each
// target index every process contracts the source chunks it owns, so no amplitudes are broadcast;
// only the accumulated target chunk travels.
void mcscf_doubles_oooo_ladder_open(const dist_spin_records& G, const dist_spin_records& T,
                                    const open_integral_records& R, const dist_spin_sizes& z) {
  const Blocks g = blocks_open(G, z), t = blocks_open(T, z);
  const Ints I = ints(R, z);
  for (const Rec* r : {&g.aa, &g.bb, &g.ab}) create(*r);
  // Same spin: G_i[l] += 1/2 sum_jk L_j[k](l, i) T_j[k].
  auto same = [&](const Rec& gr, const Rec& tr, const Rec& oo) {
    const int no = tr.nd;
    MemDoubles acc(gr.L()), work(gr.L()), tj(tr.L()), rj(oo.L()), S(i64(no) * no);
    for (int i = 0; i < no; ++i) {
      vec_fill(acc.data(), gr.L(), 0.0);
      for (int j = 0; j < no; ++j) {
        if (!owns_open(j)) continue;
        read_open(tr, j, tj.data());
        read_open(oo, j, rj.data());
        // S(k, l) = 1/2 L_j[k](l, i) gathers one element from each integral block. The sum over j
        // and k visits each pair in both orders, with L and T both changing sign, and the factor
        // 1/2 makes it count once.
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k)
            S[k + i64(no) * l] = 0.5 * rj[k * oo.bs() + l + i64(no) * i];
        // Takes the chunk T_j as a matrix with one column per k, so a single product updates all
        // blocks l of the target.
        gemm_open(tj.data(), S.data(), acc.data(), int(tr.bs()), no, no, 1.0, 1.0);
      }
      add_to_owner_open(gr, i, acc.data(), work.data());
    }
  };
  same(g.aa, t.aa, I.oaa);
  same(g.bb, t.bb, I.obb);
  // Alpha-beta: G_i[x] += sum_{k, c} M_k[c](x, i) T_k[c].
  const int noa = z.noa;
  MemDoubles acc(g.ab.L()), work(g.ab.L()), tk(t.ab.L()), mk(I.oab.L()), S(i64(noa) * noa);
  for (int i = 0; i < z.nob; ++i) {
    vec_fill(acc.data(), g.ab.L(), 0.0);
    for (int k = 0; k < z.nob; ++k) {
      if (!owns_open(k)) continue;
      read_open(t.ab, k, tk.data());
      read_open(I.oab, k, mk.data());
      // There is no factor 1/2 here: k is beta and c alpha, so each pair occurs once in the sum.
      for (int x = 0; x < noa; ++x)
        for (int c = 0; c < noa; ++c) S[c + i64(noa) * x] = mk[c * I.oab.bs() + x + i64(noa) * i];
      gemm_open(tk.data(), S.data(), acc.data(), int(t.ab.bs()), noa, noa, 1.0, 1.0);
    }
    add_to_owner_open(g.ab, i, acc.data(), work.data());
  }
}

// Adds the terms linear in T that join a vvoo or vovo integral block to an amplitude block through
// one occupied and one virtual index. It reads and rewrites G without creating it, so the records
// must exist already. Chunks of the target index are broadcast only where the dealt index of the
// other factor is being summed.
void mcscf_doubles_ring_term_open(const dist_spin_records& G, const dist_spin_records& T,
                                  const open_integral_records& R, const dist_spin_sizes& z) {
  const Blocks g = blocks_open(G, z), t = blocks_open(T, z);
  const Ints I = ints(R, z);
  const int noa = z.noa, nob = z.nob, nva = z.nva, nvb = z.nvb;
  // One size serves every buffer, since each holds chunks of different records in turn; the extra
  // element keeps the length positive when a spin has no occupied orbitals.
  const i64 big = std::max({t.aa.L(), t.bb.L(), t.ab.L(), I.raa.L(), I.rbb.L(), I.rpq.L(),
                            I.rqp.L(), I.kab.L()}) + 1;
  const int vm = std::max(nva, nvb);
  MemDoubles acc(big), work(big), Ti(big), Ti2(big), Ki(big), ra(big), rb(big), ta(big), tb(big),
      X(i64(vm) * vm);

  // Alpha-alpha, for each alpha i.
  for (int i = 0; i < noa; ++i) {
    const Rec& gr = g.aa;
    const i64 bs = gr.bs();
    // All processes need T_i, because its block index k is summed over the integral chunks that
    // are spread over them.
    if (owns_open(i)) read_open(t.aa, i, Ti.data());
    broadcast_open(Ti.data(), t.aa.L(), owner_open(i));
    vec_fill(acc.data(), gr.L(), 0.0);
    for (int k = 0; k < noa; ++k) {
      if (!owns_open(k)) continue;
      read_open(I.raa, k, ra.data());
      read_open(t.aa, k, ta.data());
      for (int l = 0; l < noa; ++l) {
        // -R_k[l] T_i[k], and below it -R_k[i] T_k[l], the same product with the roles of i and l
        // exchanged. Antisymmetrising each X over its virtuals supplies the remaining
        // permutations.
        gemm_open(ra.data() + l * bs, Ti.data() + k * bs, X.data(), nva, nva, nva, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * bs, X.data(), nva);
        gemm_open(ra.data() + i * bs, ta.data() + l * bs, X.data(), nva, nva, nva, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * bs, X.data(), nva);
      }
    }
    for (int k = 0; k < nob; ++k) {
      if (!owns_open(k)) continue;
      read_open(t.ab, k, tb.data());
      read_open(I.kab, k, rb.data());
      const i64 ms = t.ab.bs();
      for (int l = 0; l < noa; ++l) {
        // Both factors are dealt over the summed beta k, and each chunk has a block for every
        // alpha orbital, so the blocks of l and i are at hand together and no broadcast is needed.
        gemm_open(tb.data() + l * ms, rb.data() + i * ms, X.data(), nva, nvb, nva, 1.0, 0.0, 1, -1);
        add_antisymmetric(acc.data() + l * bs, X.data(), nva);
        gemm_open(rb.data() + l * ms, tb.data() + i * ms, X.data(), nva, nvb, nva, 1.0, 0.0, 1, -1);
        add_antisymmetric(acc.data() + l * bs, X.data(), nva);
      }
    }
    add_to_owner_open(gr, i, acc.data(), work.data());
  }

  // Beta-beta, for each beta i.
  for (int i = 0; i < nob; ++i) {
    const Rec& gr = g.bb;
    const i64 bs = gr.bs(), ms = t.ab.bs();
    // Unlike the alpha case, the beta target index is the one the ab records are dealt over. Their
    // chunks of i must be sent round, while the free index l is supplied by the owned k.
    if (owns_open(i)) {
      read_open(t.bb, i, Ti.data());
      read_open(t.ab, i, Ti2.data());
      read_open(I.kab, i, Ki.data());
    }
    broadcast_open(Ti.data(), t.bb.L(), owner_open(i));
    broadcast_open(Ti2.data(), t.ab.L(), owner_open(i));
    broadcast_open(Ki.data(), I.kab.L(), owner_open(i));
    vec_fill(acc.data(), gr.L(), 0.0);
    for (int k = 0; k < nob; ++k) {
      if (!owns_open(k)) continue;
      read_open(I.rbb, k, ra.data());
      read_open(t.bb, k, ta.data());
      for (int l = 0; l < nob; ++l) {
        gemm_open(ra.data() + l * bs, Ti.data() + k * bs, X.data(), nvb, nvb, nvb, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * bs, X.data(), nvb);
        gemm_open(ra.data() + i * bs, ta.data() + l * bs, X.data(), nvb, nvb, nvb, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * bs, X.data(), nvb);
      }
      // The owned beta l = k: the alpha-beta exchange products.
      read_open(I.kab, k, rb.data());
      read_open(t.ab, k, tb.data());
      for (int m = 0; m < noa; ++m) {
        // Contributes to block k alone, the alpha m and the alpha virtuals being summed; the
        // second product exchanges K and T.
        gemm_open(rb.data() + m * ms, Ti2.data() + m * ms, X.data(), nvb, nva, nvb, 1.0, 0.0, -1, 1);
        add_antisymmetric(acc.data() + k * bs, X.data(), nvb);
        gemm_open(tb.data() + m * ms, Ki.data() + m * ms, X.data(), nvb, nva, nvb, 1.0, 0.0, -1, 1);
        add_antisymmetric(acc.data() + k * bs, X.data(), nvb);
      }
    }
    add_to_owner_open(gr, i, acc.data(), work.data());
  }

  // Alpha-beta, for each beta j.
  for (int j = 0; j < nob; ++j) {
    const Rec& gr = g.ab;
    const i64 ms = gr.bs(), as = t.aa.bs(), bs = t.bb.bs();
    // All three chunks of j go to every process, as each is contracted with records dealt over a
    // summed index, alpha in the first loop and beta in the second.
    if (owns_open(j)) {
      read_open(t.ab, j, Ti.data());
      read_open(t.bb, j, Ti2.data());
      read_open(I.kab, j, Ki.data());
    }
    broadcast_open(Ti.data(), t.ab.L(), owner_open(j));
    broadcast_open(Ti2.data(), t.bb.L(), owner_open(j));
    broadcast_open(Ki.data(), I.kab.L(), owner_open(j));
    vec_fill(acc.data(), gr.L(), 0.0);
    for (int k = 0; k < noa; ++k) {
      if (!owns_open(k)) continue;
      read_open(I.raa, k, ra.data());
      read_open(I.rqp, k, rb.data());
      read_open(t.aa, k, ta.data());
      for (int l = 0; l < noa; ++l) {
        double* a = acc.data() + l * ms;
        // The two terms act on the alpha virtual from the left with R_aa and on the beta virtual
        // from the right with the alpha-pair block rqp. The products go straight into the target,
        // since an alpha-beta block has no antisymmetry to restore.
        gemm_open(ra.data() + l * as, Ti.data() + k * ms, a, nva, nva, nvb, -1.0, 1.0);
        gemm_open(Ti.data() + k * ms, rb.data() + l * bs, a, nva, nvb, nvb, -1.0, 1.0);
      }
      // The owned alpha m = k: T_aa(m, l) K_ab(m, j).
      for (int l = 0; l < noa; ++l)
        gemm_open(ta.data() + l * as, Ki.data() + k * ms, acc.data() + l * ms, nva, nva, nvb, 1.0, 1.0);
    }
    for (int k = 0; k < nob; ++k) {
      if (!owns_open(k)) continue;
      read_open(t.ab, k, tb.data());
      read_open(I.rbb, k, ra.data());
      read_open(I.rpq, k, rb.data());
      read_open(I.kab, k, ta.data());
      for (int l = 0; l < noa; ++l) {
        double* a = acc.data() + l * ms;
        // The integrals are stored for the pair (k, j) with the summed k first. The transposed
        // forms of R_k[j] therefore stand for the pair (j, k), avoiding a broadcast of chunk j.
        gemm_open(tb.data() + l * ms, ra.data() + j * bs, a, nva, nvb, nvb, -1.0, 1.0, 1, -1);
        gemm_open(rb.data() + j * as, tb.data() + l * ms, a, nva, nva, nvb, -1.0, 1.0, -1, 1);
        gemm_open(ta.data() + l * ms, Ti2.data() + k * bs, a, nva, nvb, nvb, 1.0, 1.0);
      }
    }
    add_to_owner_open(gr, j, acc.data(), work.data());
  }
}

namespace {

// A pair matrix held by one process in a work record, sent through the
// master's batches and returned contracted (and, with a second owner, its
// transpose to the mirror place).
struct HubPair {
  const char* rec;
  // rec is local to the owner, and offset is a byte position in the owner's record, not in the
  // master's.
  int owner;
  i64 offset;
  int mirror_owner; // -1: none
  i64 mirror_offset;
};

// Moves pair matrices in batches of up to Z through the master's Dnn and Fnn and puts the
// contracted result where the input was. Every process must pass the same list and the same Z,
// because sends and receives are matched only by walking the pairs in one common order. With Z = 3
// and seven pairs the batches are 3, 3 and 1.
void hub_contract(const std::vector<HubPair>& pairs, const char* eri, const char* Dnn,
                  const char* Fnn, int Z, int n, double* A, double* At) {
  const int me = run_state.rank;
  const i64 n2 = i64(n) * n;
  const int total = int(pairs.size());
  for (int first = 0; first < total; first += Z) {
    const int count = std::min(Z, total - first);
    for (int q = 0; q < count; ++q) {
      const HubPair& p = pairs[first + q];
      // An owner other than the master sends and takes no further part; if the master is the
      // owner, the matrix just read is already in A and no message is used.
      if (me == p.owner) {
        rec_read(p.rec, p.offset, A, 8 * n2);
        if (p.owner != 0) message(A, int(n2), MSG_DOUBLE, 0, 's');
      }
      if (run_state.master) {
        if (p.owner != 0) message(A, int(n2), MSG_DOUBLE, p.owner, 'r');
        rec_write(Dnn, 8 * q * n2, A, 8 * n2);
      }
    }
    // Entered by all processes once per batch, although Dnn and Fnn are handled by the master
    // alone. count rather than Z is passed, since the last batch may be short.
    int2e_stored_pair_contract(Fnn, Dnn, eri, nullptr, count);
    for (int q = 0; q < count; ++q) {
      const HubPair& p = pairs[first + q];
      if (run_state.master) rec_read(Fnn, 8 * q * n2, A, 8 * n2);
      // The master keeps A unchanged through both sides, so the second destination gets the same
      // matrix. A process that is both owner and mirror owner receives it twice, matching the two
      // sends.
      for (int side = 0; side < 2; ++side) {
        const int to = side == 0 ? p.owner : p.mirror_owner;
        if (to < 0) continue;
        if (run_state.master && to != 0) message(A, int(n2), MSG_DOUBLE, to, 's');
        if (me == to) {
          if (to != 0) message(A, int(n2), MSG_DOUBLE, 0, 'r');
          if (side == 0) {
            rec_write(p.rec, p.offset, A, 8 * n2);
          } else {
            // The transpose goes into At and not in place, which leaves A intact on the master.
            for (int y = 0; y < n; ++y)
              for (int x = 0; x < n; ++x) At[x + i64(n) * y] = A[y + i64(n) * x];
            rec_write(p.rec, p.mirror_offset, At, 8 * n2);
          }
        }
      }
    }
  }
}

} // namespace

// Adds the virtual-virtual ladder without any vvvv integrals: the virtual indices of T are taken
// to the AO basis, contracted there with the stored integrals, and brought back with the same
// coefficients. G must exist, as its chunks are read before being added to.
void mcscf_doubles_vvvv_ao_ladder_open(const dist_spin_records& G, const dist_spin_records& T,
                                       const open_ladder_records& w, int nc, int n,
                                       const dist_spin_sizes& z) {
  const Blocks g = blocks_open(G, z), t = blocks_open(T, z);
  const int noa = z.noa, nob = z.nob, nva = z.nva, nvb = z.nvb, P = run_state.nproc;
  const i64 n2 = i64(n) * n;
  MemDoubles Cva(i64(n) * nva), Cvb(i64(n) * nvb), A(n2), At(n2),
      half(i64(n) * std::max(nva, nvb)), chunk(std::max({t.aa.L(), t.bb.L(), t.ab.L()}) + 1);
  broadcast_columns_open(w.Ca, Cva.data(), n, nc + noa, nva);
  broadcast_columns_open(w.Cb, Cvb.data(), n, nc + nob, nvb);
  rec_alloc(w.A_pp, 8 * dist_slots(noa) * noa * n2);
  rec_alloc(w.A_qq, 8 * dist_slots(nob) * nob * n2);
  rec_alloc(w.A_pq, 8 * dist_slots(nob) * noa * n2);
  // Byte position of the matrix of block b in the chunk of d. With two processes, nb = 4, d = 5
  // and b = 3 it is slot 2, matrix 2 * 4 + 3 = 11, byte 88 n^2.
  auto offset = [&](int d, int b, int nb) { return 8 * ((d / P) * i64(nb) + b) * n2; };

  // A = C1 T C2^T for the pairs that are contracted.
  auto back = [&](const Rec& tr, const char* rec, const double* C1, int v1, const double* C2,
                  int v2, bool same) {
    for (int d = 0; d < tr.nd; ++d) {
      if (!owns_open(d)) continue;
      read_open(tr, d, chunk.data());
      // For equal spins only the blocks b < d are transformed. The places b > d are filled later
      // by the mirror side of the hub, and the diagonal is never written.
      for (int b = 0; b < (same ? d : tr.nb); ++b) {
        gemm_open(C1, chunk.data() + b * tr.bs(), half.data(), n, v1, v2, 1.0, 0.0);
        gemm_open(half.data(), C2, A.data(), n, v2, n, 1.0, 0.0, 1, -1);
        rec_write(rec, offset(d, b, tr.nb), A.data(), 8 * n2);
      }
    }
  };
  back(t.aa, w.A_pp, Cva.data(), nva, Cva.data(), nva, true);
  back(t.bb, w.A_qq, Cvb.data(), nvb, Cvb.data(), nvb, true);
  back(t.ab, w.A_pq, Cva.data(), nva, Cvb.data(), nvb, false);

  int fit = 0;
  // With null matrices and a count of 0 the call serves just to fill in fit, used below as the
  // number of matrices per batch.
  int2e_stored_pair_contract(nullptr, nullptr, w.eri, &fit, 0);
  const int nomax = std::max(noa, nob);
  // At least one matrix per batch even if fit is 0, and no more than the largest pair list can
  // use. With noa = 5, nob = 4 and fit = 10 it is min(25, 10) = 10: the ten alpha pairs go in one
  // batch, the twenty mixed ones in two.
  const int Z = std::min(nomax * nomax, std::max(1, fit));
  if (run_state.master) {
    std::printf("noo=%d\n", Z);
    std::fflush(stdout);
    rec_alloc(w.Dnn, 8 * Z * n2);
    rec_alloc(w.Fnn, 8 * Z * n2);
  }
  std::vector<HubPair> pairs;
  // Each pair i > j is contracted once. Its result goes to (i, j), and its transpose to (j, i) on
  // the owner of j, so both places hold a matrix afterwards.
  for (int i = 0; i < noa; ++i)
    for (int j = 0; j < i; ++j)
      pairs.push_back({w.A_pp, owner_open(i), offset(i, j, noa), owner_open(j), offset(j, i, noa)});
  hub_contract(pairs, w.eri, w.Dnn, w.Fnn, Z, n, A.data(), At.data());
  pairs.clear();
  for (int i = 0; i < nob; ++i)
    for (int j = 0; j < i; ++j)
      pairs.push_back({w.A_qq, owner_open(i), offset(i, j, nob), owner_open(j), offset(j, i, nob)});
  hub_contract(pairs, w.eri, w.Dnn, w.Fnn, Z, n, A.data(), At.data());
  pairs.clear();
  // Mixed pairs are all distinct, with no mirror place to fill.
  for (int k = 0; k < nob; ++k)
    for (int i = 0; i < noa; ++i) pairs.push_back({w.A_pq, owner_open(k), offset(k, i, noa), -1, 0});
  hub_contract(pairs, w.eri, w.Dnn, w.Fnn, Z, n, A.data(), At.data());
  if (run_state.master) {
    rec_free(w.Fnn);
    rec_free(w.Dnn);
  }

  // G += C1^T F C2 for the owned chunks (no same-spin diagonal).
  auto add = [&](const Rec& gr, const char* rec, const double* C1, int v1, const double* C2,
                 int v2, bool same) {
    for (int d = 0; d < gr.nd; ++d) {
      if (!owns_open(d)) continue;
      read_open(gr, d, chunk.data());
      for (int b = 0; b < gr.nb; ++b) {
        // Skipping the diagonal is required, not just cheaper: no matrix was ever stored there,
        // and the same-spin amplitude of a doubly used orbital is zero.
        if (same && b == d) continue;
        rec_read(rec, offset(d, b, gr.nb), A.data(), 8 * n2);
        // Accumulates onto the chunk of G read above; the record A holds contracted matrices by
        // now, the amplitudes having been overwritten.
        gemm_open(A.data(), C2, half.data(), n, n, v2, 1.0, 0.0);
        gemm_open(C1, half.data(), chunk.data() + b * gr.bs(), v1, n, v2, 1.0, 1.0, -1, 1);
      }
      write(gr, d, chunk.data());
    }
  };
  add(g.aa, w.A_pp, Cva.data(), nva, Cva.data(), nva, true);
  add(g.bb, w.A_qq, Cvb.data(), nvb, Cvb.data(), nvb, true);
  add(g.ab, w.A_pq, Cva.data(), nva, Cvb.data(), nvb, false);
  rec_free(w.A_pq);
  rec_free(w.A_qq);
  rec_free(w.A_pp);
}

// Contracts integrals and amplitudes over both virtuals, giving occupied-only matrices for
// mcscf_ccd_quadratic_oooo_open. Each process stores, for every target index i, just the rows of
// the dealt indices j it owns, so these records are not dealt over i like the others.
void corr_ccd_oooo_intermediates_open(const open_intermediate_records& Q,
                                      const open_integral_records& R, const dist_spin_records& T,
                                      const dist_spin_sizes& z) {
  const Blocks t = blocks_open(T, z);
  const Ints I = ints(R, z);
  const int noa = z.noa, nob = z.nob, P = run_state.nproc;
  // Per target amplitude index i: D = f R_j^T T_i for the own slots j, at
  // rows s no of an (no S) x no matrix, written at offset i no^2 S.
  auto build = [&](const char* name, const Rec& tr, const Rec& rr, int no, double f) {
    const int S = dist_slots(rr.nd);
    // M doubles are kept per target index: S slots of no rows each, by no columns.
    const i64 rows = i64(no) * S, M = rows * no;
    if (!rec_exists(name)) rec_alloc(name, 8 * tr.nd * M);
    MemDoubles ti(tr.L() + 1), rj(rr.L() + 1), D(i64(no) * no), out(M + 1);
    for (int i = 0; i < tr.nd; ++i) {
      if (owns_open(i)) read_open(tr, i, ti.data());
      broadcast_open(ti.data(), tr.L(), owner_open(i));
      for (int s = 0; s < S; ++s) {
        read_open(rr, s * P + run_state.rank, rj.data());
        // Both chunks are taken as matrices with the virtual pair as row, so D(k, l) = f sum_ab
        // K_j[k](a, b) T_i[l](a, b).
        gemm_open(rj.data(), ti.data(), D.data(), no, int(rr.bs()), no, f, 0.0, -1, 1);
        // Slot s takes rows s no to s no + no - 1. With two processes and no = 3, process 1 puts j
        // = 3 (slot 1) in rows 3 to 5.
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k) out[s * no + k + rows * l] = D[k + i64(no) * l];
      }
      rec_write(name, 8 * i * M, out.data(), 8 * M);
    }
  };
  build(Q.oooo_pp, t.aa, I.kaa, noa, 0.5);
  build(Q.oooo_qq, t.bb, I.kbb, nob, 0.5);
  build(Q.oooo_pq, t.ab, I.kab, noa, 1.0);
}

// Builds the six particle-hole intermediates for mcscf_ccd_quadratic_ovov_open, each the product
// of a vovo integral and an amplitude block summed over one occupied and one virtual index. They
// depend on T, so they must be rebuilt whenever the amplitudes change and before that step runs.
void corr_ccd_ring_intermediates_open(const open_intermediate_records& Q,
                                      const open_integral_records& R, const dist_spin_records& T,
                                      const dist_spin_sizes& z) {
  const Blocks t = blocks_open(T, z);
  const Ints I = ints(R, z);
  const Inter q = inter(Q, z);
  for (const Rec* r : {&q.pp, &q.qq, &q.pq, &q.qp, &q.p, &q.q}) create(*r);
  const int noa = z.noa, nob = z.nob, nva = z.nva, nvb = z.nvb;
  const i64 big = std::max({t.aa.L(), t.bb.L(), t.ab.L(), q.qp.L(), q.p.L(), q.q.L()}) + 1;
  MemDoubles acc(big), B1(big), B2(big), r1(big), r2(big);
  const i64 as = t.aa.bs(), bs = t.bb.bs(), ms = t.ab.bs();
  // Writes over the chunk instead of adding to it, so nothing is carried over from an earlier
  // call. acc must be zeroed before each target index, as the loops do.
  auto finish = [&](const Rec& target, int d) {
    message(acc.data(), int(target.L()), MSG_DOUBLE, owner_open(d), '+');
    if (owns_open(d)) write(target, d, acc.data());
  };

  // 1. pp: 1/4 sum_j K_aa(j, k) T_aa(i, j) + 1/4 sum_k' K_ab(k, k') T_ab(i, k')^T.
  for (int i = 0; i < noa; ++i) {
    // T_aa of the target i is sent to all, because its block j is summed over integral chunks
    // spread across the processes. The mixed sum below needs no such step: both its chunks are
    // dealt over the summed beta index.
    if (owns_open(i)) read_open(t.aa, i, B1.data());
    broadcast_open(B1.data(), t.aa.L(), owner_open(i));
    vec_fill(acc.data(), q.pp.L(), 0.0);
    for (int j = 0; j < noa; ++j) {
      if (!owns_open(j)) continue;
      read_open(I.kaa, j, r1.data());
      for (int k = 0; k < noa; ++k)
        gemm_open(r1.data() + k * as, B1.data() + j * as, acc.data() + k * as, nva, nva, nva, 0.25, 1.0);
    }
    for (int kb = 0; kb < nob; ++kb) {
      if (!owns_open(kb)) continue;
      read_open(I.kab, kb, r1.data());
      read_open(t.ab, kb, r2.data());
      for (int k = 0; k < noa; ++k)
        gemm_open(r1.data() + k * ms, r2.data() + i * ms, acc.data() + k * as, nva, nvb, nva, 0.25, 1.0,
             1, -1);
    }
    finish(q.pp, i);
  }
  // 2. qq: 1/4 sum_j' K_bb(j', k') T_bb(i', j') + 1/4 sum_l K_ab(l, k')^T T_ab(l, i').
  for (int i = 0; i < nob; ++i) {
    if (owns_open(i)) {
      read_open(t.bb, i, B1.data());
      read_open(t.ab, i, B2.data());
    }
    broadcast_open(B1.data(), t.bb.L(), owner_open(i));
    broadcast_open(B2.data(), t.ab.L(), owner_open(i));
    vec_fill(acc.data(), q.qq.L(), 0.0);
    for (int j = 0; j < nob; ++j) {
      if (!owns_open(j)) continue;
      read_open(I.kbb, j, r1.data());
      for (int k = 0; k < nob; ++k)
        gemm_open(r1.data() + k * bs, B1.data() + j * bs, acc.data() + k * bs, nvb, nvb, nvb, 0.25, 1.0);
      read_open(I.kab, j, r2.data());
      // Here the owned beta j is the free block index k' of the target, and the sum runs over the
      // alpha blocks l inside the two chunks.
      for (int l = 0; l < noa; ++l)
        gemm_open(r2.data() + l * ms, B2.data() + l * ms, acc.data() + j * bs, nvb, nva, nvb, 0.25, 1.0,
             -1, 1);
    }
    finish(q.qq, i);
  }
  // 3. pq: 1/4 sum_l K_aa(l, m) T_ab(l, k') + 1/4 sum_l' K_ab(m, l') T_bb(k', l').
  for (int kb = 0; kb < nob; ++kb) {
    if (owns_open(kb)) {
      read_open(t.ab, kb, B1.data());
      read_open(t.bb, kb, B2.data());
    }
    broadcast_open(B1.data(), t.ab.L(), owner_open(kb));
    broadcast_open(B2.data(), t.bb.L(), owner_open(kb));
    vec_fill(acc.data(), q.pq.L(), 0.0);
    for (int l = 0; l < noa; ++l) {
      if (!owns_open(l)) continue;
      read_open(I.kaa, l, r1.data());
      for (int m = 0; m < noa; ++m)
        gemm_open(r1.data() + m * as, B1.data() + l * ms, acc.data() + m * ms, nva, nva, nvb, 0.25, 1.0);
    }
    for (int l = 0; l < nob; ++l) {
      if (!owns_open(l)) continue;
      read_open(I.kab, l, r1.data());
      for (int m = 0; m < noa; ++m)
        gemm_open(r1.data() + m * ms, B2.data() + l * bs, acc.data() + m * ms, nva, nvb, nvb, 0.25, 1.0);
    }
    finish(q.pq, kb);
  }
  // 4. qp: 1/4 sum_k K_ab(k, j')^T T_aa(i, k) + 1/4 sum_k' K_bb(k', j') T_ab(i, k')^T.
  const i64 ps = q.qp.bs();
  // The owned beta kb plays two parts: as the free block index in the first product, as the summed
  // index in the second. r1 is reloaded in between, so the two groups of products cannot be
  // merged.
  for (int i = 0; i < noa; ++i) {
    if (owns_open(i)) read_open(t.aa, i, B1.data());
    broadcast_open(B1.data(), t.aa.L(), owner_open(i));
    vec_fill(acc.data(), q.qp.L(), 0.0);
    for (int kb = 0; kb < nob; ++kb) {
      if (!owns_open(kb)) continue;
      read_open(I.kab, kb, r1.data());
      for (int k = 0; k < noa; ++k)
        gemm_open(r1.data() + k * ms, B1.data() + k * as, acc.data() + kb * ps, nvb, nva, nva, 0.25, 1.0,
             -1, 1);
      read_open(I.kbb, kb, r1.data());
      read_open(t.ab, kb, r2.data());
      for (int j = 0; j < nob; ++j)
        gemm_open(r1.data() + j * bs, r2.data() + i * ms, acc.data() + j * ps, nvb, nvb, nva, 0.25, 1.0,
             1, -1);
    }
    finish(q.qp, i);
  }
  // 5. p: 1/4 sum_k' K_ab(l, k')^T T_ab(j, k').
  for (int j = 0; j < noa; ++j) {
    vec_fill(acc.data(), q.p.L(), 0.0);
    // Nothing is broadcast, because each pair of owned chunks already has the blocks of both alpha
    // orbitals l and j for the summed beta index.
    for (int kb = 0; kb < nob; ++kb) {
      if (!owns_open(kb)) continue;
      read_open(I.kab, kb, r1.data());
      read_open(t.ab, kb, r2.data());
      for (int l = 0; l < noa; ++l)
        gemm_open(r1.data() + l * ms, r2.data() + j * ms, acc.data() + l * bs, nvb, nva, nvb, 0.25, 1.0,
             -1, 1);
    }
    finish(q.p, j);
  }
  // 6. q: 1/4 sum_k K_ab(k, j') T_ab(k, i')^T.
  for (int i = 0; i < nob; ++i) {
    // The summed index is alpha, so the beta target chunk has to be sent round, while the owned
    // chunk supplies the free beta j.
    if (owns_open(i)) read_open(t.ab, i, B1.data());
    broadcast_open(B1.data(), t.ab.L(), owner_open(i));
    vec_fill(acc.data(), q.q.L(), 0.0);
    for (int j = 0; j < nob; ++j) {
      if (!owns_open(j)) continue;
      read_open(I.kab, j, r1.data());
      for (int k = 0; k < noa; ++k)
        gemm_open(r1.data() + k * ms, B1.data() + k * ms, acc.data() + j * as, nva, nvb, nva, 0.25, 1.0,
             1, -1);
    }
    finish(q.q, i);
  }
}

// Multiplies the occupied intermediates back onto T. The rows each process stored are exactly
// those of the amplitude chunks it owns, so the intermediates never travel; the process count and
// dealing must be the same as when they were built.
void mcscf_ccd_quadratic_oooo_open(const dist_spin_records& G, const dist_spin_records& T,
                                   const open_intermediate_records& Q, const dist_spin_sizes& z) {
  const Blocks g = blocks_open(G, z), t = blocks_open(T, z);
  const int noa = z.noa, nob = z.nob, P = run_state.nproc;
  // G_j[c] += f sum_{k own, r} T_k[r] M_j(u_k no + r, c), M_j the rows of
  // the own slots of the target index j.
  auto term = [&](const char* name, const Rec& gr, const Rec& tr, int no, double f) {
    const int S = dist_slots(tr.nd);
    const i64 rows = i64(no) * S, M = rows * no;
    MemDoubles Mj(M + 1), acc(gr.L()), work(gr.L()), tk(tr.L()), C(i64(no) * no);
    for (int j = 0; j < gr.nd; ++j) {
      rec_read(name, 8 * j * M, Mj.data(), 8 * M);
      vec_fill(acc.data(), gr.L(), 0.0);
      for (int k = 0; k < tr.nd; ++k) {
        if (!owns_open(k)) continue;
        read_open(tr, k, tk.data());
        // Slot number of k on this process, which finds the rows u no + r written for it by the
        // intermediate step.
        const int u = k / P;
        for (int c = 0; c < no; ++c)
          for (int r = 0; r < no; ++r) C[r + i64(no) * c] = f * Mj[u * no + r + rows * c];
        gemm_open(tk.data(), C.data(), acc.data(), int(tr.bs()), no, no, 1.0, 1.0);
      }
      add_to_owner_open(gr, j, acc.data(), work.data());
    }
  };
  // With the 0.5 already in the intermediates, the same-spin terms carry 1/4 in all, offsetting
  // two sums that each run over ordered pairs; the mixed term keeps 1.
  term(Q.oooo_pp, g.aa, t.aa, noa, 0.5);
  term(Q.oooo_qq, g.bb, t.bb, nob, 0.5);
  term(Q.oooo_pq, g.ab, t.ab, noa, 1.0);
}

// Adds the remaining quadratic terms: T scaled by a number, T with one occupied or one virtual
// index replaced through small matrices, and T contracted with the particle-hole intermediates.
// Those must have been built from this same T, and G's records must exist.
void mcscf_ccd_quadratic_ovov_open(const dist_spin_records& G, const dist_spin_records& T,
                                   const open_intermediate_records& Q, const dist_spin_sizes& z) {
  const Blocks g = blocks_open(G, z), t = blocks_open(T, z);
  const Inter q = inter(Q, z);
  const int noa = z.noa, nob = z.nob, nva = z.nva, nvb = z.nvb;
  const i64 as = t.aa.bs(), bs = t.bb.bs(), ms = t.ab.bs(), ps = q.qp.bs();
  const i64 big = std::max({t.aa.L(), t.bb.L(), t.ab.L(), q.qp.L(), q.p.L(), q.q.L()}) + 1;
  const int vm = std::max(nva, nvb);
  MemDoubles acc(big), work(big), B1(big), B2(big), r1(big), r2(big), X(i64(vm) * vm),
      row(std::max(nob, 1) * ms + 1);

  // Oa, Ob, Va, Vb from the own chunks, summed and broadcast.
  const i64 no2a = i64(noa) * noa, no2b = i64(nob) * nob;
  // One array for the four matrices, so one message sums them all. With noa = 3, nob = 2, nva = 4
  // and nvb = 5, Oa starts at 0, Ob at 9, Va at 13 and Vb at 29, 54 doubles in all. Zeroing
  // matters since each process fills in only its own share.
  std::vector<double> small(no2a + no2b + as + bs, 0.0);
  double* Oa = small.data();
  double* Ob = Oa + no2a;
  double* Va = Ob + no2b;
  double* Vb = Va + as;
  for (int m = 0; m < noa; ++m) {
    if (!owns_open(m)) continue;
    read_open(q.pp, m, r1.data());
    read_open(q.p, m, r2.data());
    // Entry O[m no + k] is the trace over virtuals of intermediate block (m, k), summed over the
    // spin of the contracted virtual. The diagonal blocks m = k, summed over m, give the virtual
    // matrices instead.
    for (int k = 0; k < noa; ++k)
      Oa[m * noa + k] += trace(r1.data() + k * as, nva) + trace(r2.data() + k * bs, nvb);
    vec_axpy(Va, r1.data() + m * as, as, 1.0);
    vec_axpy(Vb, r2.data() + m * bs, bs, 1.0);
  }
  for (int m = 0; m < nob; ++m) {
    if (!owns_open(m)) continue;
    read_open(q.qq, m, r1.data());
    read_open(q.q, m, r2.data());
    for (int k = 0; k < nob; ++k)
      Ob[m * nob + k] += trace(r1.data() + k * bs, nvb) + trace(r2.data() + k * as, nva);
    vec_axpy(Vb, r1.data() + m * bs, bs, 1.0);
    vec_axpy(Va, r2.data() + m * as, as, 1.0);
  }
  // Summed on the master and then sent to all, since every process uses O, V and x for the chunks
  // it owns.
  message(small.data(), int(small.size()), MSG_DOUBLE, 0, '+');
  message(small.data(), int(small.size()), MSG_DOUBLE, 0, 'b');
  const double x = trace(Oa, noa) + trace(Ob, nob);

  // Same-spin blocks; for alpha the mixed intermediate is qp, for beta pq.
  auto same = [&](bool alpha) {
    const Rec& gr = alpha ? g.aa : g.bb;
    const Rec& tr = alpha ? t.aa : t.bb;
    const Rec& qs = alpha ? q.pp : q.qq;
    const int no = tr.nd, nv = tr.r;
    const i64 s2 = tr.bs();
    const double* O = alpha ? Oa : Ob;
    const double* V = alpha ? Va : Vb;
    for (int m = 0; m < no; ++m) {
      vec_fill(acc.data(), gr.L(), 0.0);
      // These terms need only T_m, so its owner alone adds them; the others contribute zeros to
      // the final sum.
      if (owns_open(m)) {
        read_open(tr, m, r1.data());
        for (int n = 0; n < no; ++n) {
          vec_axpy(acc.data() + n * s2, r1.data() + n * s2, s2, x);
          gemm_open(r1.data() + n * s2, V, X.data(), nv, nv, nv, -2.0, 0.0);
          add_antisymmetric(acc.data() + n * s2, X.data(), nv);
        }
      }
      for (int N = 0; N < no; ++N) {
        if (!owns_open(N)) continue;
        read_open(tr, N, r1.data());
        for (int n = 0; n < no; ++n) {
          // The first term replaces the occupied index m, the second n. The second has the
          // opposite sign because it takes T_N[m], with the pair in reversed order, from the chunk
          // at hand.
          vec_axpy(acc.data() + n * s2, r1.data() + n * s2, s2, -2.0 * O[m * no + N]);
          vec_axpy(acc.data() + n * s2, r1.data() + m * s2, s2, 2.0 * O[n * no + N]);
        }
      }
      // Own-spin particle-hole intermediate chunk m and amplitude chunk m.
      if (owns_open(m)) {
        read_open(qs, m, B1.data());
        read_open(tr, m, B2.data());
      }
      // Both chunks of m are required everywhere: the intermediate meets the owned T_l in the
      // first product, and T_m meets the owned intermediate of l in the second.
      broadcast_open(B1.data(), qs.L(), owner_open(m));
      broadcast_open(B2.data(), tr.L(), owner_open(m));
      for (int l = 0; l < no; ++l) {
        if (!owns_open(l)) continue;
        read_open(tr, l, r1.data());
        read_open(qs, l, r2.data());
        for (int n = 0; n < no; ++n) {
          // T_l[n] equals -T_n[l] for a same-spin amplitude, so this term and the one for block l
          // below are a pair of opposite sign under exchange of m and n even though both carry +2.
          gemm_open(r1.data() + n * s2, B1.data() + l * s2, X.data(), nv, nv, nv, 2.0, 0.0);
          add_antisymmetric(acc.data() + n * s2, X.data(), nv);
        }
        // The owned n = l.
        for (int R = 0; R < no; ++R) {
          gemm_open(B2.data() + R * s2, r2.data() + R * s2, X.data(), nv, nv, nv, 2.0, 0.0);
          add_antisymmetric(acc.data() + l * s2, X.data(), nv);
        }
      }
      if (alpha) {
        // Mixed: Qvovoqp chunk m against the owned beta Q, then the gathered
        // row T_ab(m, .) against the owned n.
        if (owns_open(m)) read_open(q.qp, m, B1.data());
        broadcast_open(B1.data(), q.qp.L(), owner_open(m));
        // T_ab is dealt over beta, so the blocks of one alpha m are scattered over the processes.
        // Each adds its own into a zeroed row, and the sum followed by a broadcast gathers the
        // full row everywhere.
        vec_fill(row.data(), nob * ms, 0.0);
        for (int Qb = 0; Qb < nob; ++Qb) {
          if (!owns_open(Qb)) continue;
          read_open(t.ab, Qb, r1.data());
          for (int n = 0; n < noa; ++n) {
            gemm_open(r1.data() + n * ms, B1.data() + Qb * ps, X.data(), nva, nvb, nva, 2.0, 0.0);
            add_antisymmetric(acc.data() + n * s2, X.data(), nva);
          }
          vec_axpy(row.data() + Qb * ms, r1.data() + m * ms, ms, 1.0);
        }
        message(row.data(), int(nob * ms), MSG_DOUBLE, 0, '+');
        message(row.data(), int(nob * ms), MSG_DOUBLE, 0, 'b');
        for (int n = 0; n < noa; ++n) {
          if (!owns_open(n)) continue;
          read_open(q.qp, n, r2.data());
          for (int Y = 0; Y < nob; ++Y) {
            // The counterpart of the product above with m and n exchanged. Here the sign is
            // written out, because T_ab is read in the same index order in both.
            gemm_open(row.data() + Y * ms, r2.data() + Y * ps, X.data(), nva, nvb, nva, -2.0, 0.0);
            add_antisymmetric(acc.data() + n * s2, X.data(), nva);
          }
        }
      } else {
        // Mixed: Qvovopq chunk m and T_ab chunk m against the owned beta n.
        if (owns_open(m)) {
          read_open(q.pq, m, B1.data());
          read_open(t.ab, m, B2.data());
        }
        broadcast_open(B1.data(), q.pq.L(), owner_open(m));
        broadcast_open(B2.data(), t.ab.L(), owner_open(m));
        for (int n = 0; n < nob; ++n) {
          if (!owns_open(n)) continue;
          read_open(t.ab, n, r1.data());
          read_open(q.pq, n, r2.data());
          for (int Zi = 0; Zi < noa; ++Zi) {
            gemm_open(r1.data() + Zi * ms, B1.data() + Zi * ms, X.data(), nvb, nva, nvb, 2.0, 0.0, -1, 1);
            add_antisymmetric(acc.data() + n * s2, X.data(), nvb);
            gemm_open(B2.data() + Zi * ms, r2.data() + Zi * ms, X.data(), nvb, nva, nvb, -2.0, 0.0, -1, 1);
            add_antisymmetric(acc.data() + n * s2, X.data(), nvb);
          }
        }
      }
      add_to_owner_open(gr, m, acc.data(), work.data());
    }
  };
  same(true);
  same(false);

  // Alpha-beta block, for each beta k.
  for (int k = 0; k < nob; ++k) {
    const Rec& gr = g.ab;
    vec_fill(acc.data(), gr.L(), 0.0);
    // Chunks of k: T_ab (B2), Qvovopq (B1), Qvovoqq (r2 on the owner, then
    // broadcast in row), Tbb, Qvovoq.
    if (owns_open(k)) read_open(t.ab, k, B2.data());
    broadcast_open(B2.data(), t.ab.L(), owner_open(k));
    // The loop runs on the owner of k alone, as all its factors are either T_k or the small
    // matrices known everywhere.
    for (int i = 0; i < noa && owns_open(k); ++i) {
      double* a = acc.data() + i * ms;
      const double* tk = B2.data() + i * ms;
      vec_axpy(a, tk, ms, x);
      gemm_open(tk, Vb, a, nva, nvb, nvb, -2.0, 1.0);
      gemm_open(Va, tk, a, nva, nva, nvb, -2.0, 1.0, -1, 1);
      for (int O = 0; O < noa; ++O) vec_axpy(a, B2.data() + O * ms, ms, -2.0 * Oa[i * noa + O]);
    }
    for (int N = 0; N < nob; ++N) {
      if (!owns_open(N)) continue;
      read_open(t.ab, N, r1.data());
      // Replaces the beta index k. Since the sum is over whole chunks N, all alpha blocks are
      // updated in one step.
      vec_axpy(acc.data(), r1.data(), gr.L(), -2.0 * Ob[k * nob + N]);
    }
    if (owns_open(k)) read_open(q.pq, k, B1.data());
    broadcast_open(B1.data(), q.pq.L(), owner_open(k));
    for (int j = 0; j < noa; ++j) {
      if (!owns_open(j)) continue;
      read_open(t.aa, j, r1.data());
      for (int i = 0; i < noa; ++i)
        gemm_open(r1.data() + i * as, B1.data() + j * ms, acc.data() + i * ms, nva, nva, nvb, 2.0, 1.0);
    }
    // Owned alpha i: Qvovopp(i, S)^T T_ab(S, k), Qvovoqp(i, Y)^T Tbb(k, Y),
    // T_ab(a, k) Qvovop(i, a).
    if (owns_open(k)) read_open(t.bb, k, B1.data());
    broadcast_open(B1.data(), t.bb.L(), owner_open(k));
    for (int i = 0; i < noa; ++i) {
      if (!owns_open(i)) continue;
      double* a = acc.data() + i * ms;
      read_open(q.pp, i, r1.data());
      for (int S = 0; S < noa; ++S)
        gemm_open(r1.data() + S * as, B2.data() + S * ms, a, nva, nva, nvb, 2.0, 1.0, -1, 1);
      read_open(q.qp, i, r1.data());
      for (int Y = 0; Y < nob; ++Y)
        gemm_open(r1.data() + Y * ps, B1.data() + Y * bs, a, nva, nvb, nvb, 2.0, 1.0, -1, 1);
      read_open(q.p, i, r1.data());
      // This intermediate has an alpha pair and beta virtuals, so it acts on the beta side of T
      // from the right. The products with pp and qp before it act on the alpha virtual through a
      // transpose.
      for (int c = 0; c < noa; ++c)
        gemm_open(B2.data() + c * ms, r1.data() + c * bs, a, nva, nvb, nvb, 2.0, 1.0);
    }
    // Owned beta P: T_ab(i, P) Qvovoqq(k, P) and Qvovoq(k, P)^T T_ab(i, P).
    if (owns_open(k)) {
      read_open(q.qq, k, B1.data());
      read_open(q.q, k, r2.data());
    }
    broadcast_open(B1.data(), q.qq.L(), owner_open(k));
    broadcast_open(r2.data(), q.q.L(), owner_open(k));
    for (int Pb = 0; Pb < nob; ++Pb) {
      if (!owns_open(Pb)) continue;
      read_open(t.ab, Pb, r1.data());
      for (int i = 0; i < noa; ++i) {
        double* a = acc.data() + i * ms;
        gemm_open(r1.data() + i * ms, B1.data() + Pb * bs, a, nva, nvb, nvb, 2.0, 1.0);
        gemm_open(r2.data() + Pb * as, r1.data() + i * ms, a, nva, nva, nvb, 2.0, 1.0, -1, 1);
      }
    }
    add_to_owner_open(gr, k, acc.data(), work.data());
  }
}

// The occupied ladder for one dealt spin: its same-spin block and the mixed block dealt over that
// spin. Missing G records are created. All kernels of this pair form keep the other spin as the
// block index and as the row of a mixed block.
void mcscf_doubles_oooo_ladder_pair(const doubles_pair_records& G, const doubles_pair_records& T,
                                    const char* oooo_same, const char* oooo_mixed,
                                    const doubles_pair_sizes& z) {
  const int no = z.no_d, nob = z.no_o;
  const Rec gs{G.same, no, no, z.nv_d, z.nv_d}, gm{G.mixed, no, nob, z.nv_o, z.nv_d};
  const Rec ts{T.same, no, no, z.nv_d, z.nv_d}, tm{T.mixed, no, nob, z.nv_o, z.nv_d};
  const Rec rs{oooo_same, no, no, no, no};
  create(gs);
  create(gm);
  {
    // The enclosing braces end these buffers before the mixed ones of the same names are made, so
    // both sets are not held at once.
    MemDoubles acc(gs.L() + 1), work(gs.L() + 1), tj(ts.L() + 1), rj(rs.L() + 1), S(i64(no) * no + 1);
    for (int i = 0; i < no; ++i) {
      vec_fill(acc.data(), gs.L(), 0.0);
      for (int j = 0; j < no; ++j) {
        if (!owns_open(j)) continue;
        read_open(ts, j, tj.data());
        read_open(rs, j, rj.data());
        // As in the unrestricted ladder, 1/2 undoes the double visit of each pair j, k.
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k) S[k + i64(no) * l] = 0.5 * rj[k * rs.bs() + l + i64(no) * i];
        gemm_open(tj.data(), S.data(), acc.data(), int(ts.bs()), no, no, 1.0, 1.0);
      }
      add_to_owner_open(gs, i, acc.data(), work.data());
    }
  }
  // Mixed: G[x, k] += sum_{l, y} T[y, l] (y x|l k), the value at
  // x + nob k + nob no y of the mixed oooo block l (symmetric in x and y).
  MemDoubles acc(gm.L() + 1), work(gm.L() + 1), tl(tm.L() + 1), rl(i64(nob) * no * nob + 1),
      S(i64(nob) * nob + 1);
  for (int k = 0; k < no; ++k) {
    vec_fill(acc.data(), gm.L(), 0.0);
    for (int l = 0; l < no; ++l) {
      if (!owns_open(l)) continue;
      read_open(tm, l, tl.data());
      dist_block_read(oooo_mixed, l, i64(nob) * no * nob, rl.data(), no);
      // S(y, x) picks column k of block x of the integral chunk. With nob = 3, no = 2, k = 1, x =
      // 2 and y = 0 that is element 0 + 3 + 12 = 15.
      for (int x = 0; x < nob; ++x)
        for (int y = 0; y < nob; ++y) S[y + i64(nob) * x] = rl[y + i64(nob) * k + i64(nob) * no * x];
      gemm_open(tl.data(), S.data(), acc.data(), int(tm.bs()), nob, nob, 1.0, 1.0);
    }
    add_to_owner_open(gm, k, acc.data(), work.data());
  }
}

// The ring terms for the same-spin block of the dealt spin and the mixed block. The other spin
// enters through T_other, which is dealt over that spin, and its own same-spin residual is not
// formed here. Both G records must exist, as add_to_owner_open reads them.
void mcscf_doubles_ring_term_pair(const doubles_pair_records& G, const char* T_other,
                                  const doubles_pair_records& T,
                                  const doubles_pair_ring_integrals& R,
                                  const doubles_pair_sizes& z) {
  const int nd = z.no_d, nq = z.no_o, vd = z.nv_d, vo = z.nv_o;
  const Rec gs{G.same, nd, nd, vd, vd}, gm{G.mixed, nd, nq, vo, vd};
  const Rec ts{T.same, nd, nd, vd, vd}, tm{T.mixed, nd, nq, vo, vd}, to{T_other, nq, nq, vo, vo};
  const Rec voo{R.vvoo_other, nq, nq, vo, vo}, vss{R.vvoo_same, nd, nd, vd, vd},
      vsm{R.vvoo_same_other_virtuals, nd, nd, vo, vo}, vom{R.vvoo_other_same_virtuals, nq, nq, vd, vd},
      w{R.vovo_mixed, nd, nq, vo, vd};
  const i64 big = std::max({gs.L(), gm.L(), to.L(), voo.L(), vss.L(), vsm.L(), vom.L(), w.L()}) + 1;
  const int vm = std::max(vd, vo);
  MemDoubles acc(big), work(big), Bi(big), Bm(big), Bw(big), r1(big), r2(big), r3(big), r4(big),
      X(i64(vm) * vm);
  const i64 ds = gs.bs(), ms = gm.bs(), os = to.bs();

  // Same-spin block, for each dealt-spin i.
  for (int i = 0; i < nd; ++i) {
    // All three chunks of i are broadcast because the mixed records are dealt over this spin too:
    // the owned j is then either the summed index, in the first two products, or the free block
    // index, in the other two.
    if (owns_open(i)) {
      read_open(ts, i, Bi.data());
      read_open(tm, i, Bm.data());
      read_open(w, i, Bw.data());
    }
    broadcast_open(Bi.data(), ts.L(), owner_open(i));
    broadcast_open(Bm.data(), tm.L(), owner_open(i));
    broadcast_open(Bw.data(), w.L(), owner_open(i));
    vec_fill(acc.data(), gs.L(), 0.0);
    for (int j = 0; j < nd; ++j) {
      if (!owns_open(j)) continue;
      read_open(vss, j, r1.data());
      read_open(ts, j, r2.data());
      read_open(w, j, r3.data());
      read_open(tm, j, r4.data());
      for (int l = 0; l < nd; ++l) {
        gemm_open(r1.data() + l * ds, Bi.data() + j * ds, X.data(), vd, vd, vd, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * ds, X.data(), vd);
        gemm_open(r1.data() + i * ds, r2.data() + l * ds, X.data(), vd, vd, vd, -1.0, 0.0);
        add_antisymmetric(acc.data() + l * ds, X.data(), vd);
      }
      // The other spin's m is summed inside the chunks, and the pair of products lands in block j
      // only.
      for (int m = 0; m < nq; ++m) {
        gemm_open(r3.data() + m * ms, Bm.data() + m * ms, X.data(), vd, vo, vd, 1.0, 0.0, -1, 1);
        add_antisymmetric(acc.data() + j * ds, X.data(), vd);
        gemm_open(r4.data() + m * ms, Bw.data() + m * ms, X.data(), vd, vo, vd, 1.0, 0.0, -1, 1);
        add_antisymmetric(acc.data() + j * ds, X.data(), vd);
      }
    }
    add_to_owner_open(gs, i, acc.data(), work.data());
  }

  // Mixed block, for each dealt-spin k.
  for (int k = 0; k < nd; ++k) {
    if (owns_open(k)) {
      read_open(tm, k, Bm.data());
      read_open(ts, k, Bi.data());
      read_open(w, k, Bw.data());
    }
    broadcast_open(Bm.data(), tm.L(), owner_open(k));
    broadcast_open(Bi.data(), ts.L(), owner_open(k));
    broadcast_open(Bw.data(), w.L(), owner_open(k));
    vec_fill(acc.data(), gm.L(), 0.0);
    // First the sums over the other spin's occupied l, using records dealt over that spin together
    // with the broadcast mixed chunks of k. The three products act on the row virtual, on the
    // column virtual, and through the other spin's amplitudes.
    for (int l = 0; l < nq; ++l) {
      if (!owns_open(l)) continue;
      read_open(voo, l, r1.data());
      read_open(vom, l, r2.data());
      read_open(to, l, r3.data());
      for (int m = 0; m < nq; ++m) {
        gemm_open(r1.data() + m * os, Bm.data() + l * ms, acc.data() + m * ms, vo, vo, vd, -1.0, 1.0);
        gemm_open(Bm.data() + l * ms, r2.data() + m * ds, acc.data() + m * ms, vo, vd, vd, -1.0, 1.0);
        gemm_open(r3.data() + m * os, Bw.data() + l * ms, acc.data() + m * ms, vo, vo, vd, 1.0, 1.0);
      }
    }
    for (int l = 0; l < nd; ++l) {
      if (!owns_open(l)) continue;
      read_open(tm, l, r1.data());
      read_open(vss, l, r2.data());
      read_open(vsm, l, r3.data());
      read_open(w, l, r4.data());
      for (int m = 0; m < nq; ++m) {
        double* a = acc.data() + m * ms;
        // The integral pair is stored as (l, k) with the owned l first, hence the transposes in
        // the first two products; the third joins the mixed integral of l to the broadcast
        // same-spin T_k.
        gemm_open(r1.data() + m * ms, r2.data() + k * ds, a, vo, vd, vd, -1.0, 1.0, 1, -1);
        gemm_open(r3.data() + k * os, r1.data() + m * ms, a, vo, vo, vd, -1.0, 1.0, -1, 1);
        gemm_open(r4.data() + m * ms, Bi.data() + l * ds, a, vo, vd, vd, 1.0, 1.0);
      }
    }
    add_to_owner_open(gm, k, acc.data(), work.data());
  }
}

// The AO-basis virtual ladder for one spin pair, dealt over the second occupied index. It adds to
// G, which must exist, and then copies the finished blocks transposed into the mirror record.
void mcscf_doubles_vvvv_ao_ladder_spin(const doubles_ladder_spin_args& a) {
  const int n = a.n, P = run_state.nproc, me = run_state.rank;
  const Rec g{a.G, a.no2, a.no1, a.nv1, a.nv2}, t{a.T, a.no2, a.no1, a.nv1, a.nv2};
  const i64 n2 = i64(n) * n, bs = g.bs();
  MemDoubles C1(i64(n) * a.nv1 + 1), C2(i64(n) * a.nv2 + 1), A(n2), At(n2),
      half(i64(n) * std::max(a.nv1, a.nv2) + 1), chunk(g.L() + 1), B(bs + 1);
  broadcast_columns_open(a.coef1, C1.data(), n, a.nc + a.no1, a.nv1);
  broadcast_columns_open(a.coef2, C2.data(), n, a.nc + a.no2, a.nv2);
  rec_alloc(a.pairs, 8 * dist_slots(a.no2) * a.no1 * n2);
  auto offset = [&](int j, int i) { return 8 * ((j / P) * i64(a.no1) + i) * n2; };
  // With same set only i < j is treated: four orbitals give 0 + 1 + 2 + 3 = 6 pairs. Otherwise
  // every i counts.
  auto first_i = [&](int j) { return a.same ? std::min(j, a.no1) : a.no1; };
  for (int j = 0; j < a.no2; ++j) {
    if (!owns_open(j)) continue;
    read_open(t, j, chunk.data());
    for (int i = 0; i < first_i(j); ++i) {
      gemm_open(C1.data(), chunk.data() + i * bs, half.data(), n, a.nv1, a.nv2, 1.0, 0.0);
      gemm_open(half.data(), C2.data(), A.data(), n, a.nv2, n, 1.0, 0.0, 1, -1);
      rec_write(a.pairs, offset(j, i), A.data(), 8 * n2);
    }
  }
  std::vector<HubPair> pairs;
  // No mirror owner is named here; the transposes are made further down from the finished G
  // blocks, which are smaller than the AO matrices.
  for (int j = 0; j < a.no2; ++j)
    for (int i = 0; i < first_i(j); ++i) pairs.push_back({a.pairs, owner_open(j), offset(j, i), -1, 0});
  const int npairs = int(pairs.size());
  int fit = 0;
  int2e_stored_pair_contract(nullptr, nullptr, a.eri, &fit, 0);
  // Without pairs the batch size is 0 and the contraction is skipped; clamp could not be used
  // then, as its upper bound would fall below its lower one.
  const int noo = npairs == 0 ? 0 : std::clamp(fit, 1, npairs);
  if (run_state.master) {
    std::printf("noo=%d\n", noo);
    std::fflush(stdout);
    rec_alloc(a.Dnn, 8 * noo * n2);
    rec_alloc(a.Fnn, 8 * noo * n2);
  }
  if (npairs > 0) hub_contract(pairs, a.eri, a.Dnn, a.Fnn, noo, n, A.data(), At.data());
  if (run_state.master) {
    rec_free(a.Fnn);
    rec_free(a.Dnn);
  }
  for (int j = 0; j < a.no2; ++j) {
    if (!owns_open(j)) continue;
    // The whole chunk is read and written back, so blocks outside the treated range keep their
    // values.
    read_open(g, j, chunk.data());
    for (int i = 0; i < first_i(j); ++i) {
      rec_read(a.pairs, offset(j, i), A.data(), 8 * n2);
      gemm_open(A.data(), C2.data(), half.data(), n, n, a.nv2, 1.0, 0.0);
      gemm_open(C1.data(), half.data(), chunk.data() + i * bs, a.nv1, n, a.nv2, 1.0, 1.0, -1, 1);
    }
    write(g, j, chunk.data());
  }
  rec_free(a.pairs);

  // Mirror blocks: (j, i) of the mirror record := G[i, j]^T.
  const Rec mr{a.mirror, a.no1, a.no2, a.nv2, a.nv1};
  // Must follow the loop that completes G, since blocks are copied, not added. When same is set
  // the blocks read have i < j and those written have the larger index as block, so the two sets
  // do not meet even within one record.
  for (int j = 0; j < a.no2; ++j)
    for (int i = 0; i < first_i(j); ++i) {
      const int from = owner_open(j), to = owner_open(i);
      if (me == from) {
        dist_block_read(a.G, j, g.L(), chunk.data(), g.nd);
        for (int y = 0; y < a.nv2; ++y)
          for (int x = 0; x < a.nv1; ++x) B[y + i64(a.nv2) * x] = chunk[i * bs + x + i64(a.nv1) * y];
        // All processes walk the pairs in the same order, so this send meets the receive below. If
        // one process owns both ends, B already holds the block and no message is needed.
        if (to != from) message(B.data(), int(bs), MSG_DOUBLE, to, 's');
      } else if (me == to) {
        message(B.data(), int(bs), MSG_DOUBLE, from, 'r');
      }
      if (me != to) continue;
      rec_write(a.mirror, 8 * ((i / P) * mr.L() + j * mr.bs()), B.data(), 8 * bs);
    }
}

namespace {

// Writes U_x^T M_k U_y for the nb matrices M_k (N x N, stride N^2) as one
// slot of nb blocks nx x ny at out.
void sandwich_all(const double* M, int nb, const double* Ux, int nx, const double* Uy, int ny,
                  int N, double* out, double* half) {
  // Each result block starts nx ny doubles after the last, the layout of a record chunk, so out
  // can be written as a slot in one go.
  for (int k = 0; k < nb; ++k)
    sandwich_open(M + k * i64(N) * N, Ux, nx, Uy, ny, N, out + k * i64(nx) * ny, half);
}

// The N x N matrices P_k = (i k|nu lambda) of one first-index slot for the
// no orbitals of Uo, unpacked.
void packed_blocks(const double* slot, const double* Uo, int no, int N, double* P, double* full) {
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  // The packed results first occupy the front of P, no triangles of np doubles; P must still have
  // room for the no full matrices that replace them.
  gemm_open(slot, Uo, P, int(np), N, no, 1.0, 0.0);
  // Goes from the last k down so that no triangle is overwritten before its turn. For N = 3 and no
  // = 2 the triangles lie at 0-5 and 6-11 and the matrices at 0-8 and 9-17: expanding k = 0 first
  // would destroy elements 6-8 of the second triangle. The detour through full is needed because a
  // matrix can overlap its own triangle.
  for (int k = no - 1; k >= 0; --k) {
    unpack_open(P + k * np, full, N);
    vec_copy(P + k * n2, full, n2);
  }
}

} // namespace

// The closed-shell counterpart of the unrestricted transformation: plain integrals without
// exchange subtracted, dealt over the occupied index. vovo holds (i b|a k), vvoo (i k|a b) and
// oooo (i y|x k).
void corr_transform_vovo_oooo(const closed_block_records& R, const char* first, const char* coef,
                              int n, int nc, int no, int nv) {
  const Rec vovo{R.vovo, no, no, nv, nv}, vvoo{R.vvoo, no, no, nv, nv},
      oooo{R.oooo, no, no, no, no}, vo{R.vo, no, no, nv, no};
  for (const Rec* r : {&vovo, &vvoo, &oooo}) rec_alloc(r->name, 8 * dist_slots(no) * r->L());
  // The vo block is optional; a null name in R skips both its allocation and its transformation.
  if (R.vo) rec_alloc(vo.name, 8 * dist_slots(no) * vo.L());
  if (no <= 0) return;
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n, m = std::max(no, nv);
  MemDoubles U(i64(n) * (no + nv) + 1), slot(n * np), X(no * n2), P(no * n2), full(n2),
      Y(i64(n) * no), half(i64(n) * m + 1), out(no * m * m + 1);
  broadcast_columns_open(coef, U.data(), n, nc, no + nv);
  const double* Uo = U.data();
  const double* Uv = U.data() + i64(n) * no;
  for (int s = 0; s < dist_slots(no); ++s) {
    rec_read(first, 8 * s * n * np, slot.data(), 8 * n * np);
    // X and P are both kept for the slot, from the same integrals with a different index
    // contracted, so the blocks below can be written in any order.
    half_blocks(slot.data(), Uo, no, n, X.data(), full.data(), Y.data());
    packed_blocks(slot.data(), Uo, no, n, P.data(), full.data());
    auto put = [&](const Rec& r, const double* M, const double* Ux, int nx, const double* Uy, int ny) {
      sandwich_all(M, no, Ux, nx, Uy, ny, n, out.data(), half.data());
      rec_write(r.name, 8 * s * r.L(), out.data(), 8 * r.L());
    };
    put(vovo, X.data(), Uv, nv, Uv, nv);
    put(vvoo, P.data(), Uv, nv, Uv, nv);
    put(oooo, X.data(), Uo, no, Uo, no);
    if (R.vo) put(vo, X.data(), Uv, nv, Uo, no);
  }
}

// Transforms for orbitals split into three consecutive column ranges of na, nb and nw after the nc
// skipped ones. The first-index record is dealt over the nb range, and so are all the two-electron
// blocks written here.
void corr_open_transform_three_space(const three_space_records& R, const char* first,
                                     const char* h, const char* coef, int n, int nc, int na,
                                     int nb, int nw) {
  const Rec aa{R.aa_b, nb, nb, na, na}, ww{R.ww_b, nb, nb, nw, nw}, ab{R.ab_b, nb, nb, na, nb},
      wb{R.wb_b, nb, nb, nw, nb}, wa{R.wa_b, nb, nb, nw, na}, wa_a{R.wa_a, nb, na, nw, na},
      ww_a{R.ww_a, nb, na, nw, nw}, wa_p{R.wa_p, nb, nb, nw, na};
  const Rec* all[] = {&aa, &ww, &ab, &wb, &wa, &wa_a, &ww_a, &wa_p};
  for (const Rec* r : all) rec_alloc(r->name, 8 * dist_slots(nb) * r->L());
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n, m = std::max({na, nb, nw, 1});
  const int nab = std::max({na, nb, 1});
  MemDoubles U(i64(n) * (na + nb + nw) + 1), slot(n * np), X(nab * n2), P(nab * n2), full(n2),
      Y(i64(n) * nab), half(i64(n) * m), out(nab * m * m);
  broadcast_columns_open(coef, U.data(), n, nc, na + nb + nw);
  const double* Ua = U.data();
  const double* Ub = Ua + i64(n) * na;
  const double* Uw = Ub + i64(n) * nb;
  // The one-electron blocks on the master.
  if (run_state.master) {
    MemDoubles tri(np);
    rec_read(h, 0, tri.data(), 8 * np);
    unpack_open(tri.data(), full.data(), n);
    const struct { const char* name; const double* Ux; int nx; const double* Uy; int ny; } one[] = {
        {R.h_ab, Ua, na, Ub, nb}, {R.h_wb, Uw, nw, Ub, nb}, {R.h_wa, Uw, nw, Ua, na}};
    for (const auto& o : one) {
      sandwich_open(full.data(), o.Ux, o.nx, o.Uy, o.ny, n, out.data(), half.data());
      rec_write(o.name, 0, out.data(), 8 * i64(o.nx) * o.ny);
    }
  }
  for (int s = 0; s < dist_slots(nb); ++s) {
    rec_read(first, 8 * s * n * np, slot.data(), 8 * n * np);
    // Takes the block count from the record, nb or na, so X must hold the half-transformed
    // matrices over the matching orbitals when this is called.
    auto put = [&](const Rec& r, const double* Ux, int nx, const double* Uy, int ny) {
      sandwich_all(X.data(), r.nb, Ux, nx, Uy, ny, n, out.data(), half.data());
      rec_write(r.name, 8 * s * r.L(), out.data(), 8 * r.L());
    };
    // X is filled three times per slot from the unchanged slot: over Ub here, as the packed form
    // over Ub, and over Ua. Each group of put calls belongs to the fill just before it and must
    // stay there.
    half_blocks(slot.data(), Ub, nb, n, X.data(), full.data(), Y.data());
    put(aa, Ua, na, Ua, na);
    put(ww, Uw, nw, Uw, nw);
    put(ab, Ua, na, Ub, nb);
    put(wb, Uw, nw, Ub, nb);
    put(wa, Uw, nw, Ua, na);
    packed_blocks(slot.data(), Ub, nb, n, X.data(), full.data());
    put(wa_p, Uw, nw, Ua, na);
    half_blocks(slot.data(), Ua, na, n, X.data(), full.data(), Y.data());
    put(wa_a, Uw, nw, Ua, na);
    put(ww_a, Uw, nw, Uw, nw);
  }
}

// The in-memory form: integrals and results are plain arrays, no records or messages are involved,
// and the caller provides output arrays of the full size. Same-spin blocks are stored without the
// exchange subtraction.
void corr_open_transform_in_core(const open_in_core_blocks& out, const double* eri,
                                 const double* Ca, const double* Cb, int n, int nc, int noa,
                                 int nob) {
  // All orbitals above the occupied ones count as virtual, so Ca and Cb must hold all n columns.
  const int nva = n - nc - noa, nvb = n - nc - nob, nomax = std::max({noa, nob, 1});
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n, m = std::max({nomax, nva, nvb, 1});
  MemDoubles slot(n * np), X(nomax * n2), P(nomax * n2), full(n2), Y(i64(n) * nomax),
      half(i64(n) * m), x(n);
  const double* Uoa = Ca + i64(n) * nc;
  const double* Uva = Uoa + i64(n) * noa;
  const double* Uob = Cb + i64(n) * nc;
  const double* Uvb = Uob + i64(n) * nob;
  // (i mu|nu lambda) for orbital column u of C.
  auto first_index = [&](const double* u) {
    // Produces one slot of a first-index record in memory, in the layout that half_blocks and
    // packed_blocks expect.
    vec_copy(x.data(), u, n);
    mat_pair_products(slot.data(), x.data(), eri, n, 1);
  };
  // Same-spin blocks of the pairs i >= k at i (i + 1) / 2 + k.
  auto same = [&](const double* Uo, int no, const double* Uv, int nv, double* oooo, double* vovo,
                  double* vvoo) {
    const i64 o2 = i64(no) * no, v2 = i64(nv) * nv;
    for (int i = 0; i < no; ++i) {
      first_index(Uo + i64(n) * i);
      // Only partners k <= i are formed, i + 1 of them, so that pair blocks follow one another
      // without gaps; pair (2, 1) is block 2 * 3 / 2 + 1 = 4.
      half_blocks(slot.data(), Uo, i + 1, n, X.data(), full.data(), Y.data());
      packed_blocks(slot.data(), Uo, i + 1, n, P.data(), full.data());
      const i64 p0 = i64(i) * (i + 1) / 2;
      sandwich_all(X.data(), i + 1, Uo, no, Uo, no, n, oooo + p0 * o2, half.data());
      sandwich_all(X.data(), i + 1, Uv, nv, Uv, nv, n, vovo + p0 * v2, half.data());
      sandwich_all(P.data(), i + 1, Uv, nv, Uv, nv, n, vvoo + p0 * v2, half.data());
    }
  };
  same(Uoa, noa, Uva, nva, out.oooo_aa, out.vovo_aa, out.vvoo_aa);
  same(Uob, nob, Uvb, nvb, out.oooo_bb, out.vovo_bb, out.vvoo_bb);
  // Alpha-beta blocks of beta i' and alpha k at i' noa + k.
  for (int i = 0; i < nob; ++i) {
    first_index(Uob + i64(n) * i);
    // Mixed pairs have no such symmetry, so all noa partners are kept for each beta orbital.
    half_blocks(slot.data(), Uoa, noa, n, X.data(), full.data(), Y.data());
    sandwich_all(X.data(), noa, Uoa, noa, Uob, nob, n, out.oooo_ab + i64(i) * noa * noa * nob,
                 half.data());
    sandwich_all(X.data(), noa, Uva, nva, Uvb, nvb, n, out.vovo_ab + i64(i) * noa * nva * nvb,
                 half.data());
  }
}

// Forms and prints the blocks (i b|a k) for k <= i from first-index integrals held in memory, with
// the first l columns of U occupied and the rest virtual. The blocks stay in out at the same pair
// positions as above, i (i + 1) / 2 + k.
void corr_print_pair_blocks(double* out, const double* first, const double* U, int n, int l) {
  const int nv = n - l;
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n, v2 = i64(nv) * nv;
  // Without occupied or virtual orbitals there are no blocks; out is left untouched and nothing is
  // printed.
  if (l <= 0 || nv <= 0) return;
  MemDoubles X(l * n2), full(n2), Y(i64(n) * l), half(i64(n) * nv);
  const double* Uv = U + i64(n) * l;
  for (int i = 0; i < l; ++i) {
    half_blocks(first + i * n * np, U, i + 1, n, X.data(), full.data(), Y.data());
    for (int k = 0; k <= i; ++k) {
      double* o = out + (i64(i) * (i + 1) / 2 + k) * v2;
      sandwich_open(X.data() + k * n2, Uv, nv, Uv, nv, n, o, half.data());
      // The heading comes from the master alone, with the smaller index first, while the matrix
      // printer below is called on every process.
      if (run_state.master) {
        std::printf("i,j=%2d,%2d:\n", k, i);
        std::fflush(stdout);
      }
      out_print_matrix(o, nv, nv, 0);
    }
  }
}

} // namespace talvero
