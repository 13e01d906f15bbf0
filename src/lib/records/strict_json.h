#pragma once
// A strict JSON reader over nlohmann-json's SAX interface. It parses one whole JSON value into a
// small tree that keeps what the record readers need and nlohmann's own tree drops: repeated
// keys in order, and where each value ends in the input (for "at line L column C" messages).
// The syntax messages are this system's reader messages ("expected value", "trailing comma",
// "EOF while parsing a list", ...).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brindlex::records::json_reader {

inline constexpr int kMaxDepth = 127;

struct Node;

struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;               // string value
  std::vector<Node> items;        // array elements, or object member values
  std::vector<std::string> keys;  // object member names (parallel to items)
  std::vector<std::size_t> key_ends;
  std::size_t start = 0;  // byte offset where the value was met (after '[' / '{' for containers)
  std::size_t end = 0;    // byte offset just after the value
};

// A reader failure: the message and the byte offset where it was detected.
struct Failure {
  std::string message;
  std::size_t offset = 0;
};

// Parses the whole input as one JSON value. A byte-order mark is not skipped.
std::expected<Node, Failure> parse(std::string_view input);

// The JSON text with every \u escape of a lone surrogate (a high one not followed by a low one's
// escape, or a low one alone) replaced by \uFFFD, the replacement character. Byte offsets stay as
// they were: the escape is the same length. For replies that may cut a pair in two.
std::string with_lone_surrogates_replaced(std::string_view input);

// "<message> at line L column C" for a byte offset into the input.
std::string with_position(std::string_view input, const Failure& failure);

// What a value is, as the messages name it: null, map, sequence, "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"text\"".
std::string found(const Node& node);

}  // namespace brindlex::records::json_reader
