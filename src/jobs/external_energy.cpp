// SCRIPT theory: the current geometry goes to an outside program through a
// small text file; its energy, gradient and (mode 2) Hessian come back as
// free-format numbers.
#include "jobs/external_energy.hpp"
#include "methods/derivative_order.hpp"

#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace talvero {

namespace {

using i64 = std::int64_t;

void write_geometry(std::FILE* f, const molecule_rec* mol, int mode) {
  std::fprintf(f, " %d\n", mode);
  std::fprintf(f, " %d %d\n", mol->frag_charge[0], mol->frag_mult[0]);
  std::fprintf(f, " %d\n", mol->natom);
  for (int a = 0; a < mol->natom; ++a) {
    const double* x = mol->coords + 3 * static_cast<i64>(a);
    std::fprintf(f, " %3d %20.13e %20.13e %20.13e\n", mol->z[a], x[0], x[1], x[2]);
  }
}

// The two exchange files of one evaluation. Both are created here, new and
// private (O_EXCL, mode 0600), so an existing file or link of the same name
// is never followed or overwritten; the shell's "> file" then only reopens
// the empty file made here. The destructor removes what was created.
class ExchangeFiles {
public:
  ExchangeFiles() {
    const int pid = static_cast<int>(getpid());
    std::snprintf(in_, sizeof in_, "z%d.in", pid);
    std::snprintf(out_, sizeof out_, "z%d.out", pid);
  }
  ~ExchangeFiles() { remove(); }
  ExchangeFiles(const ExchangeFiles&) = delete;
  ExchangeFiles& operator=(const ExchangeFiles&) = delete;

  const char* in() const { return in_; }
  const char* out() const { return out_; }

  // Creates both files and writes the geometry into the input file.
  void create(const molecule_rec* mol, int mode) {
    const auto made = [this] { remove(); };
    OutputFile in(in_, " exchange file '%s'?", OutputFile::Mode::fresh, 0600, made);
    have_in_ = true;
    OutputFile(out_, " exchange file '%s'?", OutputFile::Mode::fresh, 0600, made).close();
    have_out_ = true;
    write_geometry(in.stream(), mol, mode);
    in.close();
  }

  void remove() {
    if (have_in_) ::unlink(in_);
    if (have_out_) ::unlink(out_);
    have_in_ = have_out_ = false;
  }

  // Prints the reason, removes the files and stops the run.
  [[noreturn]] void fail(const char* what, const char* name) {
    const int err = errno;
    std::printf("\n external energy program: cannot %s file %s (%s)\n", what, name,
                std::strerror(err));
    remove();
    run_abort();
  }

private:
  char in_[32];
  char out_[32];
  bool have_in_ = false;
  bool have_out_ = false;
};

// Reads n numbers; returns how many could be read.
i64 read_numbers(std::FILE* f, double* v, i64 n) {
  for (i64 k = 0; k < n; ++k)
    if (std::fscanf(f, "%lf", v + k) != 1) return k;
  return n;
}

// Whether the shell finds an executable file of this name on the PATH
// (an empty entry is the working directory).
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    const std::string file = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The command of the outside program: the environment variable `energy`,
// or the program `energy` when it is unset or empty. Without either the
// run stops before anything runs, naming the variable.
std::string external_command() {
  const char* env = std::getenv("energy");
  if (env && env[0] != '\0') return env;
  if (!on_path("energy")) {
    std::printf("\n theory SCRIPT: the environment variable `energy` is %s and no program"
                " `energy` is on the PATH: set energy to the command of the outside energy program"
                " (it reads the geometry file on standard input and writes the energy and"
                " gradient)\n",
                env ? "empty" : "not set");
    std::fflush(stdout);
    run_abort();
  }
  return "energy";
}

} // namespace

void job_external_energy(int mode) {
  if (!run_state.master) return;

  molecule_rec* mol = mol_load(0, rec::Molecule);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  // Before any file is made.
  const std::string program = external_command();
  const i64 nh = order_from_code(mode) == derivative_order::hessian ? n3 * (n3 + 1) / 2 : 0;

  ExchangeFiles files;
  files.create(mol, mode);
  mem(mol, 0, -1);

  const std::string command = program + " < " + files.in() + " > " + files.out();
  std::fflush(nullptr);
  if (std::system(command.c_str()) != 0) {
    std::printf(" command failed\n");
    files.remove();
    run_abort();
  }

  std::FILE* out = std::fopen(files.out(), "r");
  if (!out) files.fail("open", files.out());
  // Energy, gradient and the packed Hessian behind it in one block.
  const i64 count = 1 + n3 + nh;
  auto* block = static_cast<double*>(mem(nullptr, count * 8, 1));
  const i64 got = read_numbers(out, block, count);
  std::fclose(out);
  if (got < count) {
    std::printf("\n external energy program: %s holds %lld of the %lld numbers expected"
                " (energy, %lld gradient values%s)\n",
                files.out(), static_cast<long long>(got), static_cast<long long>(count),
                static_cast<long long>(n3), nh > 0 ? ", packed Hessian" : "");
    files.remove();
    run_abort();
  }
  const double energy = block[0];
  rec_write_as(rec::Energy, block, 1);
  rec_write_as(rec::Gradient, block + 1, n3);
  if (nh > 0) rec_write_as(rec::Hessian, block + 1 + n3, nh);
  mem(block, 0, -1);
  files.remove();

  std::printf("\n\n Energy=%16.10lf\n\n", energy);
  std::fflush(stdout);
}

} // namespace talvero
