// Scratch-record store: named byte records laid end to end in scratch files
// (1 GiB each) or, each starting on the 8-byte grid, in one memory block;
// stack discipline.
#pragma once

#include <cstdint>
#include <string>

namespace talvero {

constexpr std::int64_t REC_FILE_SIZE = 1073741824; // bytes per scratch file
constexpr int REC_MAX_RECORDS = 4095;
// Largest memory block the store asks the allocator for: 2^47 bytes, the
// user address space of x86-64; no machine holds more.
constexpr std::int64_t REC_MAX_MEMORY_BYTES = std::int64_t{1} << 47;

void rec_open(const char* path, int n);
// Most scratch files one process may open (from the open-file limit).
std::int64_t rec_max_scratch_files();
void rec_alloc(const char* name, std::int64_t bytes);
void rec_free(const char* name);
void rec_write(const char* name, std::int64_t offset, const void* buffer, std::int64_t bytes);
void rec_read(const char* name, std::int64_t offset, void* buffer, std::int64_t bytes);
void rec_seek(const char* name, std::int64_t position, std::int64_t delta);
int rec_exists(const char* name);
// Bytes of the record (as made, without padding), -1 when it does not exist.
std::int64_t rec_size(const char* name);
// 1 when the record exists and is the last one made (only it can be freed).
int rec_on_top(const char* name);
void rec_copy(const char* dst, const char* src, std::int64_t dst_offset, std::int64_t src_offset,
              std::int64_t bytes);
void rec_cleanup();
// Address of bytes [offset, offset + bytes) of a record when the store is
// held in memory (to be read in place, never written through), null for a
// store in files. Valid until the record is freed or the store closed.
const void* rec_view(const char* name, std::int64_t offset, std::int64_t bytes);
// Makes the record (as rec_alloc) in a store held in memory and returns its
// address, every byte zero, to be filled in place: no buffer is cleared and
// copied in. A store in files makes nothing and returns null (the caller
// writes the record instead). Valid until the record is freed or the store
// closed.
void* rec_place(const char* name, std::int64_t bytes);
// A stamp of the record's contents on this process: it changes with every
// write, resize or new making of the record (also through rec_place) and
// never comes back; 0 when the record does not exist. Equal stamps mean
// unchanged bytes.
std::uint64_t rec_version(const char* name);
// Bytes left behind the newest record (what one more record can take, its
// start rounded up to the grid already counted).
std::int64_t rec_free_space();
// Room a record of this many bytes takes when another record follows it:
// its bytes rounded up to the 8-byte grid in a memory store, the bytes
// themselves in files. Records made one after another on the top take the
// sum of these from rec_free_space (the last one's padding included).
std::int64_t rec_padded_size(std::int64_t bytes);
// Stops the run, as a record that does not fit would, unless the store has
// room for this many more bytes (the padded sizes of records about to be
// made on the top): a step that makes several records names them all at
// once, and the stop the whole room they take. The setting the stop
// suggests leaves `more` bytes beyond them for what the run makes later.
void rec_require_space(std::int64_t bytes, const char* what, std::int64_t more = 0);

// The scratch this process ran short of inside a collective step, where it
// went on past its capacity to the next meeting of the processes
// (run_shortage_can_wait; the reserve holds up to 1 GiB more): `met` once
// that happened since the store was opened, whether the store is in files,
// its capacity and the largest end it reached (bytes).
struct rec_shortage_rec {
  bool met = false, files = false;
  std::int64_t capacity = 0, need = 0;
};
rec_shortage_rec rec_shortage();
// The line of a store of capacity s.capacity (in files or memory) that
// needs `end` bytes, for process `rank`: what it holds, what it needs and
// the setting to give (for s.need bytes).
std::string rec_setting_to_give(const rec_shortage_rec& s, int rank, std::int64_t end);
// The note of a record for the stop of a read or seek of a record that does
// not exist: what the record holds and which setting of the input makes it
// (text that follows the record's name on the stop line), or null where the
// record has none. One function for the run, set by the job set-up; null
// (the start) gives the name alone.
using rec_note_fn = const char* (*)(const char* name);
void rec_set_missing_note(rec_note_fn note);
// Removes this process's scratch files, leaving the store otherwise as it is;
// for the fatal stops and the signal handler (only unlink is called).
void rec_remove_files();
void rec_report_disk();
// Core of the store; op letters 'a','c','f','i','o','r','s','u','w'.
// 'a' returns the record's start address; 'i' returns 1 or 0; others 0.
std::int64_t rec_io(const char* name, std::int64_t offset, void* buffer, std::int64_t bytes, int op);


} // namespace talvero
