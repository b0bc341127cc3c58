#include "method_words.h"

#include "expand/methods.h"

namespace tavo::tool {

std::string MethodsHelp() {
  std::string text;
  for (const StorageMethod& m : kStorageMethods) {
    std::string line = std::to_string(m.number);
    line.resize(4, ' ');
    line += m.name;
    line.resize(16, ' ');
    line += m.about;
    line.resize(60, ' ');  // the table keeps names and texts within their columns
    std::string marks;
    if (m.readByTool) marks += " tavo";
    if (m.expandedBySfx) marks += " sfx";
    if (m.writtenByCreate) marks += " create";
    text += line + (marks.empty() ? std::string(" -") : marks) + "\n";
  }
  return text +
         "\n"
         "tavo: tavo test, extract and cat expand it; sfx: the self-extractor expands\n"
         "it; create: tavo create writes it (--method NUMBER or NAME). A member of any\n"
         "other method is listed as \"unknown\" and skipped as not supported.\n";
}

std::optional<std::uint8_t> WrittenMethod(const std::string& word) {
  for (const StorageMethod& m : kStorageMethods)
    if (m.writtenByCreate && (word == m.name || word == std::to_string(m.number))) return m.number;
  return std::nullopt;
}

std::string WrittenMethodChoices() {
  std::string numbers;
  std::string names;
  for (const StorageMethod& m : kStorageMethods) {
    if (!m.writtenByCreate) continue;
    if (!numbers.empty()) {
      numbers += '|';
      names += '|';
    }
    numbers += std::to_string(m.number);
    names += m.name;
  }
  return "auto, " + numbers + " or " + names;
}

}  // namespace tavo::tool
