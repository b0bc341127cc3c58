/*
 * Turns calls into JSON text that gathers in one buffer and leaves in large pieces. Keys and
 * values pass one comma check before they are appended; closing marks and string pieces skip it.
 * Open containers are a stack of flags, so each Begin needs its End, innermost first.
 */
#include "json_writer.h"

#include "tool_text.h"

namespace tavo::tool {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

}  // namespace

void JsonWriter::Put(std::string_view text) {
  pending_.append(text);
  if (pending_.size() >= kPiece) Flush();
}

void JsonWriter::Flush() {
  if (pending_.empty()) return;
  out_(pending_);
  pending_.clear();
}

void JsonWriter::EndDocument() {
  Put("\n");
  Flush();
}

void JsonWriter::Value() {
  // The key already took the pair's comma: Key a, Number 1, Key b gives "a":1,"b": inside an
  // object.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) Put(",");
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  Value();
  Put(JsonHostString(std::string(name)));
  Put(":");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() {
  // Before the push, so that the enclosing container decides the comma.
  Value();
  Put("{");
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Put("}");
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Value();
  Put("[");
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Put("]");
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Bytes(const std::string& bytes) {
  Value();
  Put(JsonString(bytes));
  return *this;
}

JsonWriter& JsonWriter::Text(const std::string& text) {
  Value();
  Put(JsonHostString(text));
  return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) { return Literal(std::to_string(value)); }

JsonWriter& JsonWriter::Null() { return Literal("null"); }

JsonWriter& JsonWriter::Literal(std::string_view json) {
  Value();
  Put(json);
  return *this;
}

JsonWriter& JsonWriter::BeginBytes() {
  Value();
  Put("\"");
  return *this;
}

JsonWriter& JsonWriter::MoreBytes(const std::string& bytes) {
  const std::string quoted = JsonString(bytes);
  // Cuts the quotes JsonString puts around each chunk, since BeginBytes and EndBytes write the
  // string's own; an empty chunk adds nothing.
  Put(std::string_view(quoted).substr(1, quoted.size() - 2));
  return *this;
}

JsonWriter& JsonWriter::EndBytes() {
  Put("\"");
  return *this;
}

}  // namespace tavo::tool
