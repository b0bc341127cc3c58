// The tool's JSON documents, written piece by piece: a document with
// millions of members never sits in memory whole, and commas, keys and
// the quoting of strings are the writer's, not the commands'.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::tool {

class JsonWriter {
 public:
  // `out` takes the text as it is written, in pieces of about 64 KiB, and
  // what is left at Flush and when the writer goes.
  explicit JsonWriter(std::function<void(const std::string&)> out) : out_(std::move(out)) {}
  ~JsonWriter() { Flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Inside an object every value follows a Key.
  JsonWriter& Key(std::string_view name);
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();

  // Bytes from an archive (names, comments): code page 437, as JsonString
  // writes them.
  JsonWriter& Bytes(const std::string& bytes);
  // Text of the host or of the tool (file names, messages), as
  // JsonHostString writes it: UTF-8, with U+FFFD for what is not.
  JsonWriter& Text(const std::string& text);
  JsonWriter& Number(std::uint64_t value);
  JsonWriter& Null();
  // A number already written as JSON text ("12.5").
  JsonWriter& Literal(std::string_view json);

  // A string of archive bytes that comes in pieces (a comment read chunk by
  // chunk): BeginBytes, any number of MoreBytes, EndBytes.
  JsonWriter& BeginBytes();
  JsonWriter& MoreBytes(const std::string& bytes);
  JsonWriter& EndBytes();

  // Ends the document: a line break behind it, and everything written out.
  void EndDocument();

  void Flush();

 private:
  void Value();  // a comma before every value of a container but its first
  void Put(std::string_view text);

  std::function<void(const std::string&)> out_;
  std::string pending_;
  std::vector<bool> first_;  // per open container: no value in it yet
  bool afterKey_ = false;
};

}  // namespace tavo::tool
