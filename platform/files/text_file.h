// Text files with DOS semantics on POSIX files (the printer "LPT1" is printer_output.h, the
// command interpreter command_interpreter.h). Lines are read up to the file's line end
// (LineEndOf): a CR, an LF right after it belonging to the line end, or in a file whose lines
// end in LF alone, an LF; they are written with CR LF; character 26 ends a file. Every operation
// gives back its outcome, which the caller cannot drop (io_result.h): 0, or one of the DOS error
// numbers of dos_errors.h. A failure stays pending on its file alone: every later operation on that
// file does nothing and gives it back again (AtEnd answers false), until the file is bound or
// opened again; other files go on as before. Operations never end the program nor throw: the
// caller checks each outcome with IoCheck, which turns a failure into the end of the run, or, for
// the opens that may fail, looks at its number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/lock_mode.h"
#include "platform/runtime/io_result.h"
#include "platform/runtime/short_string.h"

struct TextFileState;  // the open file's inner state (descriptor, buffer, lock ...)

// A text file: a bound name, a state and a buffer. Not copyable.
struct TextFile {
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  std::unique_ptr<TextFileState> state;
};

// Attaches name to file; no input or output. A failure pending on it is forgotten.
void BindName(TextFile& file, std::string_view name);
// The failure pending on file (number 0 when none): for the operations that
// give back a value of their own (AtEnd, CountLineEnds).
const IoResult& IoResultOf(const TextFile& file);
// Opens an existing file for reading from its first line (each open starts
// afresh: a failure of the file's earlier opening is forgotten); "ABC.BLL" also finds
// "abc.bll" (any casing) when there is no exact match and one candidate.
// A directory, FIFO or device fails like a missing file.
IoResult OpenRead(TextFile& file);
// Creates the file for writing, or empties one that is there already; a name
// that does not exist is created as given. The lock is taken (as for
// OpenAppend) before anything is written, and a file that this opening made,
// or that the OpenAppend before it found missing, is written after whatever
// another program saved into it meanwhile, never emptied.
IoResult OpenWrite(TextFile& file);
// Opens an existing file for writing after its end, first cutting off the
// first character 26 within its last 128 bytes and all after it; a missing
// file fails with 2. Holds an advisory lock on the file until CloseText.
// A name other than a path under /dev/ must be a regular file of one hard
// link, reached without a symbolic link (else 5); OpenWrite keeps to the
// same rule.
IoResult OpenAppend(TextFile& file);
// How OpenAppend and OpenWrite take a disk file's lock (lock_mode.h).
void SetLockMode(TextFile& file, LockMode mode);
// Puts the file of the bound name back as it was before a write that never
// ended (the program killed, the machine down), when that write left its
// journal behind, wherever the folder has been copied or moved since.
// Does nothing while another program holds the file or when the file has
// another hard link, and leaves no error
// pending: a repair that fails, or a journal refused (its numbers out of
// range, or not fitting the file), is met again by the next OpenAppend or
// OpenWrite, which then reports it (a refused journal: 100, nothing cut).
void RollBackUnfinishedWrite(TextFile& file);
// Creates a new empty file of a name of its own for this run, exclusively and
// never through a link, and puts its name into name: "RBF.DTY" becomes e.g.
// "RBFK3J9Q.DTY" in the current folder, or, where that takes no new files,
// "/tmp/RBFK3J9Q.DTY" in $TMPDIR, or in /tmp when TMPDIR is unset or takes
// none either. Every way out of the program deletes it, unless EraseText has
// already.
IoResult CreateUniqueFile(ShortString<255>& name);
// The byte that ends the lines of a file open for input, decided once for
// each opening, when first asked, from the file's bytes up to its first CR
// or LF: LF when that is an LF (the file has an LF and no CR before its
// first one, as a file with Unix line ends), else CR (no LF at all, or a 26
// first, included). A failed read on the way stays pending on the file.
std::uint8_t LineEndOf(TextFile& file);
// Reads the next line into text: up to 255 bytes before the line end
// (LineEndOf) or a 26, the rest of a longer line skipped; the line end is
// consumed, and after a CR an LF right after it.
IoResult ReadLine(TextFile& file, ShortString<255>& text);
// True when no byte is left or the next is 26; false while an error is pending.
bool AtEnd(TextFile& file);

// Reads up to size bytes of a file open for input, from byte offset on, into
// buffer, apart from its line reading (whose position does not move); count
// is the number read, fewer than size only at the file's end (0 on failure). Fails with 100 (disk
// read error), reading nothing, when the bound name no longer leads to the
// file opened (it was replaced or removed), the file is now shorter than
// minLength bytes, than bytes read before or than it was at any look since
// it was opened (it was cut short, ahead of the reader too), or bytes
// that an earlier ReadBlockAt read have changed since: noticed when a read
// touches the 256 KB around them again, whatever else changed (an append too).
// Several threads may read the same file this way at once (nothing else of it).
IoResult ReadBlockAt(TextFile& file, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                     std::uint64_t minLength, std::size_t& count);
// Where a file open for input ends, its first 26 from an offset on or its
// length, and how many line ends (its LineEndOf bytes) lie between.
struct LineEndCount {
  std::uint64_t end = 0;
  std::uint64_t lineEnds = 0;
};
// Counts the line ends of a file open for input from byte offset from on, up
// to its first 26 or its end, into count. The file is read in stretches by a
// few threads at once, apart from its line reading and from what ReadBlockAt
// has seen (the bytes are only counted). look, when given, is called about
// every 20 ms on the caller's thread with the share done (0 to 100); false
// from it stops the count, and so does anything it throws (after the
// threads are done): then false, count unchanged. A failed read, or the
// file found shorter than it was seen before, leaves 100 pending on the
// file (IoResultOf; true then, count unchanged).
// The holes of a sparse file, which hold no byte but NUL, are passed unread.
bool CountLineEnds(TextFile& file, std::uint64_t from, LineEndCount& count,
                   const std::function<bool(int percent)>& look);
// The current length in bytes of a file open for input (0 on failure).
IoResult InputLength(TextFile& file, std::uint64_t& length);
// Leaves error 100 (disk read error) pending for a file open for input, with
// detail for the report: its reader found the contents changed under it.
IoResult FailRead(TextFile& file, std::string_view detail);
// Writes text unchanged (to a device: at once; to disk: through the 64 KB
// buffer, a text of 64 KB or more with nothing collected before it at once).
IoResult WriteText(TextFile& file, std::string_view text);
// Writes CR LF.
IoResult WriteLineEnd(TextFile& file);
// Writes out the output, closes the file; a file written to disk is synced.
IoResult CloseText(TextFile& file);
// Deletes the file of the bound name; the file must be closed.
IoResult EraseText(TextFile& file);

