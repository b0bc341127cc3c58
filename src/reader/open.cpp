// The opening of an archive's file, and the finding of its archive. Apart
// from the reader's memory, so that a program that knows where its archive
// starts never links the search.
#include "reader/reader.h"

namespace tavo {

OpenedFile OpenFile(Reader& reader, const char* path) {
  const HandleResult r = reader.dos.Open(path);
  if (r.handle == kNoHandle) return {Status::Fatal, kNoHandle, r.error};
  return {Status::Ok, r.handle, 0};
}

OpenedArchive OpenArchive(Reader& reader, const char* path) {
  OpenedArchive opened;
  const OpenedFile file = OpenFile(reader, path);
  opened.handle = file.handle;
  opened.dosCode = file.dosCode;
  if (file.status != Status::Ok) return opened;
  opened.location = LocateArchive(reader.dos, file.handle, LengthsOf(reader));
  opened.dosCode = opened.location.error;
  if (opened.location.error != 0) return opened;
  opened.status = opened.location.kind == ArchiveKind::NotFound ? Status::Failed : Status::Ok;
  return opened;
}

}  // namespace tavo
