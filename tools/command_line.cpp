/*
 * Puts the tool's messages on standard error and its text on standard output; usage errors come
 * back as a status for the caller to return, while a failed write in Out ends the process.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_text.h"

namespace tavo::tool {

int Usage(const std::string& message) {
  PutText(stderr, "tavo: " + HostText(ArgumentText(message)) +
                     "\nusage: tavo list|test|extract|cat|sfx|create ARGS... (tavo help tells more)\n");
  return kExitUsage;
}

int Usage(const Common& common, const std::string& message) {
  // With no command set, the general usage line stands in.
  if (common.command == nullptr) return Usage(message);
  PutText(stderr, "tavo: " + HostText(ArgumentText(message)) + "\nusage: " + common.command->usage + "\n");
  return kExitUsage;
}

void Note(const std::string& file, const std::string& message) {
  PutText(stderr, "tavo: " + HostText(ShownPath(ArgumentText(file))) + ": " + message + "\n");
}

void NoteShown(const std::string& path, const std::string& message) {
  PutText(stderr, "tavo: " + HostText(path) + ": " + message + "\n");
}

// The larger status wins: damaged data (1) and then a missing member (4) give 4.
int Worst(int a, int b) { return a > b ? a : b; }

std::string MemberCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " member" : " members");
}

void Out(const std::string& text) {
  if (!PutText(stdout, text)) {
    PutText(stderr, std::string("tavo: cannot write to standard output: ") + std::strerror(errno) + "\n");
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(kExitFileError);
  }
}

}  // namespace tavo::tool
