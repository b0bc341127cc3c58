// Everything one run of the extractor shares: the user's choices, ExitCode,
// the memory blocks and handles, the current header and trailing record.
// One context per run, passed by reference, so that a whole run can be
// driven in a test.
#pragma once

#include <cstdint>
#include <span>

#include "archive/member_header.h"
#include "archive/trailer.h"
#include "decoders/run_length.h"
#include "archive/stub_block.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace tavo {

inline constexpr std::uint16_t kPathBufferSize = 80;  // 79 characters and the NUL

struct RunContext {
  RunContext(Dos& services, StubBlock& image) : dos(services), stub(image) {}

  Dos& dos;
  StubBlock& stub;

  Console console{dos};  // the console and ExitCode
  char destPrefix[kPathBufferSize] = {};
  std::uint8_t overwriteAll = 0;
  std::uint8_t quietScan = 0;

  std::uint32_t pastMarkPosition = 0;
  MemberHeader header{};
  TrailerRecord pending{};
  bool commentPending = false;  // `pending` holds a comment not yet printed
  std::uint16_t commentCounter = 0;

  std::span<std::uint8_t> workArea;
  std::span<std::uint8_t> inputBuffer;
  std::span<std::uint8_t> outputBuffer;
  Handle memberHandle = kNoHandle;
  Handle trailerHandle = kNoHandle;
  Handle outputHandle = kNoHandle;

  RleState rle;  // the run-length decoder keeps its state outside the work area
};

}  // namespace tavo
