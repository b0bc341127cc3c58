// A member expanded into a sink, or extracted into its file.
#include "reader/reader.h"

namespace tavo {

namespace {

std::uint16_t WriteToFile(void* context, std::span<const std::uint8_t> bytes) {
  const FileOutput& file = *static_cast<const FileOutput*>(context);
  const CountResult r = file.dos->Write(file.handle, bytes);
  if (r.error != 0) return r.error;
  return r.count == bytes.size() ? 0 : dos_error::kWriteFault;
}

MemberResult ResultOf(const PumpResult& r) { return {static_cast<MemberOutcome>(r.outcome), r.dosCode, r.detail}; }

void NoProgress(void*, const ExpandProgress&) {}

// The expansion of a member whose method is known to be supported.
MemberResult ExpandSupported(Reader& reader, const Member& member, Sink sink, const ExpandHooks& hooks,
                             Damaged damaged) {
  if (hooks.begin != nullptr) hooks.begin(hooks.context, member);
  reader.dos.Seek(member.handle, SeekFrom::Start, member.dataOffset);
  const ProgressHook progress{hooks.progress != nullptr ? hooks.progress : NoProgress, hooks.context};
  MemberToExpand expansion = ExpansionOf(member.header, member.handle);
  expansion.keepDamaged = damaged == Damaged::Kept;
  return ResultOf(ExpandMember(reader.dos, reader.memory, expansion, sink, progress));
}

// Everything up to the output file: the method, the name, the path, an
// existing file and the create. Gives Extracted with `handle` open on the
// staged file, or what stopped the member.
MemberResult OpenOutput(const Reader& reader, const Member& member, const Destination& to, const ExpandHooks& hooks,
                        Handle& handle) {
  if (!Expands(reader, member.header.method())) return {MemberOutcome::UnsupportedMethod, 0, member.header.method()};
  // The member's name comes from the archive: it may only ever name a file
  // directly inside the destination.
  if (!MemberNameIsSafe(member.name) || to.files.NameIsUnsafeOnHost(member.name)) {
    return {MemberOutcome::UnsafeName, 0, 0};
  }
  const std::span<char> path = to.path;
  std::size_t length = 0;
  while (to.prefix[length] != '\0' && length < path.size()) {
    path[length] = to.prefix[length];
    ++length;
  }
  std::size_t nameLength = 0;
  while (member.name[nameLength] != '\0') ++nameLength;
  if (length + nameLength >= path.size()) {
    if (!path.empty()) path[length < path.size() ? length : path.size() - 1] = '\0';
    return {MemberOutcome::PathTooLong, 0, 0};
  }
  for (std::size_t i = 0; i <= nameLength; ++i) path[length + i] = member.name[i];

  if (to.files.FileExists(path.data()) && to.existing != Existing::Replace) {
    const bool replace = to.existing == Existing::Ask && hooks.replace != nullptr &&
                         hooks.replace(hooks.context, member, path.data());
    if (!replace) return {MemberOutcome::Declined, 0, 0};
  }

  const HandleResult created = to.files.CreateStaged(path.data());
  if (created.handle == kNoHandle) return {MemberOutcome::CreateFailed, created.error, 0};
  handle = created.handle;
  return {};
}

}  // namespace

Sink ToFile(FileOutput& file) { return {WriteToFile, &file}; }

bool Expands(const Reader& reader, std::uint8_t method) {
  return reader.rules == Rules::Tool ? ToolReadsMethod(method) : MethodSupported(method);
}

bool MemberNameIsSafe(const char* name) {
  if (name[0] == '\0') return false;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  return true;
}

MemberResult Expand(Reader& reader, const Member& member, Sink sink, const ExpandHooks& hooks, Damaged damaged) {
  if (!Expands(reader, member.header.method())) return {MemberOutcome::UnsupportedMethod, 0, member.header.method()};
  return ExpandSupported(reader, member, sink, hooks, damaged);
}

MemberResult Extract(Reader& reader, const Member& member, const Destination& to, const ExpandHooks& hooks,
                     Damaged damaged, const MemberAttributes& attributes) {
  Handle handle = kNoHandle;
  MemberResult result = OpenOutput(reader, member, to, hooks, handle);
  if (handle == kNoHandle) return result;
  FileOutput file{&to.files, handle};
  result = ExpandSupported(reader, member, ToFile(file), hooks, damaged);
  to.files.SetFileDateTime(handle, member.header.time(), member.header.date());
  // The new file replaces the old one only once its CRC has matched; after
  // a failure whatever stood at the path before is left as it was. Damaged
  // bytes the caller keeps are put in place as good ones.
  const bool kept = damaged == Damaged::Kept && result.outcome == MemberOutcome::Damaged;
  if (attributes.hasMode && (result.ok() || kept)) to.files.SetFileMode(handle, attributes.mode);
  if (!result.ok() && !kept) {
    to.files.Discard(handle);
    return result;
  }
  // A file system that will not put the file at its name (an old file of
  // another user in a sticky directory) has refused the file as a failed
  // create does.
  if (const std::uint16_t error = to.files.Publish(handle)) result = {MemberOutcome::CreateFailed, error, 0};
  return result;
}

}  // namespace tavo
