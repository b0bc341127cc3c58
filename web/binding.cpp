// The page's WebAssembly module: C exports that the worker calls (web/site/
// worker.js), over the reader library on the browser's service layer. One
// archive at a time; its bytes are read in slices through the worker's
// tavo_input, expanded bytes go to its tavo_output.
//
// Every answer is left in one block of 32-bit words, the Report, which the
// worker reads by index: numbers as they are, texts as pointers to UTF-8
// with a NUL behind, valid until the next call. The texts are the tool's:
// names and comments in code page 437 shown as their characters, control
// bytes as their glyphs (never markup: the page sets them as text), methods
// and kinds by the names `tavo list` gives them, dates as it writes them.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "archive/pe_image.h"
#include "driver/report.h"
#include "platform/browser_dos.h"
#include "reader/reader.h"
#include "tool_text.h"

namespace {

using namespace tavo;

// The worker's side.
extern "C" {
// Fills `into` with up to `count` bytes of the file from `position`; gives
// the count (fewer when only part of them was at hand, 0 at the file's end),
// or -1 when the read failed.
__attribute__((import_module("env"), import_name("tavo_input"))) std::int32_t HostInput(std::uint32_t position,
                                                                                      std::uint8_t* into,
                                                                                      std::uint32_t count);
// Takes expanded bytes; 0 when they could not be kept.
__attribute__((import_module("env"), import_name("tavo_output"))) std::int32_t HostOutput(const std::uint8_t* bytes,
                                                                                        std::uint32_t count);
}

// What tavo_next reports.
enum class EventKind : std::uint32_t { End = 0, Member = 1, Damage = 2, Comment = 3, Record = 4 };
// How the walk through the members ended (Report::kind at the End).
enum class WalkEnding : std::uint32_t { Marker = 0, CutOff = 1, ReadFailed = 2 };
// What became of a member (tavo_expand's answer, and Report::outcome of a
// Member event: whether it can be expanded at all).
enum class Verdict : std::uint32_t { Passed = 0, Damaged = 1, Unsupported = 2 };

// The block the worker reads; the order of the fields is worker.js's R.
struct Report {
  std::uint32_t kind, offset, method, packed, expanded, date, time, crc;
  std::uint32_t skipped, recordType, memberIndex, length, outcome, dosCode, detail;
  const char* name;
  const char* methodName;
  const char* dateText;
  const char* timeText;
  const char* message;
  const char* kindName;
};
static_assert(sizeof(Report) == 21 * 4, "worker.js reads 21 words");

// Each handle reads the file through a window of its own (a quarter of
// this), filled by one slice of the File: the walks read headers a few bytes
// at a time, and a member's data in blocks. Every slice costs the browser a
// round trip to where the File's bytes are, so long runs are read in slices
// of up to 4 MiB (bench/web.sh measures the difference).
constexpr std::size_t kWindowBytes = std::size_t{16} << 20;

std::int32_t ReadInput(void*, std::uint32_t position, std::span<std::uint8_t> into) {
  return HostInput(position, into.data(), static_cast<std::uint32_t>(into.size()));
}

ExpansionArena arena;
std::uint8_t window[kWindowBytes];

// One archive: its service layer, the reader, and where the walk stands.
struct Session {
  explicit Session(std::uint64_t size) : dos(size, ReadInput, nullptr, window, arena.bytes, arena.lent), reader(dos) {}

  BrowserDos dos;
  Reader reader;
  OpenedArchive archive;
  // The walk: the member headers, then the comments' turns through the
  // trailing records, as `tavo list` takes them.
  enum class Phase : std::uint8_t { Members, Records, Over } phase = Phase::Members;
  std::optional<MemberCursor> members;
  std::optional<CommentTurns> comments;
  std::uint32_t memberCount = 0;
  std::uint32_t turn = 0;             // the next comment turn to take
  bool walkOn = true;                 // the comment found last has had its turn
  bool commentReading = false;        // a comment's text is being read
  bool commentHeldCr = false;         // a CR at a chunk's end, waiting for what follows
};

std::optional<Session> session;

// The file's bytes in the module's memory, read there by the worker after
// the listing (up to a size it chooses): the tests and downloads that follow
// read them from here rather than from the File. Kept from one file to the
// next, and grown when a larger one comes.
std::uint8_t* image = nullptr;
std::uint32_t imageCapacity = 0;

Report report;
// Texts of the report, kept until the next call.
std::string nameText, dateText, timeText, messageText;
std::uint8_t textBuffer[16384];  // a comment's chunk as UTF-8
std::uint8_t rawChunk[4096];     // a comment's chunk as stored

const char* Keep(std::string& slot, std::string text) {
  slot = std::move(text);
  return slot.c_str();
}

// The tool's words for what became of a member: empty for one that passed.
std::string OutcomeText(const MemberResult& result) {
  if (SaidAsDosText(result)) return DosErrorText(result.dosCode);
  const Said& said = WordsFor(result.outcome).tool;
  if (said.head == nullptr) return {};
  std::string text = said.head;
  if (said.between == Between::Detail) text += std::to_string(result.detail);
  return text + said.tail;
}

// The lines the tool shows for damage a walk passed over (the warning,
// and how far it skipped when a good record came), one after the other.
std::string DamageText(const WalkEvent& event) {
  const WalkLines lines = LinesOf(event);
  std::string text;
  for (int i = 0; i < lines.count; ++i) {
    const WalkLine& line = lines.line[i];
    if (i != 0) text += ' ';
    text += line.head;
    if (line.numbered) text += std::to_string(line.number);
    text += line.tail;
  }
  return text;
}

void ReportMember(const Member& m) {
  const MemberHeader& h = m.header;
  report.offset = m.offset;
  report.method = h.method();
  report.packed = h.compressedSize();
  report.expanded = h.expandedSize();
  report.date = h.date();
  report.time = h.time();
  report.crc = h.crc();
  report.name = Keep(nameText, tool::NameText(m.name));
  report.methodName = tool::MethodName(h.method());
  report.dateText = Keep(dateText, tool::DosDateText(h.date()));
  report.timeText = Keep(timeText, tool::DosTimeText(h.time()));
  const bool supported = MethodSupported(h.method());
  report.outcome = static_cast<std::uint32_t>(supported ? Verdict::Passed : Verdict::Unsupported);
  report.message =
      supported ? "" : Keep(messageText, OutcomeText({MemberOutcome::UnsupportedMethod, 0, h.method()}));
}

void Clear() {
  report = Report{};
  report.name = report.methodName = report.dateText = report.timeText = report.message = report.kindName = "";
}

// The end of the walk: how the member headers ended.
EventKind Ending(WalkEnding ending, std::uint16_t dosCode) {
  session->phase = Session::Phase::Over;
  report.kind = static_cast<std::uint32_t>(ending);
  report.dosCode = dosCode;
  report.message = ending == WalkEnding::ReadFailed ? DosErrorText(dosCode) : "";
  return EventKind::End;
}

EventKind FromDamage(const WalkEvent& e) {
  report.offset = e.offset;
  report.skipped = e.skipped;
  report.message = Keep(messageText, DamageText(e));
  return EventKind::Damage;
}

EventKind NextMemberEvent(Session& s) {
  const WalkEvent e = s.members->Next();
  switch (e.event) {
    case Event::Member:
      ++s.memberCount;
      ReportMember(s.members->member());
      return EventKind::Member;
    case Event::Damage:
      return FromDamage(e);
    case Event::ReadFailed:
      return Ending(WalkEnding::ReadFailed, e.dosCode);
    case Event::End:
    case Event::Record:
      break;
  }
  // The trailing records stand behind the end marker, and only an archive
  // whose walk came to it has them; one whose file ended is cut off.
  if (e.fileEnded) return Ending(WalkEnding::CutOff, 0);
  const HandleResult second = s.dos.Open("");
  if (second.handle == kNoHandle) return Ending(WalkEnding::ReadFailed, second.error);
  s.comments.emplace(s.reader, second.handle, s.members->RecordsStart());
  s.phase = Session::Phase::Records;
  return EventKind::End;  // not told: the caller goes on with the records
}

EventKind NextRecordEvent(Session& s) {
  for (;;) {
    // On to the next comment, passing other records and damage on the way,
    // once the comment found last has had its turn.
    if (s.walkOn) {
      WalkEvent e;
      if (s.comments->WalkOn(e)) {
        switch (e.event) {
          case Event::Damage:
            return FromDamage(e);
          case Event::Record: {
            const Record& record = s.comments->records().record();
            report.offset = record.offset;
            report.recordType = record.type;
            report.memberIndex = record.memberIndex;
            report.length = record.length;
            return EventKind::Record;
          }
          case Event::ReadFailed:
            return Ending(WalkEnding::ReadFailed, e.dosCode);
          default:
            continue;
        }
      }
      s.walkOn = false;
    }
    // A turn for the archive, then one for each member.
    if (s.turn > s.memberCount) return Ending(WalkEnding::Marker, 0);
    const std::uint32_t turn = s.turn++;
    if (s.comments->TakeTurn()) {
      s.walkOn = true;
      report.memberIndex = turn;
      report.offset = s.comments->records().record().offset;
      report.length = s.comments->records().record().length;
      s.commentReading = true;
      s.commentHeldCr = false;
      return EventKind::Comment;
    }
  }
}

}  // namespace

extern "C" {

// The report block, for the worker to read.
__attribute__((export_name("tavo_report"))) Report* TavoReport() { return &report; }
// Where tavo_comment_chunk leaves its text.
__attribute__((export_name("tavo_text"))) std::uint8_t* TavoText() { return textBuffer; }

// Opens the file of `sizeHigh` * 2^32 + `sizeLow` bytes and finds its
// archive. 0: found (the report has its kind and offset); 1: no archive
// in it; 2: it could not be read (the report's message).
__attribute__((export_name("tavo_open"))) std::int32_t TavoOpen(std::uint32_t sizeLow, std::uint32_t sizeHigh) {
  session.reset();
  session.emplace((std::uint64_t{sizeHigh} << 32) | sizeLow);
  Clear();
  Session& s = *session;
  if (TakeMemory(s.reader) != Status::Ok) {
    report.message = kMsgNoMemory;
    return 2;
  }
  s.archive = OpenArchive(s.reader, "");
  report.kind = static_cast<std::uint32_t>(s.archive.location.kind);
  report.kindName = ArchiveKindName(s.archive.location.kind);
  report.offset = s.archive.location.start;
  if (s.archive.status == Status::Fatal) {
    report.dosCode = s.archive.dosCode;
    report.message = DosErrorText(s.archive.dosCode);
    return 2;
  }
  if (s.archive.status != Status::Ok) return 1;
  // A signed self-extractor's archive and its records end where the
  // signature begins, as the tool reads them.
  s.dos.EndInputAt(ArchiveDataEnd(s.dos, s.archive.handle, s.archive.location.start));
  s.members.emplace(s.reader, s.archive.handle, s.archive.location.start);
  return 0;
}

// The next event of the walk, into the report: a member, damage passed
// over, a comment (its text through tavo_comment_chunk), another trailing
// record; or the End, whose kind tells how the member headers ended.
__attribute__((export_name("tavo_next"))) std::int32_t TavoNext() {
  Clear();
  if (!session || !session->members) {
    report.kind = static_cast<std::uint32_t>(WalkEnding::Marker);
    return static_cast<std::int32_t>(EventKind::End);
  }
  Session& s = *session;
  s.commentReading = false;
  if (s.phase == Session::Phase::Members) {
    const EventKind kind = NextMemberEvent(s);
    if (s.phase != Session::Phase::Records) return static_cast<std::int32_t>(kind);
  }
  if (s.phase == Session::Phase::Records) return static_cast<std::int32_t>(NextRecordEvent(s));
  report.kind = static_cast<std::uint32_t>(WalkEnding::Marker);
  return static_cast<std::int32_t>(EventKind::End);
}

// The next piece of the comment just reported, as UTF-8 in tavo_text's
// buffer: its byte count, 0 at the comment's end, -1 after a read that
// failed. A line break (CR LF or LF) is a LF; a CR LF split between two
// pieces is held back, so that a piece never ends inside one.
__attribute__((export_name("tavo_comment_chunk"))) std::int32_t TavoCommentChunk() {
  if (!session || !session->commentReading) return 0;
  Session& s = *session;
  std::string raw = s.commentHeldCr ? "\r" : "";
  s.commentHeldCr = false;
  const CommentTurns::TextChunk chunk = s.comments->ReadText(rawChunk);
  if (chunk.status == Status::Fatal) {
    s.commentReading = false;
    return -1;
  }
  if (chunk.status != Status::Ok) s.commentReading = false;
  raw.append(reinterpret_cast<const char*>(chunk.text.data()), chunk.text.size());
  if (s.commentReading && !raw.empty() && raw.back() == '\r') {
    raw.pop_back();
    s.commentHeldCr = true;
  }
  const std::string text = tool::Printable(raw);
  // Each stored byte is at most three bytes of UTF-8.
  static_assert(sizeof textBuffer >= 3 * (sizeof rawChunk + 1));
  for (std::size_t i = 0; i < text.size(); ++i) textBuffer[i] = static_cast<std::uint8_t>(text[i]);
  if (text.empty() && s.commentReading) return TavoCommentChunk();
  return static_cast<std::int32_t>(text.size());
}

// Room in the module's memory for an image of the open file's `size`
// bytes, for the worker to fill: its address, or 0 when there is not that
// much memory. The open archive reads none of it until tavo_image_filled.
__attribute__((export_name("tavo_image"))) std::uint8_t* TavoImage(std::uint32_t size) {
  if (session) session->dos.HoldInputImage(nullptr, 0);
  if (size > imageCapacity) {
    std::free(image);
    image = static_cast<std::uint8_t*>(std::malloc(size));
    imageCapacity = image == nullptr ? 0 : size;
  }
  return image;
}

// The image's first `filled` bytes are the file's: the open archive's reads
// of them are served from it from now on.
__attribute__((export_name("tavo_image_filled"))) void TavoImageFilled(std::uint32_t filled) {
  if (session && image != nullptr) session->dos.HoldInputImage(image, filled < imageCapacity ? filled : imageCapacity);
}

// Expands the member whose header is at `offset` (as a Member event gave
// it), handing its bytes to tavo_output. Gives a Verdict; the report's
// message has the words for one that did not pass.
__attribute__((export_name("tavo_expand"))) std::int32_t TavoExpand(std::uint32_t offset) {
  Clear();
  if (!session || !session->members) return static_cast<std::int32_t>(Verdict::Damaged);
  Session& s = *session;
  MemberCursor one(s.reader, s.archive.handle, offset);
  const WalkEvent e = one.Next();
  if (e.event != Event::Member) {
    report.message = kMsgBadHeader;
    return static_cast<std::int32_t>(Verdict::Damaged);
  }
  Sink sink;
  sink.write = [](void*, std::span<const std::uint8_t> bytes) -> std::uint16_t {
    return HostOutput(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0 ? 0 : dos_error::kWriteFault;
  };
  const MemberResult result = Expand(s.reader, one.member(), sink, ExpandHooks{});
  report.outcome = result.ok() ? 0 : 1;
  report.dosCode = result.dosCode;
  report.detail = result.detail;
  report.message = Keep(messageText, OutcomeText(result));
  if (result.ok()) return static_cast<std::int32_t>(Verdict::Passed);
  return static_cast<std::int32_t>(result.outcome == MemberOutcome::UnsupportedMethod ? Verdict::Unsupported
                                                                                     : Verdict::Damaged);
}

}  // extern "C"
