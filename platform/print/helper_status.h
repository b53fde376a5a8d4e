// The print helper's exit statuses and the form of its destination list, as
// rebill reads them: the helper (rebill-print) gets a print job on stdin and
// says by its status how the job ended, with the print server's or
// printer's words on stderr.
#pragma once

// Printed, or left queued for a busy or stopped printer.
inline constexpr int PrintHelperPrinted = 0;
// Refused, aborted or cancelled by the print server or the printer.
inline constexpr int PrintHelperRefused = 1;
// No printer reached (no print server, no such queue, no font, a wrong
// setting): nothing was sent. For the destination list: no list.
inline constexpr int PrintHelperNotReady = 2;
// Stopped by SIGTERM before the printer had the job: it was cancelled, or
// never queued.
inline constexpr int PrintHelperStopped = 3;
// Stopped by SIGTERM once the printer was taking the job: left to it.
inline constexpr int PrintHelperLeftToPrinter = 4;
// Left queued at once: its printer is stopped, or busy with other jobs (the
// words on stderr say which).
inline constexpr int PrintHelperQueued = 5;

// rebill-print --destinations writes one line per queue of the print
// server, its fields separated by a tab: the name; the state (idle,
// processing, stopped); accepting or rejecting; the kind (raw: it gets the
// print image as it is; driverless: it gets a PDF); "default" for the
// destination of a job that names no queue, else nothing.
inline constexpr char PrintHelperListSeparator = '\t';
// The states' words, idle first, as QueueListing::State and
// PrintDestinationInfo::State number them.
inline constexpr const char* PrintHelperStateWords[] = {"idle", "processing", "stopped"};
inline constexpr const char* PrintHelperAccepting = "accepting";
inline constexpr const char* PrintHelperRejecting = "rejecting";
inline constexpr const char* PrintHelperRaw = "raw";
inline constexpr const char* PrintHelperDriverless = "driverless";
inline constexpr const char* PrintHelperDefault = "default";
