// Where the two walks through the archive stand: the handles on the own
// file, the current member header and the pending trailing record, and the
// position that the resynchronisation scans from.
#pragma once

#include <cstdint>

#include "archive/member_header.h"
#include "archive/trailer.h"
#include "platform/dos.h"

namespace tavo {

struct ArchiveWalk {
  Handle memberHandle = kNoHandle;   // member headers and data
  Handle trailerHandle = kNoHandle;  // trailing records and comments
  std::uint32_t pastMarkPosition = 0;
  MemberHeader header{};
  TrailerRecord pending{};
  bool commentPending = false;  // `pending` holds a comment not yet printed
  std::uint16_t commentCounter = 0;
};

}  // namespace tavo
