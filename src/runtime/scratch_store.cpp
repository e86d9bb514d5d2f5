// Scratch-record store: named byte records laid end to end in one address
// space, backed by a row of 1-GiB scratch files or by one memory block.
// Records follow stack discipline: only the newest can be freed or resized.
#include "runtime/scratch_store.hpp"

#include "runtime/large_buffer.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/prefault_ahead.hpp"
#include "runtime/run.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr int kNameBytes = 16;
constexpr int kTableSize = REC_MAX_RECORDS + 1; // one extra entry holds the top
constexpr int kCacheSlots = 16;
// Records held in memory start on this grid (see next_start).
constexpr std::int64_t kGrid = 8;

using Key = std::array<char, kNameBytes>;

struct RecEntry {
  Key name{};
  std::int64_t start = 0; // byte address in the store
  std::int64_t bytes = 0; // size of the record (without the padding after it)
  std::int64_t pos = 0;   // current position within the record
  std::uint64_t version = 0; // stamp of the last change (see rec_version)
};

struct ScratchFile {
  std::string name;
  int fd = -1;
  std::int64_t pos = 0; // cached position of the descriptor
};

struct Store {
  bool file_mode = false;
  pid_t owner = 0;         // the process that opened the files
  int guard_fd = -1;       // write end of the pipe to the clean-up guard
  int guard_done_fd = -1;  // closes when the guard has removed the files
  std::int64_t file_size = 0;
  std::int64_t capacity = 0;
  std::vector<ScratchFile> files; // file mode; a last entry with fd -1 marks the end
  char* block = nullptr;          // memory mode
  std::vector<RecEntry> table = std::vector<RecEntry>(kTableSize);
  int count = 0;                  // live records; table[count].start is the top
  std::array<int, kCacheSlots> cache{};
  std::int64_t high_water = 0;
  // Memory mode: no byte from here on has been written since the store was
  // opened, so all of them are still the zeros the block was allocated with.
  std::int64_t clean_from = 0;
  // Memory mode: populates the block ahead of the clean mark (first writes).
  prefault_ahead* ahead = nullptr;
  std::int64_t bytes_written = 0;
  std::int64_t bytes_read = 0;
  // Counts every change of a record on this process, never reset, so that a
  // stamp names one state of one record for the life of the process.
  std::uint64_t stamp = 0;
};

Store store;
rec_note_fn missing_note = nullptr;

// A process whose scratch runs out inside a collective step
// (run_shortage_can_wait) goes on past its capacity, as the work space does
// (memory_stack.cpp), and the job stops at the next meeting of the
// processes: the bytes beyond the capacity lie in reserved address space
// (behind the block in memory, in a tail of its own for files), up to this
// bound.
constexpr std::int64_t kScratchBorrow = std::int64_t{1} << 30;

struct ScratchBorrow {
  std::int64_t mapped = 0;   // memory mode: bytes mapped for the block (capacity and reserve)
  char* tail = nullptr;      // file mode: the bytes past the capacity
  std::int64_t need = 0;     // the largest end of the store past the capacity (0: none)
};
ScratchBorrow borrow_room;

// Whether the store may reach `end` past its capacity; notes the need.
bool borrow_scratch(std::int64_t end) {
  if (!run_shortage_can_wait() || end > store.capacity + kScratchBorrow) return false;
  if (store.file_mode && !borrow_room.tail) {
    void* t = mmap(nullptr, static_cast<std::size_t>(kScratchBorrow), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (t == MAP_FAILED) return false;
    borrow_room.tail = static_cast<char*>(t);
  }
  if (!store.file_mode && borrow_room.mapped < end) return false;
  borrow_room.need = std::max(borrow_room.need, end);
  return true;
}

long long ll(std::int64_t v) { return static_cast<long long>(v); }
int rank() { return run_state.rank; }

Key make_key(const char* name) {
  Key key{};
  if (name) std::memcpy(key.data(), name, strnlen(name, kNameBytes));
  return key;
}

std::int64_t record_size(int i) { return store.table[i].bytes; }

// Start of a record made on the top. In memory it is rounded up to the
// 8-byte grid, so that every element of up to 8 bytes lies aligned and is
// read in place whatever the sizes of the records under it; in files the
// records lie end to end (they are read through buffers).
std::int64_t next_start(std::int64_t top) {
  return store.file_mode ? top : (top + kGrid - 1) / kGrid * kGrid;
}

// Index of the record with this key, or -1; keeps the most-recently-used cache.
int lookup(const Key& key) {
  for (int s = 0; s < kCacheSlots; ++s) {
    int i = store.cache[s];
    if (i < store.count && store.table[i].name == key) {
      std::copy_backward(store.cache.begin(), store.cache.begin() + s, store.cache.begin() + s + 1);
      store.cache[0] = i;
      return i;
    }
  }
  for (int i = 0; i < store.count; ++i) {
    if (store.table[i].name == key) {
      std::copy_backward(store.cache.begin(), store.cache.end() - 1, store.cache.end());
      store.cache[0] = i;
      return i;
    }
  }
  return -1;
}

// Puts a new record on top (the caller has checked the record count).
int push_record(const Key& key) {
  int i = store.count;
  store.table[i].name = key;
  store.table[i].start = next_start(store.table[i].start);
  store.table[i].bytes = 0;
  store.table[i].pos = 0;
  store.table[i].version = ++store.stamp;
  store.table[i + 1].start = store.table[i].start;
  store.count++;
  return i;
}

// Sets the end of the last record i; false if it would pass the capacity
// (where the store may not borrow).
bool set_last_end(int i, std::int64_t end) {
  if (end > store.capacity && !borrow_scratch(end)) return false;
  store.table[i].bytes = end - store.table[i].start;
  store.table[i + 1].start = end;
  store.high_water = std::max(store.high_water, end);
  return true;
}

// The line under an out-of-space stop: what the store holds, what it needs
// at least, and the setting that sizes it.
// suggest (at least end): the end of the store the setting is to give.
void print_needed_space(std::int64_t end, std::int64_t suggest = 0) {
  std::fputs(rec_setting_to_give({true, store.file_mode, store.capacity, std::max(end, suggest)},
                                 rank(), end).c_str(), stdout);
}

void print_records(int from) {
  for (int i = from; i < store.count; ++i) {
    char name[kNameBytes + 1] = {};
    std::memcpy(name, store.table[i].name.data(), kNameBytes);
    std::printf(" %d %16s\n", i, name);
  }
}

// Removes the scratch files of this process (only unlink: safe in a signal
// handler). Every named file goes, also one whose open has not returned yet
// (a signal in between). A forked child that inherited the table leaves the
// files alone.
void remove_files() {
  if (!store.file_mode || store.owner != getpid()) return;
  for (auto& f : store.files) {
    if (f.name.empty()) break;
    unlink(f.name.c_str());
  }
}

// Ends the guard: it removes the files (gone already) and exits; waiting for
// that keeps it from removing files of a store opened afterwards.
void stop_guard() {
  if (store.guard_fd >= 0) close(store.guard_fd);
  if (store.guard_done_fd >= 0) {
    if (store.owner == getpid()) {
      char c;
      while (read(store.guard_done_fd, &c, 1) != 0 && errno == EINTR) {}
    }
    close(store.guard_done_fd);
  }
  store.guard_fd = store.guard_done_fd = -1;
}

void close_store() {
  if (store.file_mode) {
    remove_files();
    for (auto& f : store.files) {
      if (f.fd < 0) break;
      close(f.fd);
    }
  }
  stop_guard();
  delete store.ahead; // the helper stops before the block goes
  store.ahead = nullptr;
  if (store.block) munmap(store.block, static_cast<std::size_t>(borrow_room.mapped));
  store.block = nullptr;
  if (borrow_room.tail) munmap(borrow_room.tail, static_cast<std::size_t>(kScratchBorrow));
  borrow_room = ScratchBorrow{};
  store.files.clear();
  store.files.shrink_to_fit();
  store.file_mode = false;
  store.file_size = 0;
  store.capacity = 0;
  store.count = 0;
  store.table[0].start = 0;
  store.cache.fill(0);
}

// A process that is killed outright (SIGKILL, or by the process manager
// after another process failed) cannot remove its scratch files itself. A
// small guard process, started with the names before any file is created
// (a kill between the first open and the guard's start would otherwise
// leave files that nobody removes), waits on a pipe whose
// write end only this process holds; when the pipe closes, for whatever
// reason, the guard removes the files and exits. It runs in a session of its
// own, so signals meant for the job do not reach it, and it is no child of
// this process (no zombie). Only async-signal-safe calls follow the fork.
void start_guard() {
  std::string names;
  for (const auto& f : store.files)
    if (!f.name.empty()) names.append(f.name).push_back('\0');
  int cmd[2], done[2];
  if (pipe2(cmd, O_CLOEXEC) != 0) return;
  if (pipe2(done, O_CLOEXEC) != 0) {
    close(cmd[0]);
    close(cmd[1]);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t first = fork();
  if (first == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
      signal(s, SIG_IGN);
    // Keep only the two pipe ends (as 3 and 4) and /dev/null on 0, 1, 2.
    dup2(cmd[0], 100);
    dup2(done[1], 101);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    }
    dup2(100, 3);
    dup2(101, 4);
    close_range(5, ~0U, 0);
    char c;
    while (read(3, &c, 1) != 0) {
      if (errno != EINTR) break;
    }
    for (const char* p = names.data(); p < names.data() + names.size(); p += strlen(p) + 1)
      unlink(p);
    _exit(0);
  }
  close(cmd[0]);
  close(done[1]);
  if (first < 0) {
    close(cmd[1]);
    close(done[0]);
    return;
  }
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {}
  store.guard_fd = cmd[1];
  store.guard_done_fd = done[0];
}

// Most scratch files one process may open: the open-file limit less room for
// the descriptors of MPI, the input and the report.
std::int64_t max_scratch_files() {
  rlimit lim{};
  std::int64_t n = 1024;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    n = static_cast<std::int64_t>(lim.rlim_cur);
  return std::clamp<std::int64_t>(n - 64, 1, 65536);
}

void open_store(const char* path, std::int64_t n) {
  close_store(); // opening again replaces the previous store
  if (n < 1) {
    std::int64_t size = -n * (std::int64_t{1} << 20);
    // A 0-byte store is valid and simply full. A size beyond any address
    // space is refused before the allocator sees it. Fresh pages are zero,
    // so a record placed where nothing was written yet need not be cleared;
    // they are backed as they are touched. The reserve behind the capacity
    // holds what a process short of scratch writes until the job stops
    // (borrow_scratch); where the address space has no room for it the
    // block is mapped alone.
    if (size <= REC_MAX_MEMORY_BYTES) {
      for (const std::int64_t reserve : {kScratchBorrow, std::int64_t{0}}) {
        const std::int64_t mapped = std::max<std::int64_t>(size, 1) + reserve;
        void* b = mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (b == MAP_FAILED) continue;
        store.block = static_cast<char*>(b);
        borrow_room.mapped = mapped;
        break;
      }
    }
    if (!store.block) {
      std::printf("%d: malloc(%lld) failed\n", rank(), ll(size));
      std::printf(" scratch kept in memory: %lld MiB (`$system disk=`) cannot be had; give fewer MiB or"
                  " scratch files (disk > 0)\n", ll(-n));
      run_abort();
    }
    // Huge pages: writing the store the first time and streaming through it
    // take far fewer page faults and TLB misses.
    mem_advise_huge_pages(store.block, size);
    if (size > prefault_ahead::kWindow) store.ahead = new prefault_ahead(store.block, size);
    store.file_mode = false;
    store.file_size = size;
    store.capacity = size;
  } else {
    if (n > max_scratch_files()) {
      std::printf("%d: disk = %lld?\n", rank(), ll(n));
      std::printf(" `$system disk=` gives the number of 1-GiB scratch files per process: 1 to %lld"
                  " here (the open-file limit), or zero or negative for MiB kept in memory\n",
                  ll(max_scratch_files()));
      run_abort();
    }
    std::string list = path ? path : "";
    std::string dir = list;
    if (list.find(':') != std::string::npos) {
      // One directory per process: process k takes entry k.
      std::size_t begin = 0;
      for (int k = 0; k < rank(); ++k) {
        std::size_t colon = list.find(':', begin);
        if (colon == std::string::npos) {
          std::printf("%d: path?\n", rank());
          std::printf(" `$system path=\"%s\"` names fewer directories than processes; give one"
                      " directory per process, separated by ':'\n", list.c_str());
          run_abort();
        }
        begin = colon + 1;
      }
      std::size_t colon = list.find(':', begin);
      dir = list.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
    }
    // An empty entry would put the files at the root of the file system.
    if (dir.empty()) {
      std::printf("%d: path?\n", rank());
      std::printf(" `$system path=\"%s\"`: the scratch directory of process %d is empty\n",
                  list.c_str(), rank());
      run_abort();
    }
    store.file_mode = true;
    store.file_size = REC_FILE_SIZE;
    store.capacity = n * REC_FILE_SIZE;
    store.files.assign(static_cast<std::size_t>(n) + 1, ScratchFile{});
    store.owner = getpid();
    const int pid = static_cast<int>(getpid());
    for (std::int64_t i = 0; i < n; ++i) {
      // Process id and process number: processes on different hosts may share
      // one directory.
      char tail[64];
      std::snprintf(tail, sizeof tail, "/tmp%d.%d.%04d", pid, rank(), static_cast<int>(i));
      store.files[static_cast<std::size_t>(i)].name = dir + tail;
    }
    start_guard();
    for (std::int64_t i = 0; i < n; ++i) {
      ScratchFile& f = store.files[static_cast<std::size_t>(i)];
      f.fd = ::open(f.name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      f.pos = 0;
      if (f.fd < 0) {
        const int err = errno;
        std::printf("\n%d: opening file %s\n", rank(), f.name.c_str());
        std::printf(" scratch directory '%s' (`$system path=`): %s\n", dir.c_str(),
                    std::strerror(err));
        run_abort();
      }
    }
  }
  store.count = 0;
  store.table[0].start = 0;
  store.high_water = 0;
  store.clean_from = 0;
  store.bytes_written = 0;
  store.bytes_read = 0;
  store.cache.fill(0);
}

// Moves bytes between a buffer and the store address x. Files are touched
// piecewise: a transfer that crosses the end of a file continues at position
// 0 of the next one.
template <bool Write>
void transfer(const char* name, std::int64_t x, char* buffer, std::int64_t bytes) {
  if (!store.file_mode) {
    if (bytes == 0) return;  // an empty transfer may come with a null buffer
    if (Write) {
      if (store.ahead != nullptr) store.ahead->wrote_up_to(x, x + bytes);
      std::memcpy(store.block + x, buffer, static_cast<std::size_t>(bytes));
      store.clean_from = std::max(store.clean_from, x + bytes);
    } else {
      std::memcpy(buffer, store.block + x, static_cast<std::size_t>(bytes));
    }
    return;
  }
  // The bytes past the capacity of a store that borrowed lie in its tail.
  if (x + bytes > store.capacity && borrow_room.tail) {
    const std::int64_t from = std::max(x, store.capacity);
    char* at = borrow_room.tail + (from - store.capacity);
    char* part = buffer + (from - x);
    const std::size_t n = static_cast<std::size_t>(x + bytes - from);
    if (Write) std::memcpy(at, part, n);
    else std::memcpy(part, at, n);
    bytes = from - x;
  }
  std::size_t fi = static_cast<std::size_t>(x / store.file_size);
  std::int64_t local = x % store.file_size;
  while (bytes > 0) {
    ScratchFile& f = store.files[fi];
    std::int64_t piece = std::min(bytes, store.file_size - local);
    std::int64_t done = 0;
    long long result = 0;
    if (f.pos != local) {
      if (lseek(f.fd, local - f.pos, SEEK_CUR) < 0) {
        done = -1;
        result = -1;
      } else {
        f.pos = local;
      }
    }
    // Regular files may still return partial counts (signals); carry on until
    // the piece is done or the call fails.
    while (done >= 0 && done < piece) {
      ssize_t got = Write ? ::write(f.fd, buffer + done, static_cast<std::size_t>(piece - done))
                          : ::read(f.fd, buffer + done, static_cast<std::size_t>(piece - done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        result = got;
        break;
      }
      done += got;
      f.pos += got;
    }
    if (done != piece) {
      const int err = result < 0 ? errno : 0;
      if (done > 0) result = done;
      // A full disk and the file-size limit are told in words; any other
      // short transfer gets the line of the file, buffer and positions.
      if (Write && (err == ENOSPC || err == EDQUOT || (err == 0 && result >= 0))) {
        std::printf("\n%d: the scratch disk is full (writing record '%s' to %s): free space in"
                    " '%s', choose another scratch directory (`$system path=`) or keep the scratch"
                    " in memory (`$system disk=` zero or negative, MiB)\n",
                    rank(), name, f.name.c_str(),
                    f.name.substr(0, f.name.rfind('/') == 0 ? 1 : f.name.rfind('/')).c_str());
      } else if (Write && err == EFBIG) {
        std::printf("\n%d: the scratch file %s reached the file-size limit of this process"
                    " (ulimit -f): raise the limit or keep the scratch in memory (`$system disk=`"
                    " zero or negative, MiB)\n",
                    rank(), f.name.c_str());
      } else {
        std::printf(Write ? "\n%d: write file %s (%s): fd=%d buf=%p siz=%lld,%lld lpos=%lld\n"
                          : "\n%d: read file %s (%s): fd=%d buf=%p siz=%lld,%lld lpos=%lld\n",
                    rank(), f.name.c_str(), name, f.fd, static_cast<void*>(buffer), ll(piece),
                    result, ll(local));
        if (err != 0) std::printf(" %s\n", std::strerror(err));
      }
      run_abort();
    }
    buffer += piece;
    bytes -= piece;
    fi++;
    local = 0;
  }
}

std::int64_t do_alloc(const char* name, std::int64_t n) {
  if (store.count >= REC_MAX_RECORDS) {
    std::printf("\n%d: max rec?\n", rank());
    run_abort();
  }
  Key key = make_key(name);
  int i = lookup(key);
  if (i >= 0 && i + 1 < store.count) {
    if (record_size(i) != n) {
      std::printf("\n%d: size('%s')=%lld (%lld)\n", rank(), name, ll(n), ll(record_size(i)));
      run_abort();
    }
    return store.table[i].start;
  }
  if (n < 0) {
    // A negative size would let the next record overlap this one.
    std::printf("\n%d: size('%s')=%lld (%lld)\n", rank(), name, ll(n), ll(i >= 0 ? record_size(i) : 0));
    run_abort();
  }
  if (i < 0) i = push_record(key);
  else store.table[i].version = ++store.stamp; // the newest record resized
  std::int64_t end = store.table[i].start + n;
  if (!set_last_end(i, end)) {
    std::printf("\n%d: out of disk space (%s), %lld\n", rank(), name, ll(end));
    print_needed_space(end);
    run_abort();
  }
  return store.table[i].start;
}

void do_free(const char* name) {
  int i = lookup(make_key(name));
  if (i >= 0 && i + 1 == store.count) {
    store.count--;
    return;
  }
  std::printf("\n%d: free '%s' ?\n", rank(), name);
  print_records(i >= 0 ? i : 0);
  run_abort();
}

// The stop line of a read or seek of a record that does not exist: the
// record's name and, where the job set-up knows it, what the record holds
// and which setting makes it.
[[noreturn]] void stop_missing_record(const char* op, const char* name) {
  const char* note = missing_note ? missing_note(name) : nullptr;
  if (note)
    std::printf("\n%d: %s '%s': %s\n", rank(), op, name, note);
  else
    std::printf("\n%d: %s '%s'\n", rank(), op, name);
  run_abort();
}

template <bool Write>
void do_transfer(const char* name, std::int64_t offset, void* buffer, std::int64_t bytes) {
  Key key = make_key(name);
  int i = lookup(key);
  if (i < 0) {
    if (!Write) stop_missing_record("read", name);
    // A write of a missing record at offset 0 creates it with the written size.
    if (offset != 0) {
      std::printf("%d: write '%s'?\n", rank(), name);
      run_abort();
    }
    if (store.count >= REC_MAX_RECORDS) {
      std::puts("\n max rec?");
      run_abort();
    }
    i = push_record(key);
    std::int64_t end = store.table[i].start + std::max<std::int64_t>(bytes, 0);
    if (!set_last_end(i, end)) {
      std::printf("\n%d: out of disk space (%s), %lldMB\n", rank(), name, ll(end >> 20));
      print_needed_space(end);
      run_abort();
    }
  }
  RecEntry& r = store.table[i];
  if (offset < 0) offset = r.pos;
  r.pos = offset + bytes;
  std::int64_t size = record_size(i);
  if (offset < 0 || bytes < 0 || bytes > size - offset) {
    std::printf(Write ? "\n%d: write %s(%lld:%lld)?\n" : "\n%d: read  %s(%lld:%lld)\n", rank(), name,
                ll(offset), ll(offset + bytes));
    run_abort();
  }
  transfer<Write>(name, r.start + offset, static_cast<char*>(buffer), bytes);
  if (Write) r.version = ++store.stamp;
  (Write ? store.bytes_written : store.bytes_read) += bytes;
}

void do_seek(const char* name, std::int64_t position, std::int64_t delta) {
  int i = lookup(make_key(name));
  if (i < 0) stop_missing_record("seek", name);
  RecEntry& r = store.table[i];
  r.pos = (position < 0 ? r.pos : position) + delta;
}

} // namespace

std::int64_t rec_io(const char* name, std::int64_t offset, void* buffer, std::int64_t bytes, int op) {
  switch (op) {
  case 'a':
    return do_alloc(name, bytes);
  case 'c':
    close_store();
    return 0;
  case 'f':
    do_free(name);
    return 0;
  case 't': {
    const int i = name ? lookup(make_key(name)) : -1;
    const int top = i >= 0 && i + 1 == store.count ? 1 : 0;
    if (buffer) *static_cast<int*>(buffer) = top;
    return top;
  }
  case 'i': {
    int found = (!name || lookup(make_key(name)) >= 0) ? 1 : 0;
    if (buffer) *static_cast<int*>(buffer) = found;
    return found;
  }
  case 'o':
    open_store(static_cast<const char*>(buffer), bytes);
    return 0;
  case 'r':
    do_transfer<false>(name, offset, buffer, bytes);
    return 0;
  case 's':
    do_seek(name, offset, bytes);
    return 0;
  case 'u': {
    auto* out = static_cast<std::int64_t*>(buffer);
    out[0] = store.high_water;
    out[1] = store.bytes_written;
    out[2] = store.bytes_read;
    return 0;
  }
  case 'w':
    do_transfer<true>(name, offset, buffer, bytes);
    return 0;
  default:
    std::printf("%d: op=%d?\n", rank(), op);
    run_abort();
  }
}

void rec_set_missing_note(rec_note_fn note) { missing_note = note; }

std::int64_t rec_max_scratch_files() { return max_scratch_files(); }

void rec_open(const char* path, int n) { rec_io(nullptr, 0, const_cast<char*>(path), n, 'o'); }
void rec_alloc(const char* name, std::int64_t bytes) { rec_io(name, 0, nullptr, bytes, 'a'); }
void rec_free(const char* name) { rec_io(name, 0, nullptr, 0, 'f'); }

void rec_write(const char* name, std::int64_t offset, const void* buffer, std::int64_t bytes) {
  rec_io(name, offset, const_cast<void*>(buffer), bytes, 'w');
}

void rec_read(const char* name, std::int64_t offset, void* buffer, std::int64_t bytes) {
  rec_io(name, offset, buffer, bytes, 'r');
}

void rec_seek(const char* name, std::int64_t position, std::int64_t delta) {
  rec_io(name, position, nullptr, delta, 's');
}

int rec_on_top(const char* name) {
  int top = 0;
  rec_io(name, 0, &top, 0, 't');
  return top;
}

int rec_exists(const char* name) {
  int found = 0;
  rec_io(name, 0, &found, 0, 'i');
  return found;
}

std::int64_t rec_size(const char* name) {
  const int i = lookup(make_key(name));
  return i >= 0 ? record_size(i) : -1;
}

void rec_copy(const char* dst, const char* src, std::int64_t dst_offset, std::int64_t src_offset,
              std::int64_t bytes) {
  void* block = mem(nullptr, bytes, 1);
  rec_read(src, src_offset, block, bytes);
  rec_write(dst, dst_offset, block, bytes);
  mem(block, 0, -1);
}

void rec_cleanup() { rec_io(nullptr, 0, nullptr, 0, 'c'); }

const void* rec_view(const char* name, std::int64_t offset, std::int64_t bytes) {
  if (store.file_mode || !store.block) return nullptr;
  const int i = lookup(make_key(name));
  if (i < 0 || offset < 0 || bytes < 0 || bytes > record_size(i) - offset) {
    std::printf("\n%d: view %s(%lld:%lld)\n", rank(), name, ll(offset), ll(offset + bytes));
    run_abort();
  }
  return store.block + store.table[i].start + offset;
}

void* rec_place(const char* name, std::int64_t bytes) {
  if (store.file_mode || !store.block) return nullptr;
  const std::int64_t start = do_alloc(name, bytes);
  const std::int64_t end = start + bytes;
  // No backing ahead: a placed record is filled by its caller, often only in
  // part (a fixed layout with room for every element), so its pages are
  // backed as they are touched and nothing beyond it is asked for.
  // Only the part below the clean mark can hold bytes of earlier records.
  if (start < store.clean_from)
    std::memset(store.block + start, 0, static_cast<std::size_t>(std::min(end, store.clean_from) - start));
  store.clean_from = std::max(store.clean_from, end);
  store.bytes_written += bytes;
  store.table[lookup(make_key(name))].version = ++store.stamp;
  return store.block + start;
}

std::uint64_t rec_version(const char* name) {
  const int i = name ? lookup(make_key(name)) : -1;
  return i >= 0 ? store.table[i].version : 0;
}

// Memory capacities are whole MiB, so the next start never passes the
// capacity; a store past it (borrowing) has nothing left.
std::int64_t rec_free_space() {
  return std::max<std::int64_t>(0, store.capacity - next_start(store.table[store.count].start));
}

std::int64_t rec_padded_size(std::int64_t bytes) { return next_start(bytes); }

void rec_require_space(std::int64_t bytes, const char* what, std::int64_t more) {
  const std::int64_t free = rec_free_space();
  if (bytes <= free) return;
  const std::int64_t end = next_start(store.table[store.count].start) + bytes;
  if (borrow_scratch(end)) return;
  std::printf("\n%d: out of disk space (%s), %lld\n", rank(), what, ll(end));
  print_needed_space(end, end + more);
  run_abort();
}

void rec_remove_files() { remove_files(); }

rec_shortage_rec rec_shortage() {
  return {borrow_room.need > 0, store.file_mode, store.capacity, borrow_room.need};
}

std::string rec_setting_to_give(const rec_shortage_rec& s, int rank, std::int64_t end) {
  const std::int64_t unit = s.files ? REC_FILE_SIZE : std::int64_t{1} << 20;
  auto units = [unit](std::int64_t b) { return b / unit + (b % unit != 0 ? 1 : 0); };
  const long long have = ll(s.capacity / unit), need = ll(units(end)), give = ll(units(s.need));
  char line[320];
  if (s.files)
    std::snprintf(line, sizeof line, " scratch of process %d: %lld GiB in files, at least %lld GiB"
                  " needed: raise `$system disk=` (disk=%lld or more)\n", rank, have, need, give);
  else
    std::snprintf(line, sizeof line, " scratch of process %d: %lld MiB in memory, at least %lld MiB"
                  " needed: raise `$system disk=` (disk=-%lld or more MiB, or files: disk > 0)\n",
                  rank, have, need, give);
  return line;
}

void rec_report_disk() {
  std::int64_t own[3];
  rec_io(nullptr, 0, own, 0, 'u');
  if (!run_state.master) {
    message(own, 3, MSG_LONG, 0, 's');
    return;
  }
  auto line = [](const std::int64_t v[3]) {
    std::printf("  Disk  used = %8lld KB,  %12lld KB written, %12lld KB read\n", ll(v[0] / 1024),
                ll(v[1] / 1024), ll(v[2] / 1024));
  };
  line(own);
  for (int k = 1; k < run_state.nproc; ++k) {
    std::int64_t other[3];
    message(other, 3, MSG_LONG, k, 'r');
    line(other);
  }
}

} // namespace talvero
