#include "models/nddo_fit/threecentre_terms.hpp"

#include "dft/grids/polar_rules.hpp"
#include "models/nddo_fit/radial_fit.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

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

// The tabulated lines of every other process to the master (line u of
// process u mod nproc: nt values per element, packed in the order block,
// element, line), then the complete tables to all.
void gather_lines(std::vector<Vec>& table, const int* count, i64 np, int nt, int lines) {
  const int nproc = run_state.nproc, rank = run_state.rank;
  Vec pack;
  for (int p = 1; p < nproc; ++p) {
    if (rank != p && !run_state.master) continue;
    const int own = lines / nproc + (p < lines % nproc ? 1 : 0);
    std::size_t n = 0;
    for (int b = 0; b < 4; ++b) n += static_cast<std::size_t>(count[b]) * own * nt;
    if (n == 0) continue;
    pack.resize(n);
    auto walk = [&](auto&& move) {
      std::size_t at = 0;
      for (int b = 0; b < 4; ++b)
        for (int e = 0; e < count[b]; ++e)
          for (int u = p; u < lines; u += nproc, at += static_cast<std::size_t>(nt))
            move(table[b].data() + static_cast<std::size_t>(e * np + i64{u} * nt), pack.data() + at);
    };
    if (rank == p) {
      walk([&](double* from, double* to) { std::copy(from, from + nt, to); });
      message_long(pack.data(), static_cast<i64>(n), MSG_DOUBLE, 0, 's');
    } else {
      message_long(pack.data(), static_cast<i64>(n), MSG_DOUBLE, p, 'r');
      walk([&](double* to, double* from) { std::copy(from, from + nt, to); });
    }
  }
  for (int b = 0; b < 4; ++b)
    if (count[b] > 0) message_long(table[b].data(), count[b] * np, MSG_DOUBLE, 0, 'b');
}

void print_errors(int e, double em, double ew) {
  std::printf(" i=%2d: em=%10.8lf ew=%10.8lf\n", e, em, ew);
  std::fflush(stdout);
}

// Fit of one element's values y over the grid into rec, with its largest
// absolute deviation and the square root of its weighted squared
// deviations.
void fit_element(nddo_triple_term_rec& rec, const double* y, std::span<const double> weights,
                 std::span<const double> t, std::span<const double> s, std::span<const double> R,
                 const nddo_threecentre_fit_settings& set, double* em, double* ew) {
  const int nt = set.nt, ns = set.ns, nR = set.nR;
  const i64 np = i64{nt} * ns * nR;
  nddo_radial_fit_data data;
  data.values = std::span<const double>(y, static_cast<std::size_t>(np));
  data.weights = weights;
  data.t = t;
  data.s = s;
  data.R = R;
  data.nt = nt;
  data.ns = ns;
  data.nR = nR;
  data.a1 = set.a1;
  data.tol = set.tol;
  data.target = set.target;
  data.max_t = set.max_t;
  data.max_s = set.max_s;
  data.max_r = set.max_r;
  data.scan = 0;
  nddo_radial_fit(&rec, data);
  double m = 0.0, w = 0.0;
  for (i64 g = 0; g < np; ++g) {
    double f = 0.0;
    nddo_fitted_function_3d_value(&f, &rec, t[g % nt], s[(g / nt) % ns], R[g / (i64{nt} * ns)]);
    const double dev = f - y[g];
    m = std::max(m, std::fabs(dev));
    w += weights[g] * dev * dev;
  }
  *em = m;
  *ew = std::sqrt(w);
}

// Tabulated values of one triple: element counts of the four blocks and
// their tables (element e of block b at e*np + g).
struct Tabulated {
  int count[4] = {};
  std::vector<Vec> table = std::vector<Vec>(4);
};

// A fit job: triple k of the batch, block b, element e.
struct Job {
  int k, b, e;
};

// Prints "(%d,%d|%d)" before error lines of another triple than the last
// one printed.
struct TripleHeader {
  int last = -1;
  void show(int k, const nddo_threecentre_triple& x) {
    if (k == last) return;
    std::printf("(%d,%d|%d)\n", x.A->Z, x.B->Z, x.K->Z);
    last = k;
  }
};

// The fits done on other processes to the master (records, and the errors,
// which the master prints), then every error to all.
void collect_fits(const std::vector<nddo_threecentre_triple>& triples, int first,
                  const std::vector<Job>& jobs, const std::vector<int>& done, Vec& err,
                  TripleHeader& header) {
  const int nproc = run_state.nproc, rank = run_state.rank;
  for (int p = 1; p < nproc; ++p) {
    if (rank != p && !run_state.master) continue;
    const int peer = rank == p ? 0 : p;
    const int op = rank == p ? 's' : 'r';
    int n = static_cast<int>(done.size());
    message(&n, 1, MSG_INT, peer, op);
    std::vector<int> index(done);
    index.resize(static_cast<std::size_t>(n));
    if (n > 0) message(index.data(), n, MSG_INT, peer, op);
    for (int j : index) {
      const Job& x = jobs[static_cast<std::size_t>(j)];
      const nddo_threecentre_triple& tr = triples[static_cast<std::size_t>(first + x.k)];
      nddo_triple_term_rec& rec = (tr.triple->*(kTripleBlocks[x.b].terms))[x.e];
      message(&rec, static_cast<int>(sizeof rec), MSG_CHAR, peer, op);
      message(&err[2 * static_cast<std::size_t>(j)], 2, MSG_DOUBLE, peer, op);
      if (run_state.master) {
        header.show(first + x.k, tr);
        print_errors(x.e, err[2 * j], err[2 * j + 1]);
      }
    }
  }
  message(err.data(), static_cast<int>(err.size()), MSG_DOUBLE, 0, 'b');
}

// Element counts of the four blocks of a pair (0 where a set is missing).
void block_counts(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B, int* count) {
  for (int b = 0; b < 4; ++b) {
    count[b] = 0;
    const int la = set_l(A, kTripleBlocks[b].setA), lb = set_l(B, kTripleBlocks[b].setB);
    if (la < 0 || lb < 0) continue;
    const int size = (la + 1) * (la + 1) * (lb + 1) * (lb + 1);
    Vec zero(static_cast<std::size_t>(size), 0.0), reduced(static_cast<std::size_t>(size));
    count[b] = nddo_block_matrix_reduce(reduced.data(), zero.data(), nullptr, la, lb, 1.0);
    if (count[b] > kTripleRecords)
      threecentre_stop("three-centre block with more independent elements than its record holds");
  }
}

// Tables of the batch held at once (per process), in bytes; at least one
// triple is always taken.
constexpr double kBatchBytes = 256.0 * 1024 * 1024;

} // namespace

std::vector<nddo_threecentre_errors>
nddo_fit_threecentre_set(const std::vector<nddo_threecentre_triple>& triples, int print,
                         double target, const nddo_threecentre_grid& grid) {
  const int nt = grid.nt, ns = grid.ns, nR = grid.nR;
  nddo_threecentre_fit_settings fit;
  fit.nt = nt;
  fit.ns = ns;
  fit.nR = nR;
  fit.target = target;
  if (nt < 2 || nt % 2 != 0 || ns < 1 || nR < 1)
    threecentre_stop("three-centre grid needs an even polar count and radial points");
  const i64 np = i64{nt} * ns * nR;
  const int nproc = run_state.nproc, rank = run_state.rank;
  Vec conf(static_cast<std::size_t>(9 * np)), weights(static_cast<std::size_t>(np));
  Vec t(nt), wt(nt), s(ns), ws(ns), R(nR), wR(nR);
  grid_triple_spheroidal(conf.data(), weights.data(), t.data(), wt.data(), s.data(), ws.data(),
                         grid.scale, R.data(), wR.data(), 3, nt, ns, nR);
  std::vector<nddo_threecentre_errors> result(triples.size());
  const int ntriples = static_cast<int>(triples.size());
  TripleHeader header;
  // Batches of triples: all of a batch are tabulated, then their elements
  // fitted from one pool, so that no process waits at the end of a
  // triple's few fits. On one process every triple is its own batch.
  for (int first = 0; first < ntriples;) {
    std::vector<Tabulated> tabs;
    double bytes = 0.0;
    for (int k = first; k < ntriples; ++k) {
      Tabulated x;
      block_counts(*triples[k].A, *triples[k].B, x.count);
      double add = 0.0;
      for (int b = 0; b < 4; ++b) add += 8.0 * x.count[b] * static_cast<double>(np);
      if (!tabs.empty() && (nproc == 1 || bytes + add > kBatchBytes)) break;
      bytes += add;
      tabs.push_back(std::move(x));
    }
    const int nbatch = static_cast<int>(tabs.size());

    // Tabulation: the nt geometries of (R, s) line u on process u mod
    // nproc. The master walks every line for the progress print.
    const int lines = ns * nR;
    Vec block(256), reduced(256);
    for (int k = 0; k < nbatch; ++k) {
      const nddo_threecentre_triple& tr = triples[static_cast<std::size_t>(first + k)];
      const nddo_atom_type_rec &A = *tr.A, &B = *tr.B, &K = *tr.K;
      const int* count = tabs[k].count;
      std::vector<Vec>& table = tabs[k].table;
      for (int b = 0; b < 4; ++b) table[b].assign(static_cast<std::size_t>(count[b] * np), 0.0);
      if (run_state.master) {
        std::printf("%s(%d,%d|%d)\n", tr.title.c_str(), A.Z, B.Z, K.Z);
        header.last = first + k;
      }
      for (int u = 0; u < lines; ++u) {
        if (run_state.master) {
          if (print > 1) std::printf("r=%11.8lf s=%11.8lf\n", R[u / ns], s[u % ns]);
          else if (print == 1) {
            std::printf(".");
            std::fflush(stdout);
          }
        }
        if (u % nproc == rank) {
          for (i64 g = i64{u} * nt; g < i64{u + 1} * nt; ++g) {
            const double* c = conf.data() + 9 * g;
            const double rho = c[6];
            for (int b = 0; b < 4; ++b) {
              if (count[b] == 0) continue;
              const int la = set_l(A, kTripleBlocks[b].setA), lb = set_l(B, kTripleBlocks[b].setB);
              nddo_threecentre_potential_block(block.data(), c, c + 3, c + 6, &A, &B, 1.0, &K,
                                               kTripleBlocks[b].setA, kTripleBlocks[b].setB, 0);
              nddo_block_matrix_reduce(reduced.data(), block.data(), nullptr, la, lb, rho);
              for (int e = 0; e < count[b]; ++e)
                table[b][static_cast<std::size_t>(e * np + g)] = reduced[e];
              if (print > 1 && run_state.master) {
                std::printf(" %13.10lf ", t[g % nt]);
                for (int e = 0; e < count[b]; ++e) std::printf(" %13.10lf", reduced[e]);
              }
            }
            if (print > 1 && run_state.master) std::printf("\n");
          }
        }
        if (print == 1 && run_state.master && u % ns == ns - 1) std::printf("\n");
      }
      if (nproc > 1) gather_lines(table, count, np, nt, lines);
    }

    // Fits, one element at a time: job j (the elements of the batch's
    // triples and blocks in order) starts on process j mod nproc; an idle
    // process takes over jobs of a busy one.
    std::vector<Job> jobs;
    for (int k = 0; k < nbatch; ++k)
      for (int b = 0; b < 4; ++b)
        for (int e = 0; e < tabs[k].count[b]; ++e) jobs.push_back({k, b, e});
    const int njobs = static_cast<int>(jobs.size());
    std::vector<int> own;
    for (int j = rank; j < njobs; j += nproc) own.push_back(j);
    if (!msg_tasks_open(own.data(), static_cast<int>(own.size()), njobs))
      threecentre_stop("three-centre fit jobs could not be dealt");
    Vec err(2 * static_cast<std::size_t>(njobs), 0.0); // em, ew per job
    std::vector<int> done;
    for (int j = msg_tasks_next(); j >= 0; j = msg_tasks_next()) {
      const Job& x = jobs[static_cast<std::size_t>(j)];
      const nddo_threecentre_triple& tr = triples[static_cast<std::size_t>(first + x.k)];
      if (run_state.master) header.show(first + x.k, tr);
      nddo_triple_term_rec& rec = (tr.triple->*(kTripleBlocks[x.b].terms))[x.e];
      const double* y = tabs[x.k].table[x.b].data() + static_cast<std::size_t>(x.e) * np;
      char place[96];
      std::snprintf(place, sizeof place, "three-centre terms (%d,%d|%d), block %d, element %d",
                    tr.A->Z, tr.B->Z, tr.K->Z, x.b + 1, x.e + 1);
      // After a fault the process takes its remaining jobs without work.
      if (!run_own_work(place, [&] {
            fit_element(rec, y, weights, t, s, R, fit, &err[2 * j], &err[2 * j + 1]);
          }))
        continue;
      if (run_state.master) print_errors(x.e, err[2 * j], err[2 * j + 1]);
      done.push_back(j);
    }
    run_own_work_meet();
    if (nproc > 1) collect_fits(triples, first, jobs, done, err, header);
    for (int j = 0; j < njobs; ++j) {
      nddo_threecentre_errors& r = result[static_cast<std::size_t>(first + jobs[j].k)];
      r.em.push_back(err[2 * j]);
      r.ew.push_back(err[2 * j + 1]);
    }
    for (int k = 0; k < nbatch; ++k)
      for (int b = 0; b < 4; ++b)
        triples[static_cast<std::size_t>(first + k)].triple->*(kTripleBlocks[b].count) =
            tabs[k].count[b];
    first += nbatch;
  }
  return result;
}

nddo_threecentre_errors nddo_fit_threecentre(const nddo_atom_type_rec& A,
                                             const nddo_atom_type_rec& B,
                                             const nddo_atom_type_rec& K, nddo_triple_rec& triple,
                                             int print, double target,
                                             const nddo_threecentre_grid& grid) {
  return nddo_fit_threecentre_set({{&A, &B, &K, &triple, ""}}, print, target, grid)[0];
}

int nddo_threecentre_fit_terms_alt(std::span<nddo_triple_term_rec> records,
                                   std::span<const double> values, std::span<const double> weights,
                                   std::span<const double> t, std::span<const double> s,
                                   std::span<const double> R,
                                   const nddo_threecentre_fit_settings& set, int count) {
  const std::size_t np = static_cast<std::size_t>(std::max(set.nt, 0)) * std::max(set.ns, 0) *
                         std::max(set.nR, 0);
  if (count < 0 || records.size() < static_cast<std::size_t>(count) ||
      values.size() < np * static_cast<std::size_t>(count) || weights.size() < np ||
      t.size() < static_cast<std::size_t>(set.nt) || s.size() < static_cast<std::size_t>(set.ns) ||
      R.size() < static_cast<std::size_t>(set.nR))
    threecentre_stop("three-centre fit arrays smaller than the grid and its elements");
  for (int e = 0; e < count; ++e) {
    double em, ew;
    fit_element(records[static_cast<std::size_t>(e)], values.data() + np * e, weights, t, s, R,
                set, &em, &ew);
    if (run_state.master) print_errors(e, em, ew);
  }
  return count;
}

} // namespace talvero
