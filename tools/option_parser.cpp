#include "option_parser.h"

#include <algorithm>
#include <cctype>

namespace tavo::tool {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view WithoutDashes(std::string_view word) {
  while (!word.empty() && word.front() == '-') word.remove_prefix(1);
  return word;
}

// The edit distance of `a` and `b` in which two neighbours swapped count
// one step, as an insertion, a deletion or a change does (lsit is one step
// from list).
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t columns = b.size() + 1;
  // Three rows of the table: the one before the last, the last, this one.
  std::vector<std::size_t> before(columns), last(columns), row(columns);
  for (std::size_t j = 0; j < columns; ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// "a", "a or b", "a, b or c".
std::string OrList(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

bool IsLong(const OptionSpec& option) { return option.name[0] == '-' && option.name[1] == '-'; }

}  // namespace

const Command* FindCommand(std::span<const Command* const> commands, std::span<const CommandAlias> aliases,
                           std::string_view name) {
  for (const Command* command : commands)
    if (name == command->name) return command;
  for (const CommandAlias& alias : aliases)
    if (name == alias.alias) return alias.command;
  return nullptr;
}

std::vector<std::string> NearestWords(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::string word = Lower(WithoutDashes(typed));
  std::vector<std::string> nearest;
  std::size_t best = 3;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, Lower(WithoutDashes(candidate)));
    if (distance > 2 || 2 * distance > word.size() || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    if (std::find(nearest.begin(), nearest.end(), candidate) == nearest.end()) nearest.push_back(candidate);
  }
  return nearest;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::vector<std::string> nearest = NearestWords(typed, candidates);
  return nearest.empty() ? "" : "; did you mean " + OrList(nearest) + "?";
}

const char* MatchLongOption(std::string_view typed, std::span<const char* const> names,
                            std::vector<std::string>& candidates) {
  candidates.clear();
  for (const char* name : names)
    if (typed == name) return name;
  const char* only = nullptr;
  if (typed.size() > 2) {  // "--" itself begins every name
    for (const char* name : names) {
      if (std::string_view(name).starts_with(typed)) {
        only = name;
        candidates.emplace_back(name);
      }
    }
  }
  if (candidates.size() != 1) return nullptr;
  candidates.clear();
  return only;
}

ParsedArguments ParseArguments(const Command& command, std::span<const std::string> arguments) {
  ParsedArguments parsed;
  parsed.common.command = &command;
  const std::string forCommand = std::string(" for ") + command.name;
  auto fail = [&parsed](std::string message) {
    parsed.outcome = ParsedArguments::Outcome::UsageError;
    parsed.error = std::move(message);
    return parsed;
  };
  auto take = [&parsed](const OptionSpec& option, std::string value) {
    const std::string_view name = option.name;
    if (name == "--json") {
      parsed.common.json = true;
    } else if (name == "-q") {
      parsed.common.quiet = true;
    } else if (name == "-v") {
      parsed.common.verbose = true;
    } else {
      parsed.args.options.emplace_back(option.name, std::move(value));
    }
  };

  std::vector<const char*> longNames{"--help"};
  for (const OptionSpec& option : command.options)
    if (IsLong(option)) longNames.push_back(option.name);

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool more = i + 1 < arguments.size();
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.args.operands.push_back(argument);
      continue;
    }

    if (argument[1] == '-') {
      const std::size_t equals = argument.find('=');
      const std::string typed = argument.substr(0, equals);
      std::vector<std::string> candidates;
      const char* name = MatchLongOption(typed, longNames, candidates);
      if (name == nullptr && !candidates.empty())
        return fail("ambiguous option " + typed + forCommand + ": " + OrList(candidates));
      if (name == nullptr)
        return fail("unknown option " + typed + forCommand +
                    DidYouMean(typed, std::vector<std::string>(longNames.begin(), longNames.end())));
      const std::string_view matched = name;
      if (matched == "--help") {
        if (equals != std::string::npos) return fail("--help takes no value");
        parsed.outcome = ParsedArguments::Outcome::Help;
        return parsed;
      }
      const OptionSpec& option =
          *std::find_if(command.options.begin(), command.options.end(),
                        [&](const OptionSpec& o) { return matched == o.name; });
      if (!option.takesValue) {
        if (equals != std::string::npos) return fail(std::string(name) + " takes no value");
        take(option, "");
      } else if (equals != std::string::npos) {
        take(option, argument.substr(equals + 1));
      } else if (more) {
        take(option, arguments[++i]);
      } else {
        return fail(std::string(name) + " needs a value");
      }
      continue;
    }

    // One or more short options; one that takes a value takes the rest of
    // the argument, or the next one.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const char letter = argument[at];
      if (letter == 'h') {
        parsed.outcome = ParsedArguments::Outcome::Help;
        return parsed;
      }
      const auto option = std::find_if(command.options.begin(), command.options.end(), [&](const OptionSpec& o) {
        return o.name[0] == '-' && o.name[1] == letter && o.name[2] == '\0';
      });
      if (option == command.options.end()) {
        // A byte of a longer character is not shown alone.
        if (static_cast<unsigned char>(letter) >= 0x80 || letter == '-' || argument.size() == 2)
          return fail("unknown option " + argument + forCommand);
        return fail("unknown option -" + std::string(1, letter) + " in " + argument + forCommand);
      }
      if (!option->takesValue) {
        take(*option, "");
        continue;
      }
      if (at + 1 < argument.size()) {
        take(*option, argument.substr(at + 1));
      } else if (more) {
        take(*option, arguments[++i]);
      } else {
        return fail(std::string(option->name) + " needs a value");
      }
      break;
    }
  }
  return parsed;
}

}  // namespace tavo::tool
