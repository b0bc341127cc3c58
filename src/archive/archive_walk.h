// Where a walk through the archive stands: the handle it reads through, the
// header or record in memory, and the position that a resynchronisation
// scans from. The member headers and the trailing records are walked apart,
// each on a handle of its own.
#pragma once

#include <cstdint>

#include "archive/member_header.h"
#include "archive/trailer.h"
#include "platform/dos.h"

namespace tavo {

struct HeaderWalk {
  Handle handle = kNoHandle;
  std::uint32_t pastMarkPosition = 0;  // just past the marker of the header being read
  MemberHeader header;  // read into before it is looked at
  HeaderLengths lengths = HeaderLengths::Uniform;
};

struct RecordWalk {
  Handle handle = kNoHandle;
  std::uint32_t pastMarkPosition = 0;  // just past the marker of the record being read
  TrailerRecord record;                // the record read last; its length counts down as its data is read
};

}  // namespace tavo
