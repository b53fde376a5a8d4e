// A print job through libcups. The destination is the queue the caller
// names, else cupsGetNamedDest's default (LPDEST, PRINTER, lpoptions, the
// server's default), so a bill goes where lp would send it. Whether the
// queue is raw is asked of the queue itself (Get-Printer-Attributes): a raw
// queue reports the make and model "Local Raw Printer"; every other queue has
// a driver or is driverless and is sent a PDF, which the server converts for
// its printer as needed.
//
// The list of queues is the server's own (CUPS-Get-Printers: its printers
// and classes, no printer found on the network meanwhile), each judged raw or
// not by the same make and model, and the default marked as the one
// cupsGetNamedDest gives for a job that names no queue.
//
// A job goes with the destination's options as lp sends them: those that
// cupsGetNamedDest gives (the queue's defaults, the system's and the user's
// lpoptions), the caller's copies on top; the PDF is drawn on the media they
// name, else on the queue's default media.
//
// After the document is sent the job is followed (Get-Job-Attributes every
// 100 ms): completed is printed unless it ended with an error; aborted and
// cancelled are refusals; a job waiting for a stopped printer, or for one
// busy with another job, is left queued at once (Queued); a job being
// printed is done with once the network printer has taken it. The follow
// goes on while the job's or its printer's progress changes (pages, state
// messages) and ends once nothing has changed for the follow time, the job
// still under way, which counts as printed: the server has it. A job given
// up (the caller's stop) is cancelled while it waits for its printer, and
// left to the printer once that is taking it.
#include "platform/print/cups_job.h"

#include <cups/cups.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/print/pdf_drawing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* RawMakeAndModel = "Local Raw Printer";

JobResult Outcome(JobOutcome outcome, std::string detail) {
  return JobResult{outcome, std::move(detail)};
}

std::string LastError() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

// True when the server could not be reached at all (not running, no network).
bool ServerUnreachable() {
  const ipp_status_t status = cupsLastError();
  return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

// True when the print server answers a request at all.
bool ServerAnswers() {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (response != nullptr) {
    ippDelete(response);
    return true;
  }
  return !ServerUnreachable();
}

struct Connection {
  cups_dest_t* dest = nullptr;
  http_t* http = CUPS_HTTP_DEFAULT;
  cups_dinfo_t* info = nullptr;
  std::string resource;
  std::string printerUri;

  ~Connection() {
    if (info != nullptr) cupsFreeDestInfo(info);
    if (dest != nullptr) cupsFreeDests(1, dest);
  }
};

// What the queue says of itself.
struct QueueFacts {
  std::string makeAndModel;
  std::string preferredFormat;
};

ipp_t* NewRequest(ipp_op_t operation, const Connection& c) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               c.printerUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

std::string Text(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char* value = attribute != nullptr ? ippGetString(attribute, 0, nullptr) : nullptr;
  return value != nullptr ? value : "";
}

// All the values of a keyword attribute, joined by commas.
std::string Keywords(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  std::string joined;
  for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
    const char* value = ippGetString(attribute, i, nullptr);
    if (value == nullptr) continue;
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  return joined;
}

bool HasKeyword(ipp_t* response, const char* name, const char* keyword) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  return attribute != nullptr && ippContainsString(attribute, keyword) != 0;
}

int Integer(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  return attribute != nullptr ? ippGetInteger(attribute, 0) : 0;
}

// True when a queue of that make and model is raw: it gets the print image as it is.
bool IsRaw(const std::string& makeAndModel) { return makeAndModel == RawMakeAndModel; }

QueueFacts AskQueue(const Connection& c) {
  static const char* const wanted[] = {"printer-make-and-model", "document-format-preferred"};
  ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, c);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                wanted);
  ipp_t* response = cupsDoRequest(c.http, request, c.resource.c_str());
  QueueFacts facts;
  if (response != nullptr) {
    facts.makeAndModel = Text(response, "printer-make-and-model");
    facts.preferredFormat = Text(response, "document-format-preferred");
    ippDelete(response);
  }
  return facts;
}

// Finds the queue (empty: the default destination) and what the server
// knows of it. Everything goes through libcups's own connection to the
// server (CUPS_SERVER, client.conf), as lp's requests do: a queue's
// printer-uri names the server as "localhost", which is no way to reach one
// on a Unix socket.
JobResult Connect(Connection& c, const std::string& queue) {
  c.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.empty() ? nullptr : queue.c_str(), nullptr);
  if (c.dest == nullptr) {
    if (!queue.empty()) {
      if (ServerUnreachable() || !ServerAnswers())
        return Outcome(JobOutcome::NotReady, "no print server running (looked for at " +
                                                 std::string(cupsServer()) + ") for \"" + queue +
                                                 "\"");
      return Outcome(JobOutcome::NotReady, "no printer \"" + queue + "\" on the print server");
    }
    // The server itself may not be there: lp's words for that are about
    // LPDEST or a missing default, so it is asked directly.
    if (!ServerAnswers())
      return Outcome(JobOutcome::NotReady,
                     std::string("no print server running (looked for at ") + cupsServer() + ")");
    return Outcome(JobOutcome::NotReady, "no default printer: " + LastError());
  }
  const char* uri = cupsGetOption("printer-uri-supported", c.dest->num_options, c.dest->options);
  c.printerUri = uri != nullptr ? uri : "";
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, c.printerUri.c_str(), scheme, sizeof scheme, user,
                      sizeof user, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK) {
    return Outcome(JobOutcome::NotReady,
                   std::string(c.dest->name) + ": the server gives no printer-uri");
  }
  c.resource = resource;
  c.info = cupsCopyDestInfo(c.http, c.dest);
  if (c.info == nullptr)
    return Outcome(JobOutcome::NotReady, std::string(c.dest->name) + ": " + LastError());
  return {};
}

// The page size of the queue's default media; Letter when it names none.
PageSize DefaultPage(const Connection& c) {
  cups_size_t size;
  PageSize page;
  if (cupsGetDestMediaDefault(c.http, c.dest, c.info, CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
      size.width > 0 && size.length > 0) {
    // cups_size_t counts hundredths of a millimetre.
    page.width = size.width * 72.0 / 2540.0;
    page.height = size.length * 72.0 / 2540.0;
  }
  return page;
}

// The page size of media (the first of a list such as "a4,tray1"), as the
// queue knows it, else as its name says; the queue's default for a name not known.
PageSize MediaPage(const Connection& c, std::string media) {
  media = media.substr(0, media.find(','));
  cups_size_t size;
  PageSize page;
  if (cupsGetDestMediaByName(c.http, c.dest, c.info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT,
                             &size) &&
      size.width > 0 && size.length > 0) {
    page.width = size.width * 72.0 / 2540.0;
    page.height = size.length * 72.0 / 2540.0;
    return page;
  }
  if (PaperByName(media, page)) return page;
  return DefaultPage(c);
}

// The options a job goes with: the destination's, as lp takes them, and the caller's.
struct JobOptions {
  int count = 0;
  cups_option_t* options = nullptr;
  JobOptions(const Connection& c, const JobSettings& settings) {
    for (int i = 0; i < c.dest->num_options; ++i)
      count = cupsAddOption(c.dest->options[i].name, c.dest->options[i].value, count, &options);
    if (settings.copies > 0)
      count = cupsAddOption("copies", std::to_string(settings.copies).c_str(), count, &options);
  }
  ~JobOptions() { cupsFreeOptions(count, options); }
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;
  const char* Get(const char* name) const { return cupsGetOption(name, count, options); }
};

// Writes the document's bytes into the open request; false when the server
// stopped taking them.
bool Send(http_t* http, const unsigned char* bytes, std::size_t length) {
  return cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes), length) ==
         HTTP_STATUS_CONTINUE;
}

bool StopAsked(const JobSettings& settings) {
  return settings.stop != nullptr && *settings.stop != 0;
}

// Sends the image as it is; false when it could not be read or sent, or the job was given up.
bool SendRaw(http_t* http, std::FILE* image, const JobSettings& settings, std::string& failure) {
  std::vector<unsigned char> chunk(65536);
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), image)) > 0) {
    if (StopAsked(settings)) return false;
    if (!Send(http, chunk.data(), n)) return false;
  }
  if (std::ferror(image)) failure = "cannot read the print job back";
  return failure.empty();
}

// Draws the image as a PDF and sends it as it is made.
bool SendPdf(http_t* http, std::FILE* image, PageSize page, const std::string& title,
             const JobSettings& settings, std::string& failure) {
  bool sent = true;
  PdfDrawing drawing(page, [&](const unsigned char* bytes, std::size_t length) {
    sent = sent && !StopAsked(settings) && Send(http, bytes, length);
    return sent;
  });
  drawing.SetTitle(title);
  if (!drawing.FeedFrom(image)) failure = "cannot read the print job back";
  if (failure.empty() && !drawing.Finish() && sent) failure = drawing.Error();
  return failure.empty() && sent;
}

// Cancels a job whose document never arrived whole.
void CancelJob(const Connection& c, int jobId) {
  if (jobId <= 0) return;
  cupsCancelDestJob(c.http, c.dest, jobId);
}

// What the job and its printer say now; null when the server did not answer.
ipp_t* JobAttributes(const Connection& c, int jobId) {
  static const char* const wanted[] = {"job-state", "job-state-reasons",
                                       "job-printer-state-message", "job-impressions-completed",
                                       "job-media-sheets-completed"};
  ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, c);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr,
                wanted);
  return cupsDoRequest(c.http, request, c.resource.c_str());
}

// What the job's printer is doing.
struct PrinterNow {
  bool stopped = false;
  bool busyWithAnother = false;  // printing a job other than ours
  bool hasOurs = false;          // the printer itself has taken the job it prints
  std::string message;           // its state message, which tells its progress
};

PrinterNow AskPrinter(const Connection& c, int jobId) {
  PrinterNow now;
  static const char* const wanted[] = {"printer-state", "printer-state-reasons",
                                       "printer-state-message"};
  ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, c);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                wanted);
  ipp_t* response = cupsDoRequest(c.http, request, c.resource.c_str());
  if (response == nullptr) return now;
  const int state = Integer(response, "printer-state");
  now.message = Text(response, "printer-state-message");
  now.stopped = state == IPP_PSTATE_STOPPED;
  // The ipp backend says so once the network printer has the whole document
  // and it only waits for the printer to finish.
  now.hasOurs = HasKeyword(response, "printer-state-reasons", "cups-waiting-for-job-completed");
  ippDelete(response);
  if (state != IPP_PSTATE_PROCESSING) return now;

  static const char* const ids[] = {"job-id"};
  request = NewRequest(IPP_OP_GET_JOBS, c);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "processing");
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                ids);
  response = cupsDoRequest(c.http, request, c.resource.c_str());
  for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a != nullptr;
       a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER)) {
    if (ippGetInteger(a, 0) != jobId) now.busyWithAnother = true;
  }
  ippDelete(response);
  return now;
}

// The job's failure in the server's words: its printer's message, else its reasons.
std::string JobFailure(ipp_t* job, const char* what) {
  std::string message = Text(job, "job-printer-state-message");
  std::string reasons = Keywords(job, "job-state-reasons");
  std::string detail = std::string("job ") + what;
  if (!message.empty()) return detail + ": " + message;
  if (!reasons.empty() && reasons != "none") detail += " (" + reasons + ")";
  return detail;
}

// True when a completed job's document did not reach paper. CUPS ends a job
// "completed" when its backend exits without an error, even where the
// printer refused the document ("Unable to add document to print job."); the
// error then stays as the job's printer message, which a job that printed
// ends without.
bool CompletedWithErrors(ipp_t* job) {
  if (!Text(job, "job-printer-state-message").empty()) return true;
  static const char* const failures[] = {"job-completed-with-errors", "document-format-error",
                                         "document-unprintable-error", "document-access-error",
                                         "unsupported-document-format", "job-aborted-by-system"};
  for (const char* reason : failures) {
    if (HasKeyword(job, "job-state-reasons", reason)) return true;
  }
  return false;
}

JobResult Follow(const Connection& c, int jobId, const JobSettings& settings, double seconds) {
  const auto quiet = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
  auto deadline = Clock::now() + quiet;
  std::string progress;  // what the job and its printer said last
  for (;;) {
    ipp_t* job = JobAttributes(c, jobId);
    if (job == nullptr) return {};  // the server has the job; it no longer answers for it
    const int state = Integer(job, "job-state");
    JobResult result;
    bool over = true;
    bool taking = false;  // the printer is being given the job
    std::string now = std::to_string(state) + '/' +
                      std::to_string(Integer(job, "job-impressions-completed")) + '/' +
                      std::to_string(Integer(job, "job-media-sheets-completed")) + '/' +
                      Text(job, "job-printer-state-message") + '/' +
                      Keywords(job, "job-state-reasons");
    switch (state) {
      case IPP_JSTATE_COMPLETED:
        if (CompletedWithErrors(job))
          result = Outcome(JobOutcome::Refused, JobFailure(job, "not printed"));
        break;
      case IPP_JSTATE_ABORTED:
        result = Outcome(JobOutcome::Refused, JobFailure(job, "aborted"));
        break;
      case IPP_JSTATE_CANCELED:
        result = Outcome(JobOutcome::Refused, JobFailure(job, "cancelled"));
        break;
      case IPP_JSTATE_STOPPED:
        result = Outcome(JobOutcome::Queued, "left queued: the printer is stopped");
        break;
      case IPP_JSTATE_PENDING:
      case IPP_JSTATE_HELD: {
        const PrinterNow printer = AskPrinter(c, jobId);
        over = printer.stopped || printer.busyWithAnother;  // it waits in the queue
        if (printer.stopped) {
          result = Outcome(JobOutcome::Queued, "left queued: the printer is stopped");
        } else if (printer.busyWithAnother) {
          result = Outcome(JobOutcome::Queued, "left queued behind other jobs");
        }
        break;
      }
      default: {  // being printed: over once the printer has it
        const PrinterNow printer = AskPrinter(c, jobId);
        over = printer.hasOurs;
        taking = true;
        now += '/' + printer.message;
      }
    }
    ippDelete(job);
    if (over) return result;
    if (StopAsked(settings)) {
      // Given up: a job the printer is taking is left to it; one still
      // waiting for it is cancelled.
      if (taking) return Outcome(JobOutcome::LeftToPrinter, "job left to the printer");
      CancelJob(c, jobId);
      return Outcome(JobOutcome::Stopped, "job cancelled");
    }
    // Followed for as long as something changes, and then for a while more.
    if (now != progress) {
      progress = now;
      deadline = Clock::now() + quiet;
    }
    if (Clock::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

bool FormatFromSetting(const char* setting, JobFormat& format) {
  if (setting == nullptr || *setting == '\0') {
    format = JobFormat::ByQueue;
  } else if (std::strcmp(setting, "raw") == 0) {
    format = JobFormat::Raw;
  } else if (std::strcmp(setting, "pdf") == 0) {
    format = JobFormat::Pdf;
  } else {
    return false;
  }
  return true;
}

bool PaperByName(const std::string& name, PageSize& page) {
  pwg_media_t* media = pwgMediaForPWG(name.c_str());
  if (media == nullptr) media = pwgMediaForLegacy(name.c_str());
  if (media == nullptr) media = pwgMediaForPPD(name.c_str());
  if (media == nullptr && !name.empty()) {
    // libpaper's names ("a4", "letter") are PPD names in lower case.
    std::string ppd = name;
    ppd[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(ppd[0])));
    media = pwgMediaForPPD(ppd.c_str());
  }
  if (media == nullptr || media->width <= 0 || media->length <= 0) return false;
  // PWG sizes count hundredths of a millimetre.
  page.width = media->width * 72.0 / 2540.0;
  page.height = media->length * 72.0 / 2540.0;
  return true;
}

JobResult PrintImage(std::FILE* image, const std::string& queue, JobFormat format,
                     const JobSettings& settings, double followSeconds) {
  Connection c;
  JobResult connected = Connect(c, queue);
  if (connected.outcome != JobOutcome::Printed) return connected;
  const JobOptions options(c, settings);
  const std::string title = settings.title.empty() ? "rebill" : settings.title;

  if (format == JobFormat::ByQueue)
    format = IsRaw(AskQueue(c).makeAndModel) ? JobFormat::Raw : JobFormat::Pdf;
  PageSize page;
  if (format == JobFormat::Pdf) {
    const char* media = options.Get("media");
    page = media != nullptr ? MediaPage(c, media) : DefaultPage(c);
    // The font is looked for before a job exists, so that a missing one sends nothing.
    PdfDrawing probe(page, [](const unsigned char*, std::size_t) { return true; });
    if (!probe.Ok()) return Outcome(JobOutcome::NotReady, probe.Error());
  }

  if (StopAsked(settings)) return Outcome(JobOutcome::Stopped, "job never queued");
  int jobId = 0;
  if (cupsCreateDestJob(c.http, c.dest, c.info, &jobId, title.c_str(), options.count,
                        options.options) > IPP_STATUS_OK_CONFLICTING) {
    return Outcome(JobOutcome::Refused, LastError());
  }
  const char* mime = format == JobFormat::Raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
  if (cupsStartDestDocument(c.http, c.dest, c.info, jobId, title.c_str(), mime, 0, nullptr, 1) !=
      HTTP_STATUS_CONTINUE) {
    std::string why = LastError();
    CancelJob(c, jobId);
    return Outcome(JobOutcome::Refused, why);
  }
  std::string failure;
  const bool sent = format == JobFormat::Raw
                        ? SendRaw(c.http, image, settings, failure)
                        : SendPdf(c.http, image, page, title, settings, failure);
  if (StopAsked(settings)) {
    // Given up while it was sent: the server never had it whole.
    cupsFinishDestDocument(c.http, c.dest, c.info);
    CancelJob(c, jobId);
    return Outcome(JobOutcome::Stopped, "job cancelled");
  }
  const ipp_status_t finished = cupsFinishDestDocument(c.http, c.dest, c.info);
  if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
    if (failure.empty()) failure = LastError();
    CancelJob(c, jobId);
    return Outcome(JobOutcome::Refused, failure);
  }
  return Follow(c, jobId, settings, followSeconds);
}

JobResult ListQueues(std::vector<QueueListing>& queues) {
  queues.clear();
  static const char* const wanted[] = {"printer-name", "printer-state", "printer-is-accepting-jobs",
                                       "printer-make-and-model"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                wanted);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (response == nullptr) {
    return Outcome(JobOutcome::NotReady,
                   std::string("no print server: ") + cupsServer() + ": " + LastError());
  }
  // A server without a queue says "not found".
  const ipp_status_t status = cupsLastError();
  if (status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    return Outcome(JobOutcome::NotReady, "the print server lists no printers: " + LastError());
  }

  // One group of printer attributes per queue, a separator between them.
  QueueListing queue;
  const auto keep = [&] {
    if (!queue.name.empty()) queues.push_back(queue);
    queue = QueueListing{};
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || name == nullptr) {
      keep();
      continue;
    }
    const std::string attribute = name;
    const char* text = ippGetString(a, 0, nullptr);
    if (attribute == "printer-name" && text != nullptr) {
      queue.name = text;
    } else if (attribute == "printer-state") {
      const int state = ippGetInteger(a, 0);
      queue.state = state == IPP_PSTATE_STOPPED      ? QueueListing::Stopped
                    : state == IPP_PSTATE_PROCESSING ? QueueListing::Processing
                                                     : QueueListing::Idle;
    } else if (attribute == "printer-is-accepting-jobs") {
      queue.accepting = ippGetBoolean(a, 0) != 0;
    } else if (attribute == "printer-make-and-model") {
      queue.raw = IsRaw(text != nullptr ? text : "");
    }
  }
  keep();
  ippDelete(response);

  // The default: where a job that names no queue goes (none when that fails).
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)) {
    for (QueueListing& listed : queues)
      listed.isDefault = strcasecmp(listed.name.c_str(), dest->name) == 0;
    cupsFreeDests(1, dest);
  }
  std::sort(queues.begin(), queues.end(),
            [](const QueueListing& a, const QueueListing& b) { return a.name < b.name; });
  return {};
}
