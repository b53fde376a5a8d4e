// The save's journal: before the first byte of a save changes its file, a
// journal beside it ("<file>.journal") records the length to go back to, the
// bytes just before that length and the end-of-file tail the save cuts off.
// It is written in two synced steps (the first under "<file>.journal.new",
// renamed into place once on disk), so that a journal whose second step is
// missing provably belongs to a save that never began. A journal found under
// the file's lock belongs to a save that never ended,
// and puts the file back by what it says of the file's contents, wherever the
// folder has been copied or moved since. Internal to the files layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// The journal's path beside the file at path.
std::string JournalPath(const std::string& path);

// What a journal says: the length to cut the file back to, the bytes to put
// back after it (the cut-off end-of-file tail), and (formats 2 and 3) the
// bytes that stood just before that length, by which the file is recognised;
// format 1 names the file by its device and inode numbers instead.
struct Journal {
  std::uint64_t length = 0;
  std::string before;
  std::string tail;
  bool namesFile = false;  // format 1: device and inode below
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// body closed by its checksum line, as every journal ends.
std::string SealedJournal(std::string_view body);

// Format 3, as a save writes it in its first step: "length L", "before K"
// and K bytes, "tail M" and M bytes, each number in decimal on its own line,
// closed by the checksum line.
std::string JournalFirstStep(const Journal& j);
// The line a save appends, once the first step is on disk, in its second:
// from then on the save may change the file.
inline constexpr std::string_view JournalBegunLine = "begun\n";
// The whole journal of format 3: both steps.
std::string JournalText(const Journal& j);

// What reading a journal's text found (ReadJournal).
enum class JournalState { NeverBegan, Refused, Whole };

// Reads a journal's text. NeverBegan: the first step of format 3 whole and
// nothing after it (its save never changed the file). Refused: anything
// else that is not a journal this program can act on (damaged, cut short,
// numbers out of range); why says what is wrong. Whole: j holds what it says.
JournalState ReadJournal(std::string_view text, Journal& j, std::string& why);

// Removes the journal of path and syncs the folder; 0 or the errno.
int RemoveJournal(const std::string& path);

// The outcome of looking for a journal left behind: err is the errno of a
// failed repair, refused (when not empty) why a journal there cannot be acted
// on, in which case nothing was changed and the journal stays.
struct RollBackResult {
  int err = 0;
  std::string refused;
};

// Puts the file open on fd (locked, at path) back by a journal left behind.
// The journal is acted on by what it says about the file's contents (the
// length to go back to, the bytes before it), wherever the folder has been
// copied, restored or moved to (format 1: only on the file it names). A
// journal whose save never began is only removed; one written by a user who
// could not write the file is left alone; any other that does not check
// out (damaged, cut short, its numbers out of range, not fitting the file
// beside it) is refused.
RollBackResult RollBackByJournal(int fd, const std::string& path);

// The detail of the report for a journal refused.
std::string RefusedJournal(const std::string& path, const std::string& why);

// Writes the journal of a save about to change the file open on fileFd at
// path (the length to go back to and the cut-off tail), and syncs it with
// its folder, in two steps each synced (JournalFirstStep, JournalBegunLine);
// 0 or the errno (nothing left behind then).
int WriteJournal(int fileFd, const std::string& path, off_t keepLength, const std::string& cutTail);
