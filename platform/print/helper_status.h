// The print helper's exit statuses, as rebill reads them: the helper
// (rebill-print) gets a print job on stdin and says by its status how the
// job ended, with the print server's or printer's words on stderr.
#pragma once

// Printed, or left queued for a busy or stopped printer.
inline constexpr int PrintHelperPrinted = 0;
// Refused, aborted or cancelled by the print server or the printer.
inline constexpr int PrintHelperRefused = 1;
// No printer reached (no print server, no destination, no font, a wrong
// setting): nothing was sent.
inline constexpr int PrintHelperNotReady = 2;
