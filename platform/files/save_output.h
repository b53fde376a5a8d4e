// A text file's output to disk or to a device under /dev/: the save. A disk
// file is made or opened without following a link (symbolic, or a second
// hard link: refused), locked before anything
// is decided about where to write, rolled back first by a journal a save
// left behind, journalled before its first byte changes, written through a
// 64 KB buffer (a text of 64 KB or more straight from the caller's bytes),
// and synced with its folder before its journal goes; a
// write that fails part way puts it back as it was under the lock. A device
// is written at every write and has nothing to undo. Signals are deferred
// from the lock until the output is closed. Internal to the files layer.
//
// Every call gives back its outcome (io_result.h), its failure reported on
// name; a call that fails closes the output: Open() is false then.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/file_primitives.h"
#include "platform/runtime/io_result.h"
#include "platform/runtime/runtime.h"
#include "platform/files/lock_mode.h"

// What a disk file's output collects before it is written.
inline constexpr std::size_t DiskBlock = 64 * 1024;

struct DiskOutput {
  std::string path;       // the POSIX path opened
  int fd = -1;
  bool device = false;    // not a regular file: written at every write, nothing to undo
  std::unique_ptr<char[]> out;  // DiskBlock bytes, made at the first text collected
  std::size_t outLength = 0;
  bool created = false;    // this opening made the file
  off_t keepLength = 0;    // the length to cut back to when the save fails
  std::string cutTail;     // the bytes from a cut-off 26 on, put back when the save fails
  bool journalled = false; // the journal of this opening is on disk
  std::unique_ptr<SignalDeferral> deferral;

  bool Open() const { return fd >= 0; }
};

// Opens path for output with flags (OutputFlags among them) and takes it:
// locked (as mode says), made sure to be the file still under that name,
// rolled back by a journal left behind; with create, a missing file is made
// (d.created tells whether this opening made it).
IoResult OpenDiskOutput(DiskOutput& d, std::string_view name, const std::string& path, int flags,
                        bool create, LockMode mode);
// Makes the disk file just taken ready to be written after its end, read only
// now, under the lock: the journal is written, then the first 26 within its
// last 128 bytes cut off with all after it.
IoResult AppendAfterEnd(DiskOutput& d, std::string_view name);
// Journals the disk file just taken and empties it, for writing it anew.
IoResult EmptyForWriting(DiskOutput& d, std::string_view name);
// Writes text: to a device at once, to disk through the buffer (a text of
// DiskBlock bytes or more with nothing collected before it at once, whole);
// a failed write puts a disk file back as it was and closes the output.
IoResult WriteDiskOutput(DiskOutput& d, std::string_view name, std::string_view text);
// Writes out the buffer, syncs the file (and the folder of a file it made),
// removes the journal, and closes the output; a failure is handled as a
// failed write.
IoResult CloseDiskOutput(DiskOutput& d, std::string_view name);
// An output never closed (the program is ending): a disk file is put back as
// it was before this opening, and the output closed. Leaves no error.
void AbandonDiskOutput(DiskOutput& d);
