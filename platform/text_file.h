// Text files with DOS semantics on POSIX files, the printer device "LPT1"
// and the command interpreter. Lines are read up to a CR (an LF right after
// it belongs to the line end), written with CR LF; character 26 ends a file.
// A failure leaves an error number pending (DOS numbers: 2 file not found,
// 3 path not found, 4 too many open files, 5 access denied, 100 disk read
// error, 101 disk write error, 103 file not open, 152 device not ready,
// 159 out of paper, 160 device write fault, 162 hardware failure); while one
// is pending, file operations do nothing and AtEnd answers false.
// Operations never end the program themselves: the caller follows each one
// with IoCheck, or, for the opens that may fail, with TakeIoResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/short_string.h"

struct TextFileState;  // the open file's inner state (descriptor, buffer, lock ...)

// A text file: a bound name, a state and a buffer. Not copyable.
struct TextFile {
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  std::unique_ptr<TextFileState> state;
};

// Attaches name to file; no input or output.
void BindName(TextFile& file, std::string_view name);
// Opens an existing file for reading from its first line; "ABC.BLL" also finds
// "abc.bll" (any casing) when there is no exact match and one candidate.
// A directory, FIFO or device fails like a missing file.
void OpenRead(TextFile& file);
// Creates or empties the file for writing; a name that does not exist is
// created as given. "LPT1" starts a print job (see README: REBILL_PRINTER).
void OpenWrite(TextFile& file);
// Opens an existing file for writing after its end, first cutting off the
// first character 26 within its last 128 bytes and all after it; a missing
// file fails with 2. Holds an advisory lock on the file until CloseText.
void OpenAppend(TextFile& file);
// Reads the next line into text: up to 255 bytes before a CR or a 26, the rest
// of a longer line skipped; the CR and an LF right after it are consumed.
void ReadLine(TextFile& file, ShortString<255>& text);
// True when no byte is left or the next is 26; false while an error is pending.
bool AtEnd(TextFile& file);

// The bytes of a file open for input that are in its read buffer and not read
// yet, handed out without copying; when size is not 0, data[size] is a CR and
// at least 255 more bytes after data[size - 1] may be read (their values are
// of no meaning).
struct BufferedInput {
  const unsigned char* data;
  std::size_t size;
};
// What is buffered for reading now, reading nothing more (size 0 while an
// error is pending or the file is not open for input).
BufferedInput PeekBufferedInput(TextFile& file);
// Marks the first count bytes of what PeekBufferedInput handed out as read.
void TakeBufferedInput(TextFile& file, std::size_t count);
// Writes text unchanged (to a device: at once; to disk: through the buffer).
void WriteText(TextFile& file, std::string_view text);
// Writes CR LF.
void WriteLineEnd(TextFile& file);
// Writes out the output, closes the file; a file written to disk is synced.
void CloseText(TextFile& file);
// Deletes the file of the bound name; the file must be closed.
void EraseText(TextFile& file);

// The pending error number (0 for none), after which none is pending.
int TakeIoResult();
// With an error pending, ends the program with the run-time error report
// ("Runtime error N: reason on NAME (system message)" on stderr) and N as exit code.
void IoCheck();

// Exchanges the signal handling of the running program with that found at
// start-up, so that a child runs with the latter.
void SwapInterruptVectors();
// Runs the child program with the command tail and returns when it ends.
// "\COMMAND.COM" with "/C DIR *.BLL > RBF.DTY" is carried out by a built-in
// interpreter of that command; whether a child started is not reported.
void RunChild(std::string_view program, std::string_view commandTail);
