// The reader library: what every program that reads archives is a client
// of. The extractor's driver, the tool and the web page open an archive,
// walk it as a sequence of events and expand the members they want into
// sinks of their own; the library never prints, never changes directory and
// never reads a key. What to do about an existing file, and where the files
// go, are parameters.
//
// Like the rest of the core it uses no exceptions, no RTTI and no heap: its
// memory is taken through the Dos interface (TakeMemory) and held until the
// Dos goes, and everything it gives back is a value. No call keeps a
// pointer it was given beyond its return, unless it says so.
//
// Every step answers with a graded Status. The extractor's exit classes
// come from these grades: Warning and Failed count as damage (1), Fatal as
// a failed DOS service (7) or no memory (2).
//
// A whole walk, as the extractor makes it (src/driver/run_archive.cpp):
//
//   Reader reader(dos);                       TakeMemory(reader)
//   MemberCursor scan(reader, first, start);  Next() while it gives a Member or Damage
//   CommentTurns comments(reader, first, scan.RecordsStart());
//   WalkOn() to the first comment, TakeTurn() for the archive's comment
//   MemberCursor members(reader, second, start);
//   for each Member: TakeTurn() for its comment, then Extract (or Expand)
//
// A program that puts members into the directories their type-2 records
// name walks the records once more, on a handle of its own, beside the
// members: DirectoryTurns, one TakeTurn() a member, before Extract.
//
// An archive in memory, as a page holds it:
//
//   static ExpansionArena arena;
//   BytesFile file(bytes, arena.bytes, arena.lent);
//   Reader reader(file);                      TakeMemory(reader)
//   OpenedArchive archive = OpenArchive(reader, "");
//   MemberCursor members(reader, archive.handle, archive.location.start);
//   Expand(reader, members.member(), sink, hooks) for the member wanted
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/locate_archive.h"
#include "archive/member_header.h"
#include "archive/archive_walk.h"
#include "archive/trailer.h"
#include "expand/block_pump.h"
#include "platform/dos.h"
#include "platform/paragraph_arena.h"
#include "reader/member_path.h"

namespace tavo {

// ---------------------------------------------------------------------------
// Grades.

enum class Status : std::uint8_t {
  Ok,       // done, or found: go on
  Warning,  // damage was met and passed over; the walk went on
  End,      // the walk has come to its end
  Failed,   // this entry failed; the ones after it may still be read
  Fatal,    // nothing more can be read or written: stop
};

// ---------------------------------------------------------------------------
// The reader: the Dos it reads the archive's file through, the memory it
// expands in, and whose rules it reads by. One per archive at a time; the
// cursors and calls below take it by reference and must not outlive it.

// Whose rules a reader follows.
enum class Rules : std::uint8_t {
  // The self-extractor's, as the DOS program read archives: every header
  // 29 bytes long, and only the methods it expands (MethodSupported).
  Extractor,
  // The tool's: each header as long as its method's (a method-1 header has
  // no expanded size: it is the compressed size), and every method the tool
  // reads (ToolReadsMethod).
  Tool,
};

struct Reader {
  explicit Reader(Dos& services, Rules readBy = Rules::Extractor) : dos(services), rules(readBy) {}
  Dos& dos;
  Rules rules;
  Expansion memory;  // the work area, the lent memory and the buffers, once TakeMemory has filled it
};

// How the reader's rules read member headers.
constexpr HeaderLengths LengthsOf(const Reader& reader) {
  return reader.rules == Rules::Tool ? HeaderLengths::ByMethod : HeaderLengths::Uniform;
}

// Whether a reader with these rules expands `method`.
bool Expands(const Reader& reader, std::uint8_t method);

// Takes the memory expansion works in, through the reader's Dos, as the
// extractor sizes it: the work area (40214 bytes), the memory the host
// lends beside it, then the input buffer from about half of what is free
// and the output buffer from the rest (TakeBuffer). Ok, or Fatal when one
// of them cannot be had. What was taken is never given back: it is the
// Dos's, for as long as the Dos lives.
Status TakeMemory(Reader& reader);

// A buffer from free memory: a multiple of 512 bytes from 1024 to 65024,
// about 1/`divisor` of what is free, leaving 6000 bytes free. Empty when
// that is not to be had.
std::span<std::uint8_t> TakeBuffer(Dos& dos, std::uint16_t divisor);

// ---------------------------------------------------------------------------
// Opening.

struct OpenedFile {
  Status status = Status::Fatal;  // Ok, or Fatal with `dosCode`
  Handle handle = kNoHandle;
  std::uint16_t dosCode = 0;
};

// Opens `path` for reading through the reader's Dos. The handle is the
// Dos's: the library never closes one (a Dos closes its handles when it
// goes, or its owner closes them through it).
OpenedFile OpenFile(Reader& reader, const char* path);

struct OpenedArchive {
  // Ok; Failed: the file holds no archive (its handle stays open); Fatal:
  // it could not be opened or read (`dosCode`).
  Status status = Status::Fatal;
  Handle handle = kNoHandle;
  ArchiveLocation location;  // its kind, and where its first header is
  std::uint16_t dosCode = 0;
};

// Opens `path` and finds where its archive starts: at its first byte (a
// plain archive), at the start stamped into a self-extractor of ours, behind
// the image of a DOS-made one, or found by scanning (LocateArchive), with
// headers read by the reader's rules.
OpenedArchive OpenArchive(Reader& reader, const char* path);

// An archive held in memory (a browser's buffer, a test's bytes) as a file,
// through a Dos of its own: every Open, whatever the path, gives a handle on
// `bytes`, at most kBytesFileHandles at once. Its memory comes from `arena`
// (16-byte aligned, with the free figure of ParagraphArena) and `lent`
// (kLentMemorySize bytes for the decoders): an ExpansionArena's two arrays
// hold what TakeMemory takes. Nothing else is served: it
// prints nothing, reads no key, and creates no file (a Reader on it can
// Expand into sinks, not Extract). It keeps `bytes` and both spans, which
// must outlive it.
inline constexpr std::size_t kBytesFileHandles = 4;

class BytesFile final : public Dos {
 public:
  BytesFile(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> arena, std::span<std::uint8_t> lent)
      : bytes_(bytes), memory_(arena), lent_(lent) {}

  void WriteChar(std::uint8_t) override {}
  int ReadKeyEcho() override { return -1; }
  bool ConsoleShowsProgress() override { return false; }
  std::uint8_t DosMajorVersion() override { return 5; }
  BlockResult Allocate(std::uint16_t paragraphs) override { return memory_.Allocate(paragraphs); }
  std::span<std::uint8_t> LentMemory() override { return lent_; }
  // The overrides are inline, as the other layers' are, so that the class
  // has no key function and its type information comes with every user.
  HandleResult Open(const char*) override {
    for (std::size_t i = 0; i < kBytesFileHandles; ++i) {
      if (open_[i]) continue;
      open_[i] = true;
      position_[i] = 0;
      return {static_cast<Handle>(kFirstHandle + i), 0};
    }
    return {kNoHandle, dos_error::kTooManyOpenFiles};
  }
  void Close(Handle handle) override {
    if (std::uint32_t* at = PositionOf(handle)) open_[at - position_] = false;
  }
  CountResult Read(Handle handle, std::span<std::uint8_t> into) override {
    std::uint32_t* at = PositionOf(handle);
    if (at == nullptr) return {0, dos_error::kInvalidHandle};
    // Positions are 32-bit: bytes from 2^32 - 1 on are out of reach.
    const std::size_t size = bytes_.size() < kLastPosition ? bytes_.size() : kLastPosition;
    std::size_t n = *at >= size ? 0 : size - *at;
    if (n > into.size()) n = into.size();
    for (std::size_t i = 0; i < n; ++i) into[i] = bytes_[*at + i];
    *at += static_cast<std::uint32_t>(n);
    return {static_cast<std::uint16_t>(n), 0};
  }
  CountResult Write(Handle, std::span<const std::uint8_t>) override { return {0, dos_error::kAccessDenied}; }
  std::uint32_t Seek(Handle handle, SeekFrom from, std::uint32_t offset) override {
    std::uint32_t* at = PositionOf(handle);
    if (at == nullptr) return 0;
    const std::int64_t target = from == SeekFrom::Start ? static_cast<std::int64_t>(offset)
                                                        : static_cast<std::int64_t>(*at) + static_cast<std::int32_t>(offset);
    if (target >= 0 && target <= static_cast<std::int64_t>(kLastPosition)) *at = static_cast<std::uint32_t>(target);
    return *at;
  }
  HandleResult OpenDestination(const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  HandleResult OpenDirectory(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  bool FileExists(Handle, const char*) override { return false; }
  void SetFileDateTime(Handle, std::uint16_t, std::uint16_t) override {}
  HandleResult CreateStaged(Handle, const char*) override { return {kNoHandle, dos_error::kAccessDenied}; }
  CallResult Publish(Handle) override { return dos_error::kInvalidHandle; }
  void Discard(Handle) override {}

 private:
  static constexpr Handle kFirstHandle = 5;
  std::uint32_t* PositionOf(Handle handle) {
    const std::size_t i = static_cast<std::size_t>(handle - kFirstHandle);
    return handle >= kFirstHandle && i < kBytesFileHandles && open_[i] ? &position_[i] : nullptr;
  }
  std::span<const std::uint8_t> bytes_;
  ParagraphArena memory_;
  std::span<std::uint8_t> lent_;
  bool open_[kBytesFileHandles] = {};
  std::uint32_t position_[kBytesFileHandles] = {};
};

// ---------------------------------------------------------------------------
// Walking: the events.

// A member header, as a walk meets it, read by the reader's rules (under
// the tool's, a short header's expanded size is its compressed size). Plain
// data: a cursor fills it in whole before it gives it.
struct Member {
  MemberHeader header;
  char name[kNameFieldSize + 1];  // the name up to its NUL, never beyond its field
  std::uint32_t offset;           // the header's first byte in the file
  std::uint32_t dataOffset;       // its data's first byte, right behind the header
  Handle handle;                  // the handle it was read through; its data is read there
};

// A trailing record, as a walk meets it; its data follows at `dataOffset`.
// Plain data, as Member.
struct Record {
  std::uint8_t type;           // kRecordComment, kRecordDirectory, or any other but 0
  std::uint16_t memberIndex;   // 0: the archive; k: the k-th member header of a walk
  std::uint32_t length;        // bytes of data
  std::uint32_t offset;        // the record header's first byte
  std::uint32_t dataOffset;
};

enum class Event : std::uint8_t {
  Member,      // a member header, which the cursor's member() holds
  Record,      // a trailing record, which the cursor's record() holds
  Damage,      // bytes that are no header or record, passed over
  End,         // the end marker, the end of the records, or the end of the file
  ReadFailed,  // a read failed: `dosCode`; the walk is over
};

// One event of a walk, as a small value; what it found is held by the
// cursor until its next step.
// The grade of an event: Ok for a Member or a Record, Warning for Damage,
// End, and Fatal for a ReadFailed.
constexpr Status StatusOf(Event event) {
  switch (event) {
    case Event::Member:
    case Event::Record:
      return Status::Ok;
    case Event::Damage:
      return Status::Warning;
    case Event::End:
      break;
    case Event::ReadFailed:
      return Status::Fatal;
  }
  return Status::End;
}

struct WalkEvent {
  Event event = Event::End;
  bool fileEnded = false;     // End: the file ended while passing over damage, before an end marker or a record
  std::uint16_t dosCode = 0;  // ReadFailed
  // Damage: the first byte that is no header or record, and the bytes from
  // there to the first byte of the good one found behind it (at least 1);
  // `skipped` is 0 when the file ended, or a read failed, before one came.
  std::uint32_t offset = 0;
  std::uint32_t skipped = 0;

  Status status() const { return StatusOf(event); }
};

// ---------------------------------------------------------------------------
// Walking: the member headers.

// The walk through the member headers on `handle`, from the first one at
// `start` to the end marker: each header found, and the damage passed over
// before it, in file order. A member's data is not read by the walk: the
// next header is looked for right behind it, so a member may be expanded
// between two steps (its handle is then moved, which the next step mends).
// The cursor keeps only the header in hand.
class MemberCursor {
 public:
  MemberCursor(Reader& reader, Handle handle, std::uint32_t start);

  // The next event: a Member; Damage, after which the next call gives what
  // was found behind it (a Member or the End); the End (the end marker, or
  // the end of the file while passing over damage); ReadFailed. After the
  // End or a ReadFailed every call gives the End.
  WalkEvent Next();

  // The member of the last Member event, until the next call of Next.
  const Member& member() const { return member_; }

  // Where the trailing records begin: just behind the end marker, when the
  // walk ended at one.
  std::uint32_t RecordsStart() const { return PositionPlus(walk_.pastMarkPosition, 1); }

 private:
  Reader& reader_;
  HeaderWalk walk_;
  Member member_;
  std::uint32_t next_;  // where the next header is looked for
  WalkStep step_;       // the last step, whose outcome follows its damage
  bool hasPending_ = false;
  bool over_ = false;
};

// ---------------------------------------------------------------------------
// Walking: the trailing records.

// The walk through the trailing records on `handle`, from `start` (a member
// walk's RecordsStart) to their end: every record of type 1 and above (type
// 0 ends them), and the damage passed over before it, in file order.
class RecordCursor {
 public:
  RecordCursor(Reader& reader, Handle handle, std::uint32_t start);

  // The next event: a Record, whose data ReadData hands out, and what is
  // left of which the next call passes over (a length that would take the
  // walk backwards or past 2^32 ends the records there); Damage, after
  // which the next call gives what was found behind it; the End;
  // ReadFailed. After the End or a ReadFailed every call gives the End.
  WalkEvent Next();

  // The record of the last Record event, until the next call of Next.
  const Record& record() const { return record_; }

  // The next part of the current record's data, into `into`: at most what
  // is left of it. A count of 0 when it has all been read, or the file
  // ended.
  RecordData ReadData(std::span<std::uint8_t> into);

 private:
  Reader& reader_;
  RecordWalk walk_;
  Record record_;
  std::uint32_t start_;
  WalkStep step_;          // the last step, whose outcome follows its damage
  bool hasPending_ = false;
  bool started_ = false;
  bool inRecord_ = false;  // a record was given, whose data is not yet passed over
  bool over_ = false;
};

// The comments, turn by turn as the extractor prints them. Turn 0 is the
// archive's, turn k the k-th member header's, counted in 16 bits as the
// extractor counts them. The walk through the records moves on only when
// the comment found last has had its turn: records must come in ascending
// member order, and one whose turn has passed holds back every one behind
// it.
class CommentTurns {
 public:
  CommentTurns(Reader& reader, Handle handle, std::uint32_t start) : records_(reader, handle, start) {}

  // One step of the walk on to the next comment: gives each event met on
  // the way in `event` (Damage; a Record of another type, which records()
  // holds and whose data it hands out; a ReadFailed) and true; false, with
  // nothing in `event`, once a comment waits for its turn or the records
  // have ended.
  bool WalkOn(WalkEvent& event);

  // Takes the next turn. True when the comment that waits is this turn's:
  // its text is then read with ReadText, and the walk goes on with WalkOn.
  bool TakeTurn();

  // The next chunk of the waiting comment's text, read into `buffer` (at
  // most its size less one, as the extractor reads it, so that a NUL fits
  // behind; a buffer of fewer than 2 bytes reads nothing): Ok with the bytes up to the first NUL among them (a NUL ends
  // what counts of a chunk); End once the text has all been read, or the
  // file ended; Fatal after a read that failed (`dosCode`), after which
  // the comment is not read on and the walk does not go on.
  struct TextChunk {
    Status status = Status::End;
    std::span<const std::uint8_t> text;
    std::uint16_t dosCode = 0;
  };
  TextChunk ReadText(std::span<std::uint8_t> buffer);

  bool waiting() const { return waiting_; }  // the comment that waits is records().record()
  RecordCursor& records() { return records_; }

 private:
  RecordCursor records_;
  bool waiting_ = false;
  std::uint16_t turn_ = 0;
};

// The members' directories, turn by turn as the members come: turn k is the
// k-th member header of a walk, counted as the comments' turns are, and its
// directory is the one a trailing record of type 2 with member index k
// names (ReadMemberDirectory, JudgeMemberDirectory), or the root when
// there is none. The walk
// through the records is its own, on a handle of its own, and silent: the
// damage it passes over is the comments' walk to report, where that walk
// meets it. It looks ahead only as far as the next type-2 record, so it
// needs no memory beyond one directory, however many members there are.
// Records must come in ascending member order, as comments must: one whose
// turn has passed (a second one for the same member, say) is passed over.
class DirectoryTurns {
 public:
  DirectoryTurns(Reader& reader, Handle handle, std::uint32_t start) : records_(reader, handle, start) {}

  // The directory of the next turn's member (the first call: the first
  // member's), valid until the next call. A record whose data cannot be
  // read gives ReadFailed, and the walk goes no further.
  const DirectoryPath& TakeTurn();

 private:
  RecordCursor records_;
  DirectoryPath directory_;
  std::uint16_t turn_ = 0;
  bool pending_ = false;  // records_.record() is a type-2 record whose turn has not come
  bool over_ = false;
};

// The permission bits that records of kRecordMode give the members, found
// by a walk through the records of its own (on a handle of its own), ahead
// of the members: records are met in file order, so the mode of member k is
// found when its record comes after those of the members before it, as the
// archive writer puts them. Damage is passed over without a word (the
// comments' walk is the one that reports it).
class MemberModes {
 public:
  MemberModes(Reader& reader, Handle handle, std::uint32_t start) : records_(reader, handle, start) {}

  // The mode of the member of turn `turn` (the k-th member header of a
  // walk, from 1): true with its bits in `mode` (the low nine) when a
  // record gives it. Turns must be asked in ascending order.
  bool ModeOf(std::uint16_t turn, std::uint16_t& mode);

 private:
  RecordCursor records_;
  bool held_ = false;  // records_ holds a record of a later turn, not yet looked at
  bool over_ = false;
};

// ---------------------------------------------------------------------------
// Expanding.

// What became of a member. The first four are what an expansion comes to
// (PumpOutcome), the others what may stop an extraction before it.
enum class MemberOutcome : std::uint8_t {
  Extracted = static_cast<std::uint8_t>(PumpOutcome::Expanded),  // expanded, its CRC matched, and (when extracting) its file is in place
  Damaged = static_cast<std::uint8_t>(PumpOutcome::Damaged),      // a CRC mismatch, missing data, or output other than the header's size
  TooManyBits = static_cast<std::uint8_t>(PumpOutcome::TooManyBits),  // a method-8 width above 13: `detail`
  DosError = static_cast<std::uint8_t>(PumpOutcome::DosError),    // a read or a write failed: `dosCode`
  Declined,           // an existing file is kept, as the policy or the answer said
  UnsupportedMethod,  // `detail`: the storage method
  UnsafeName,         // the name would leave the destination (or the host would change it)
  PathTooLong,        // the destination and the name do not fit the path buffer
  CreateFailed,       // the output file could not be created, or put in place: `dosCode`
  UnsafeDirectory,    // the member's directory would leave the destination, or is no clean path
};

struct MemberResult {
  MemberOutcome outcome = MemberOutcome::Extracted;
  std::uint16_t dosCode = 0;
  std::uint32_t detail = 0;
  // For CreateFailed, and for a DosError of the output file (a write that
  // failed): the host's reason beside `dosCode`, as the Dos layer gave it
  // (see HandleResult); 0 otherwise, and for a read that failed.
  int hostError = 0;

  bool ok() const { return outcome == MemberOutcome::Extracted; }
};

// The grade of a member's outcome: Ok for Extracted and Declined; Fatal for
// a failed read or write, and for a create that failed in a way that DOS
// tells with a code of 6 or above (no handle, a disk that fails): nothing
// after it can be written either; Failed for the rest.
constexpr Status StatusOf(const MemberResult& r) {
  switch (r.outcome) {
    case MemberOutcome::Extracted:
    case MemberOutcome::Declined:
      return Status::Ok;
    case MemberOutcome::CreateFailed:
      return r.dosCode < 6 ? Status::Failed : Status::Fatal;
    case MemberOutcome::DosError:
      return Status::Fatal;
    default:
      return Status::Failed;
  }
}

// Where a member's expanded bytes go (see ExpandSink): `write` gives 0, or
// the DOS error code that ends the expansion.
using Sink = ExpandSink;

// A file open for writing through a Dos, as a sink: a write that fails gives
// its DOS code, one that stores fewer bytes than given 101 (a full disk),
// and keeps the host's reason in `hostError`. The sink points at `file`,
// which must outlive its use.
struct FileOutput {
  Dos* dos = nullptr;
  Handle handle = kNoHandle;
  int hostError = 0;
};
Sink ToFile(FileOutput& file);

// What a client is told while a member is handled, and what it is asked.
// Every function may be null; all get `context`.
struct ExpandHooks {
  void* context = nullptr;
  // The expansion begins (for Extract, once its output file is created).
  void (*begin)(void* context, const Member& member) = nullptr;
  // After each step of the expansion (ExpandProgress).
  void (*progress)(void* context, const ExpandProgress& progress) = nullptr;
  // Extract with Existing::Ask, when a file stands at `path`: true to
  // replace it. Null answers no.
  bool (*replace)(void* context, const Member& member, const char* path) = nullptr;
};

// What becomes of the bytes of a member found damaged (a CRC or a size that
// does not match).
enum class Damaged : std::uint8_t {
  Dropped,  // they never count: a sink may have some, a file is never put in place
  Kept,     // they are kept as far as they go, up to the header's expanded size: every one reaches the
            // sink, and a file is put in place; the outcome is still Damaged
};

// Expands `member` into `sink`: its data is read from its handle and offset,
// through the reader's Dos, and expanded in the reader's memory. Extracted
// when every byte has reached the sink and the CRC matched;
// UnsupportedMethod, for a method the reader's rules do not expand (nothing
// read, `begin` not told); Damaged; TooManyBits;
// DosError, after a read or a write that failed.
MemberResult Expand(Reader& reader, const Member& member, Sink sink, const ExpandHooks& hooks,
                    Damaged damaged = Damaged::Dropped);

// What to do about a file that stands where a member's file goes.
enum class Existing : std::uint8_t {
  Ask,      // ask the hooks' `replace`
  Replace,  // replace it without asking
  Keep,     // keep it: the member is Declined
};

// Where Extract puts the files, and how.
struct Destination {
  // Creates, stages and puts in place the output files, and knows the
  // host's names (for the reader's own Dos, the same one).
  Dos& files;
  // The destination directory, as the files' Dos opened it
  // (OpenDestination): every file and member directory is made inside it.
  // The caller's: it must stay open while Extract is called.
  Handle directory = kNoHandle;
  // Glued before each member's path to form the path that messages and the
  // question show, in the terms of Dos: "" (the current directory), or
  // ending in `\` or `:`.
  const char* prefix = "";
  // Where each shown path is built, NUL-terminated: its size bounds the
  // path (80 bytes for the extractor's 79 characters). Holds the path of
  // the member handled last, for a caller's messages.
  std::span<char> path;
  Existing existing = Existing::Ask;
};

// True when `name` may be used as a file name inside the destination: not
// empty, not "." or "..", and without `/`, `\` or a drive colon.
bool MemberNameIsSafe(const char* name);

// What the trailing records add to a member's header, for Extract.
struct MemberAttributes {
  bool hasMode = false;
  std::uint16_t mode = 0;  // the permission bits to give the file (SetFileMode)
  // The directory the member goes into, inside the destination; none (or
  // the root): directly into the destination.
  const DirectoryPath* directory = nullptr;
};

// Extracts `member` into its file: refuses a method the reader's rules do
// not expand, a name that could leave the destination (or that the host
// would store as something else), a directory that could, and a path that
// does not fit; opens (and makes) the member's directory inside the
// destination, one component inside the other, where `attributes` names
// one, refusing a component that is a symbolic link; settles an existing
// file by the policy; creates the file staged, expands into it, gives it
// the header's date and time (and the mode of `attributes`, when it has
// one), and puts it in place only once its CRC matched (after a failure
// whatever stood at the path is left as it was; with Damaged::Kept, a
// damaged member's file is put in place all the same). Gives what became
// of the member; Declined after a no.
MemberResult Extract(Reader& reader, const Member& member, const Destination& to, const ExpandHooks& hooks,
                     Damaged damaged = Damaged::Dropped, const MemberAttributes& attributes = {});

}  // namespace tavo
