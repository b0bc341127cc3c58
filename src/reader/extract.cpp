// A member expanded into a sink, or extracted into its file.
#include "reader/reader.h"

namespace tavo {

namespace {

std::uint16_t WriteToFile(void* context, std::span<const std::uint8_t> bytes) {
  FileOutput& file = *static_cast<FileOutput*>(context);
  const CountResult r = file.dos->Write(file.handle, bytes);
  if (r.error == 0 && r.count == bytes.size()) return 0;
  file.hostError = r.hostError;
  return r.error != 0 ? r.error : dos_error::kWriteFault;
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

// Appends `text` to the shown path at `length`; false when it does not fit
// with its NUL.
bool Append(std::span<char> path, std::size_t& length, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (length + 1 >= path.size()) return false;
    path[length++] = *p;
  }
  return true;
}

// The directory a member goes into: the destination, or the member's own
// directory inside it, opened (and made) one component inside the other.
// Gives Extracted with `leaf` open (the destination's own handle when the
// member is in the root), or what stopped the member.
MemberResult OpenMemberDirectory(const Destination& to, const DirectoryPath* directory, Handle& leaf) {
  leaf = to.directory;
  if (directory == nullptr || directory->verdict == PathVerdict::Root) return {};
  Components components(*directory);
  while (const char* component = components.Next()) {
    const HandleResult opened = to.files.OpenDirectory(leaf, component);
    if (leaf != to.directory) to.files.Close(leaf);
    leaf = opened.handle;
    if (opened.handle == kNoHandle) {
      leaf = to.directory;
      // A link is never followed: the path would leave the destination
      // through it.
      if (opened.error == dos_error::kLinkRefused) return {MemberOutcome::UnsafeDirectory, 0, 0};
      return {MemberOutcome::CreateFailed, opened.error, 0, opened.hostError};
    }
  }
  return {};
}

// Everything up to the output file: the method, the name, the directory,
// the path, an existing file and the create. Gives Extracted with `handle`
// open on the staged file in the directory `leaf`, or what stopped the
// member (with `leaf` the destination's handle, or closed again).
MemberResult OpenOutput(const Reader& reader, const Member& member, const Destination& to, const ExpandHooks& hooks,
                        const DirectoryPath* directory, Handle& leaf, Handle& handle) {
  leaf = to.directory;
  if (!Expands(reader, member.header.method())) return {MemberOutcome::UnsupportedMethod, 0, member.header.method()};
  // The member's name comes from the archive: it may only ever name a file
  // directly inside its directory, and its directory only ever one inside
  // the destination.
  if (!MemberNameIsSafe(member.name) || to.files.NameIsUnsafeOnHost(member.name)) {
    return {MemberOutcome::UnsafeName, 0, 0};
  }
  if (directory != nullptr) {
    switch (directory->verdict) {
      case PathVerdict::Root:
      case PathVerdict::Inside:
        break;
      case PathVerdict::Unsafe:
        return {MemberOutcome::UnsafeDirectory, 0, 0};
      case PathVerdict::TooLong:
        return {MemberOutcome::PathTooLong, 0, 0};
      case PathVerdict::ReadFailed:
        return {MemberOutcome::DosError, directory->dosCode, 0};
    }
    Components components(*directory);
    while (const char* component = components.Next())
      if (!DirectoryComponentIsSafe(component, to.files)) return {MemberOutcome::UnsafeDirectory, 0, 0};
  }
  const std::span<char> path = to.path;
  std::size_t length = 0;
  const bool fits = Append(path, length, to.prefix) && (directory == nullptr || Append(path, length, directory->text)) &&
                    Append(path, length, member.name);
  if (!path.empty()) path[length] = '\0';
  if (!fits) return {MemberOutcome::PathTooLong, 0, 0};

  const MemberResult opened = OpenMemberDirectory(to, directory, leaf);
  if (!opened.ok()) return opened;
  if (to.files.FileExists(leaf, member.name) && to.existing != Existing::Replace) {
    const bool replace = to.existing == Existing::Ask && hooks.replace != nullptr &&
                         hooks.replace(hooks.context, member, path.data());
    if (!replace) return {MemberOutcome::Declined, 0, 0};
  }

  const HandleResult created = to.files.CreateStaged(leaf, member.name);
  if (created.handle == kNoHandle) return {MemberOutcome::CreateFailed, created.error, 0, created.hostError};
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
  Handle leaf = kNoHandle;
  Handle handle = kNoHandle;
  MemberResult result = OpenOutput(reader, member, to, hooks, attributes.directory, leaf, handle);
  if (handle != kNoHandle) {
    FileOutput file{&to.files, handle};
    result = ExpandSupported(reader, member, ToFile(file), hooks, damaged);
    to.files.SetFileDateTime(handle, member.header.time(), member.header.date());
    // The new file replaces the old one only once its CRC has matched;
    // after a failure whatever stood at the path before is left as it was.
    // Damaged bytes the caller keeps are put in place as good ones.
    const bool kept = damaged == Damaged::Kept && result.outcome == MemberOutcome::Damaged;
    if (attributes.hasMode && (result.ok() || kept)) to.files.SetFileMode(handle, attributes.mode);
    if (!result.ok() && !kept) {
      to.files.Discard(handle);
      if (result.outcome == MemberOutcome::DosError) result.hostError = file.hostError;
    } else if (const CallResult published = to.files.Publish(handle); published.error != 0) {
      // A file system that will not put the file at its name (an old file
      // of another user in a sticky directory) has refused the file as a
      // failed create does.
      result = {MemberOutcome::CreateFailed, published.error, 0, published.hostError};
    }
  }
  if (leaf != kNoHandle && leaf != to.directory) to.files.Close(leaf);
  return result;
}

}  // namespace tavo
