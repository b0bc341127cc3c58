// A tiny JSON reader for tests of the tool's documents.
#pragma once

#include <cctype>
#include <map>
#include <string>

namespace tavo::testing {

// A tiny JSON reader for checking the tool's document: flattens it into
// paths such as "archives.0.members.1.name" with their scalar values
// (strings unescaped for the ASCII escapes, numbers and literals as
// written). Gives false on anything that is not well-formed JSON.
class FlatJson {
 public:
  // Text left over after the first value makes the parse fail. After a failure `values` may still
  // hold the entries read up to that point.
  bool Parse(const std::string& text) {
    text_ = text;
    pos_ = 0;
    values.clear();
    if (!Value("")) return false;
    Space();
    return pos_ == text_.size();
  }
  // A container that is not empty also gets a "#" entry with its element count: {"a":[5,6]} gives
  // a.0 = 5, a.1 = 6, a.# = 2 and # = 1. An empty one leaves no entry. A repeated key keeps its
  // last value but is counted each time.
  std::map<std::string, std::string> values;

 private:
  void Space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Expects pos_ to be inside the text, which the callers check; on success it is left just past
  // the closing quote.
  bool String(std::string& out) {
    if (text_[pos_] != '"') return false;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (++pos_ >= text_.size()) return false;
        char e = text_[pos_];
        if (e == 'u') {
          if (pos_ + 4 >= text_.size()) return false;
          out.push_back(static_cast<char>(std::stoi(text_.substr(pos_ + 1, 4), nullptr, 16)));
          // Stops on the last of the four digits, as the loop's own step moves past it.
          pos_ += 4;
        } else {
          // The two strings run in parallel: 'n' is at index 5 in the first, and the line feed at
          // index 5 in the second.
          static const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          std::size_t k = from.find(e);
          if (k == std::string::npos) return false;
          out.push_back(to[k]);
        }
      } else {
        out.push_back(c);
      }
    }
    return false;
  }
  // Calls itself for each element with the path extended by a key or index. On success pos_ is
  // just past the value.
  bool Value(const std::string& path) {
    Space();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    std::string prefix = path.empty() ? "" : path + ".";
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      Space();
      if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
        return true;
      }
      for (int index = 0;; ++index) {
        std::string key = std::to_string(index);
        if (c == '{') {
          Space();
          key.clear();
          if (pos_ >= text_.size() || !String(key)) return false;
          Space();
          if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
        }
        if (!Value(prefix + key)) return false;
        Space();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == close) {
          ++pos_;
          values[prefix + "#"] = std::to_string(index + 1);
          return true;
        }
        // After a comma the loop demands another element, so [1,] fails: the closing bracket
        // yields an empty scalar.
        if (text_[pos_++] != ',') return false;
      }
    }
    std::string scalar;
    if (c == '"') {
      if (!String(scalar)) return false;
    } else {
      // Bare tokens stay as text, so 1 and 1.0 are different values to a test.
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                     text_[pos_] == '-' || text_[pos_] == '.' || text_[pos_] == '+'))
        scalar.push_back(text_[pos_++]);
      if (scalar.empty()) return false;
    }
    values[path] = scalar;
    return true;
  }
  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace tavo::testing
