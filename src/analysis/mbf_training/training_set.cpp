/*
 * Reads a training set on the master and spreads it to the processes: the file list, then the
 * element counts and molecule shapes, then the matrices. The order is binding, because the shapes
 * size the matrix block and the counts must be in place before a molecule's class totals are
 * summed. Input errors go through trainset_fail, which ends the job. The later functions hand out
 * views into the record, deal molecules to processes and add per-molecule results in a fixed
 * order.
 */
#include "analysis/mbf_training/training_set.hpp"
#include "analysis/analysis_jobs.hpp"

#include "numeric/kernels/index_search.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace talvero {

namespace {

// Master: the message, then the stop of the whole job.
[[noreturn]] void trainset_fail(const std::string& line) {
  // The attribute above is a promise to the compiler that holds only as long as run_abort does not
  // return.
  std::printf("%s", line.c_str());
  run_abort();
}

// Whitespace-separated words of the `file` group, with one word of
// look-ahead. A word of slot bytes or more is refused.
struct trainset_words {
  std::FILE* in;
  int slot;
  std::string ahead;
  bool has_ahead = false;

  // False at the end of the file.
  bool next(std::string* w) {
    if (has_ahead) {
      *w = ahead;
      has_ahead = false;
      return true;
    }
    int c;
    while ((c = std::getc(in)) != EOF && std::isspace(c)) {}
    if (c == EOF) return false;
    w->clear();
    while (c != EOF && !std::isspace(c)) {
      w->push_back(static_cast<char>(c));
      // Checked after each byte, so the longest accepted word has slot - 1 bytes: a slot of 4
      // takes 'abc' and refuses 'abcd'.
      if (static_cast<int>(w->size()) >= slot)
        trainset_fail("\n file list: the word '" + w->substr(0, 32) + "...' is " +
                      std::to_string(slot) + " characters or longer\n");
      c = std::getc(in);
    }
    return true;
  }
  // Holds a single word; a second push before next would overwrite the first.
  void push(const std::string& w) {
    ahead = w;
    has_ahead = true;
  }
};

bool trainset_is_end(const std::string& w) {
  if (w.size() != 4 || w[0] != '$') return false;
  std::string l = w;
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "$end";
}

// A whole word read as a number.
bool trainset_number(const std::string& w, double* x) {
  if (w.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  // strtod stops at the first byte it cannot use, so '0.5x' is refused, and so is a word with no
  // number at its start.
  if (*end != '\0') return false;
  *x = v;
  return true;
}

// After a '*' (alone or leading the word): the weight.
double trainset_weight(trainset_words& words, const std::string& star_word) {
  // Accepts both '*2' and '* 2': an empty remainder means that the weight is the next word.
  std::string num = star_word.substr(1);
  if (num.empty() && !words.next(&num))
    trainset_fail("\n file list: no weight after '*' before the end of the input\n");
  double x = 0.0;
  if (!trainset_number(num, &x)) trainset_fail("\n file list: '" + num + "' is not a weight\n");
  return x;
}

// The path of training file i.
std::string trainset_path(const mbf_training_files& files, int i) {
  const std::string& name = files.names[static_cast<std::size_t>(i)];
  if (files.prefix.empty()) return name;
  char path[2 * mbf_training_slot];
  run_expand_path(path, sizeof path, files.prefix.c_str(), name.c_str());
  return path;
}

std::FILE* trainset_open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) trainset_fail("? " + path + "\n");
  return f;
}

// Row pointers of the five element tables.
void trainset_layout_tables(mbf_training_set_rec* t, int n_l, int n_el) {
  // One vector holds five tables in the order n, nc, no, nv, rest, and the rows are pointers into
  // it, so table must not be resized afterwards. With n_l = 10 and 100 elements, nc of Z = 6 (k =
  // 1) starts at (100 + 6) * 10 = 1060.
  t->n_l = n_l;
  t->n_elements = n_el;
  t->table.assign(static_cast<std::size_t>(5) * n_l * n_el, 0);
  std::vector<int*>* rows[5] = {&t->n, &t->nc, &t->no, &t->nv, &t->rest};
  for (int k = 0; k < 5; ++k) {
    rows[k]->resize(static_cast<std::size_t>(n_el));
    for (int z = 0; z < n_el; ++z)
      (*rows[k])[static_cast<std::size_t>(z)] =
          t->table.data() + (static_cast<std::size_t>(k) * n_el + z) * n_l;
  }
  // -1 marks an element not met yet; loops of the form l <= lmax then do nothing.
  t->lmax.assign(static_cast<std::size_t>(n_el), -1);
}

void trainset_resize_molecules(mbf_training_set_rec* t, int n_mol) {
  t->n_mol = n_mol;
  for (std::vector<int>* v : {&t->nq, &t->nf, &t->ncs, &t->nos, &t->nvs})
    v->assign(static_cast<std::size_t>(n_mol), 0);
  t->occ.assign(static_cast<std::size_t>(2 * n_mol), 0);
  t->atom_first.assign(static_cast<std::size_t>(n_mol + 1), 0);
}

constexpr InpKeySpec kAtomCountKeys[] = {
    inp_int("nc").sized("10 Z + l").in(inp_from(0)).def("0").means(
        "class counts of the core functions, written `nc(10 Z + l)`"),
    inp_int("no").sized("10 Z + l").in(inp_from(0)).def("0").means(
        "class counts of the occupied functions"),
    inp_int("nv").sized("10 Z + l").in(inp_from(0)).def("0").means(
        "class counts of the virtual functions"),
    inp_int("qo").sized("Z").in(inp_from(0)).def("0").means("MOLDF: the occupied counts per element"),
};

// Master: the count group of the input.
void trainset_read_counts(mbf_training_set_rec* t, const mbf_training_shape_args& a) {
  // The arrays are bound from their second entry, so input index i lands at offset i. With n_l =
  // 10, nc(61) is offset 61, that is Z = 6, l = 1. Offset 0 is not bound, hence the - 1; the qo
  // vector works the same way.
  const int flat = a.n_l * a.n_elements - 1;
  const int nz = a.n_elements - 1;
  // Works on a copy, so the shared table keeps its own group name.
  InpGroupTable table = inp_table_atom;
  table.group = a.count_group;
  std::vector<InpBind> binds = {{"nc", t->nc[0] + 1, flat}, {"no", t->no[0] + 1, flat},
                                {"nv", t->nv[0] + 1, flat}};
  if (a.want_qo) binds.push_back({"qo", t->qo.data() + 1, nz});
  if (inp_read_group(a.input, table, binds.data(), static_cast<int>(binds.size())) != 0)
    trainset_fail(std::string("? ") + a.count_group + "\n");
  for (int z = 0; z < a.n_elements; ++z)
    for (int l = 0; l < a.n_l; ++l)
      for (const std::vector<int*>* tab : {&t->nc, &t->no, &t->nv})
        if ((*tab)[static_cast<std::size_t>(z)][l] < 0)
          trainset_fail(std::string("\n ") + a.count_group + ": negative MBF count for Z=" +
                        std::to_string(z) + " l=" + std::to_string(l) + "\n");
}

// Master: the shape group of molecule i; appends its atoms to q_all.
void trainset_read_shape(mbf_training_set_rec* t, const mbf_training_files& files, int i,
                         const mbf_training_shape_args& a, std::vector<int>* q_all) {
  const int na = a.max_atoms, nl = a.n_l;
  // The -1 fill ends the atom loop below: the first entry the input did not set counts as the end
  // of the list.
  std::vector<int> q(static_cast<std::size_t>(na), 0), l(static_cast<std::size_t>(na), -1),
      n(static_cast<std::size_t>(nl) * na, 0);
  const std::string path = trainset_path(files, i);
  std::FILE* f = trainset_open(path);
  const InpKey rows[4] = {{"q", INP_INT, na, q.data()},
                          {"l", INP_INT, na, l.data()},
                          {"n", INP_INT, nl * na, n.data()},
                          {"o", INP_INT, 2, t->occ.data() + 2 * i}};
  const int rc = inp_read_group(f, a.shape_group, rows, 4);
  std::fclose(f);
  if (rc != 0) trainset_fail(std::string("? ") + a.shape_group + "\n");
  const char* name = files.names[static_cast<std::size_t>(i)].c_str();
  int nf = 0, nc = 0, no = 0, nv = 0, k = 0, used = 0;
  for (; k < na && l[static_cast<std::size_t>(k)] >= 0; ++k) {
    const int Z = q[static_cast<std::size_t>(k)], L = l[static_cast<std::size_t>(k)];
    // Must precede the table accesses below, which use Z and L as indices; L < nl also keeps the
    // walk through n within its nl * na entries.
    if (Z < 0 || Z >= a.n_elements || L >= nl)
      trainset_fail(std::string("\n ") + name + ": atom " + std::to_string(k + 1) + " has Z=" +
                    std::to_string(Z) + " and l=" + std::to_string(L) + ": at most Z=" +
                    std::to_string(a.n_elements - 1) + " and l=" + std::to_string(nl - 1) + "\n");
    // Shell counts follow each other without padding, L + 1 per atom: for atoms with l = 1 and 0,
    // the list 3 2 2 gives 3, 2 to the first and 2 to the second.
    const int* nk = n.data() + used;
    used += L + 1;
    int* nz = t->n[static_cast<std::size_t>(Z)];
    int& lz = t->lmax[static_cast<std::size_t>(Z)];
    for (int j = 0; j <= L; ++j)
      if (nk[j] < 0)
        trainset_fail(std::string("\n ") + name + ": atom " + std::to_string(k + 1) +
                      " has a negative shell count\n");
    // The first atom of an element in the whole set defines its shells. Later atoms, also in other
    // molecules, must repeat them, since the blocks are shared per element.
    if (lz < 0) {
      lz = L;
      for (int j = 0; j <= L; ++j) nz[j] = nk[j];
    } else {
      bool same = L == lz;
      for (int j = 0; same && j <= L; ++j) same = nk[j] == nz[j];
      if (!same)
        trainset_fail(std::string("\n ") + name + ": the basis shells of atom " +
                      std::to_string(k + 1) + " (Z=" + std::to_string(Z) +
                      ") differ from those of the first atom of its element\n");
    }
    // A shell of angular momentum j has 2j + 1 components: counts 3 and 2 for l = 0 and 1 give 3 +
    // 6 = 9 functions.
    for (int j = 0; j <= L; ++j) {
      nf += (2 * j + 1) * nk[j];
      nc += (2 * j + 1) * t->nc[static_cast<std::size_t>(Z)][j];
      no += (2 * j + 1) * t->no[static_cast<std::size_t>(Z)][j];
      nv += (2 * j + 1) * t->nv[static_cast<std::size_t>(Z)][j];
    }
    q_all->push_back(Z);
  }
  const std::size_t s = static_cast<std::size_t>(i);
  t->nq[s] = k;
  t->nf[s] = nf;
  t->ncs[s] = nc;
  t->nos[s] = no;
  t->nvs[s] = nv;
  std::printf(" %-32s Nq=%2d Nf=%3d Nc=%2d No=%2d Nv=%2d\n", name, k, nf, nc, no, nv);
}

// Master: the per-atom s values of molecule i into the element vectors
// (later atoms of an element overwrite earlier ones).
void trainset_read_s_values(mbf_training_set_rec* t, const mbf_training_files& files, int i,
                            const char* group) {
  // Needs the atom list and the final shell tables, so it can run only after the shapes are
  // complete.
  const int* q = t->atom_list(i);
  const int nq = t->nq[static_cast<std::size_t>(i)];
  int count = 0;
  for (int k = 0; k < nq; ++k) {
    const int Z = q[k];
    for (int l = 0; l <= t->lmax[static_cast<std::size_t>(Z)]; ++l) count += t->n[static_cast<std::size_t>(Z)][l];
  }
  // The extra entry keeps the buffer non-empty when count is 0.
  std::vector<double> s(static_cast<std::size_t>(count) + 1, 0.0);
  std::FILE* f = trainset_open(trainset_path(files, i));
  const int rc = inp_read_group(f, group, {{"s", INP_DOUBLE, count, s.data()}});
  std::fclose(f);
  if (rc != 0) trainset_fail(std::string("? ") + group + "\n");
  int p = 0;
  for (int k = 0; k < nq; ++k) {
    const int Z = q[k];
    for (int l = 0; l <= t->lmax[static_cast<std::size_t>(Z)]; ++l) {
      const int m = t->n[static_cast<std::size_t>(Z)][l];
      // The position p advances by the same counts that were summed above, so the copy stays
      // within the values read.
      std::memcpy(t->s.at(Z, l), s.data() + p, sizeof(double) * static_cast<std::size_t>(m));
      p += m;
    }
  }
}

} // namespace

int mbf_read_file_list(mbf_training_files* out, int capacity, int slot, std::FILE* in) {
  std::rewind(in);
  if (!inp_find_group(in, "file", 1)) return -1;
  out->prefix.clear();
  out->names.clear();
  out->weights.clear();
  double weight = 1.0;
  trainset_words words{in, slot, {}, false};
  std::string w;
  for (;;) {
    if (!words.next(&w)) trainset_fail("\n file list: the input ends before its $end\n");
    if (trainset_is_end(w)) break;
    if (out->names.empty() && w[0] == ':') {
      std::string p = w.substr(1);
      if (p.empty() && !words.next(&p))
        trainset_fail("\n file list: the input ends before its $end\n");
      out->prefix = p;
      continue;
    }
    if (out->names.empty() && w[0] == '*') {
      weight = trainset_weight(words, w);
      continue;
    }
    if (static_cast<int>(out->names.size()) >= capacity)
      trainset_fail("\n file list: more than " + std::to_string(capacity) + " names\n");
    double own = weight;
    std::string after;
    // Looks one word past the name for a weight of its own. Another word goes back, so that the
    // next name or $end is handled by the main loop; at the end of input the name is kept and that
    // loop reports the missing $end.
    if (words.next(&after)) {
      if (after[0] == '*')
        own = trainset_weight(words, after);
      else
        words.push(after);
    }
    out->names.push_back(w);
    out->weights.push_back(own);
  }
  return static_cast<int>(out->names.size());
}

void mbf_read_training_shapes(mbf_training_set_rec* t, const mbf_training_files& files, int n_mol,
                              const mbf_training_shape_args& a) {
  trainset_layout_tables(t, a.n_l, a.n_elements);
  if (a.want_qo) t->qo.assign(static_cast<std::size_t>(a.n_elements), 0);
  trainset_resize_molecules(t, n_mol);
  std::vector<int> q_all;
  run_master_alone();
  if (run_state.master) {
    trainset_read_counts(t, a);
    for (int i = 0; i < n_mol; ++i) trainset_read_shape(t, files, i, a, &q_all);
    // Done only after the last molecule, because trainset_read_shape compares the atoms of an
    // element through lmax. From here on element 0 counts as having no shells.
    t->lmax[0] = -1;
    std::fflush(stdout);
  }
  run_master_done();
  message(t->lmax.data(), a.n_elements, MSG_INT, 0, 'b');
  if (a.want_qo) message(t->qo.data(), a.n_elements, MSG_INT, 0, 'b');
  // Sends the first four tables; the fifth, rest, stays zero until a caller fills it.
  message(t->table.data(), 4 * a.n_l * a.n_elements, MSG_INT, 0, 'b');
  for (std::vector<int>* v : {&t->nq, &t->nf, &t->ncs, &t->nos, &t->nvs})
    message(v->data(), n_mol, MSG_INT, 0, 'b');
  message(t->occ.data(), 2 * n_mol, MSG_INT, 0, 'b');
  // Running sums of the atom counts, computed on each process: 3 and 2 atoms give 0, 3, 5.
  for (int i = 0; i < n_mol; ++i)
    t->atom_first[static_cast<std::size_t>(i + 1)] = t->atom_first[static_cast<std::size_t>(i)] + t->nq[static_cast<std::size_t>(i)];
  t->atoms.assign(static_cast<std::size_t>(t->atom_first[static_cast<std::size_t>(n_mol)]), 0);
  if (run_state.master) t->atoms = q_all;
  message(t->atoms.data(), static_cast<int>(t->atoms.size()), MSG_INT, 0, 'b');
  if (!a.s_group) return;
  // Allocated after the broadcasts, because n and lmax determine the size, which must match across
  // the processes for the message below.
  mbf_alloc_element_blocks(&t->s, t->n.data(), t->lmax.data(), a.n_elements, -1);
  run_master_alone();
  if (run_state.master)
    for (int i = 0; i < n_mol; ++i) trainset_read_s_values(t, files, i, a.s_group);
  run_master_done();
  message(t->s.data.data(), static_cast<int>(t->s.data.size()), MSG_DOUBLE, 0, 'b');
}

void mbf_read_training_matrices(mbf_training_matrices* out, const mbf_training_set_rec& t,
                                const mbf_training_files& files, const char* group,
                                const char* const keys[4], const int codes[4]) {
  const int N = t.n_mol;
  // A positive code is a number of full columns, 0 a packed triangle, a negative code no matrix.
  // For nf = 9, code 2 takes 18 values and code 0 takes 45.
  auto size_of = [&](int i, int c) -> std::size_t {
    const std::size_t nf = static_cast<std::size_t>(t.nf[static_cast<std::size_t>(i)]);
    if (c > 0) return nf * static_cast<std::size_t>(c);
    if (c == 0) return nf * (nf + 1) / 2;
    return 0;
  };
  std::size_t total = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < 4; ++j) total += size_of(i, codes[j]);
  // The block gets its full size before pointers into it are handed out; a later growth would
  // invalidate them.
  out->block.assign(total, 0.0);
  std::size_t at = 0;
  for (int j = 0; j < 4; ++j) out->m[j].assign(static_cast<std::size_t>(N), nullptr);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < 4; ++j) {
      const std::size_t s = size_of(i, codes[j]);
      if (codes[j] >= 0) out->m[j][static_cast<std::size_t>(i)] = out->block.data() + at;
      at += s;
    }
  run_master_alone();
  if (run_state.master) {
    // The rows are positional, so asking for the fourth matrix passes six rows even if the third
    // is absent; that row then has size 0 and a null pointer.
    const int nkeys = codes[3] >= 0 ? 6 : codes[2] >= 0 ? 5 : 4;
    for (int i = 0; i < N; ++i) {
      const std::string path = trainset_path(files, i);
      // n starts at -1 so that a group without it fails the size check, while a missing m means
      // one column.
      int n = -1, m = 1;
      InpKey rows[6] = {{"n", INP_INT, 1, &n}, {"m", INP_INT, 1, &m}};
      for (int j = 0; j < 4; ++j)
        rows[2 + j] = {keys[j] ? keys[j] : "", INP_DOUBLE, static_cast<int>(size_of(i, codes[j])),
                       codes[j] >= 0 ? out->m[j][static_cast<std::size_t>(i)] : nullptr};
      std::FILE* f = trainset_open(path);
      const int rc = inp_read_group(f, group, rows, nkeys);
      std::fclose(f);
      if (rc != 0) trainset_fail(std::string("? ") + group + "\n");
      const int nf = t.nf[static_cast<std::size_t>(i)];
      if (n != nf) {
        std::printf("%s : n = %d != %d\n", path.c_str(), n, nf);
        run_abort();
      }
      // With one column both orders agree. For nf = 3, m = 2, row 1 column 0 moves from position 2
      // to position 1. The copy is needed because source and target overlap, and the column check
      // guarantees that the third matrix exists.
      if (m > 1) {
        if (codes[2] != m)
          trainset_fail("\n " + path + ": m = " + std::to_string(m) + " but the third matrix has " +
                        std::to_string(codes[2]) + " columns\n");
        // Listed row by row (m values per function): stored column after column.
        double* X = out->m[2][static_cast<std::size_t>(i)];
        std::vector<double> rowwise(X, X + static_cast<std::size_t>(nf) * m);
        for (int r = 0; r < nf; ++r)
          for (int c = 0; c < m; ++c)
            X[static_cast<std::size_t>(c) * nf + r] = rowwise[static_cast<std::size_t>(r) * m + c];
      }
    }
  }
  run_master_done();
  message_long(out->block.data(), static_cast<std::int64_t>(out->block.size()), MSG_DOUBLE, 0, 'b');
}

// The result only borrows pointers, so t must outlive it. With with_nv set, the caller has to fill
// t.rest before the counts are read.
mbf_count_tables mbf_training_count_tables(const mbf_training_set_rec& t, bool with_nv) {
  mbf_count_tables c;
  c.lmax = t.lmax.data();
  c.n = t.n.data();
  c.nc = t.nc.data();
  c.no = t.no.data();
  c.nv = with_nv ? t.rest.data() : nullptr;
  c.count = t.n_elements;
  return c;
}

mbf_molecule mbf_training_molecule(const mbf_training_set_rec& t, const mbf_count_tables& c, int i) {
  mbf_molecule m;
  m.tables = c;
  m.atoms = t.atom_list(i);
  m.natom = t.nq[static_cast<std::size_t>(i)];
  return m;
}

// A methane molecule of weight 2 adds 2 to count[6] and 8 to count[1].
void mbf_count_element_atoms(double* count, const double* weights, const mbf_training_set_rec& t) {
  for (int z = 0; z < t.n_elements; ++z) count[z] = 0.0;
  for (int i = 0; i < t.n_mol; ++i) {
    const double w = weights ? weights[i] : 1.0;
    const int* q = t.atom_list(i);
    for (int k = 0; k < t.nq[static_cast<std::size_t>(i)]; ++k) count[q[k]] += w;
  }
}

// Adds to out on the master only, so the caller clears out first if it wants a plain sum. The
// reduction overwrites the master's slots with totals, so slots must be cleared before reuse.
// Adding in molecule order keeps the result independent of the number of processes, provided each
// slot was filled by one process.
void mbf_sum_molecule_slots(double* out, std::vector<double>* slots, int n_mol, std::size_t len) {
  const std::size_t total = static_cast<std::size_t>(n_mol) * len;
  if (total == 0) return;
  message_long(slots->data(), static_cast<std::int64_t>(total), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  for (int i = 0; i < n_mol; ++i) {
    const double* s = slots->data() + static_cast<std::size_t>(i) * len;
    for (std::size_t k = 0; k < len; ++k) out[k] += s[k];
  }
}

void mbf_deal_molecules(int* owner, const mbf_training_set_rec& t) {
  const int N = t.n_mol;
  if (N < 1) return;
  if (run_state.master) {
    std::vector<double> cost(static_cast<std::size_t>(N)), load(static_cast<std::size_t>(run_state.nproc));
    for (int i = 0; i < N; ++i) {
      const double nf = t.nf[static_cast<std::size_t>(i)];
      // The cost grows with the cube of the basis size: 20 functions weigh 8000 against 1000 for
      // 10.
      cost[static_cast<std::size_t>(i)] = nf * nf * nf;
    }
    vec_assign_bins_greedy(load.data(), cost.data(), owner, N, run_state.nproc);
  }
  // The assignment is made once and sent, so the processes agree on who owns a molecule and none
  // is done twice or left out.
  message(owner, N, MSG_INT, 0, 'b');
}

const InpGroupTable inp_table_atom =
    inp_group_table("atom", "atom", "MOLBF and MOLDF: the class counts of the elements", kAtomCountKeys);

} // namespace talvero
