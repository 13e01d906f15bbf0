/*
 * Turns one JSON text into a tree of nodes, or into a failure made of a message and a byte offset.
 * The library's parser pulls characters through an iterator that reports its progress to a slot in
 * the builder, and the builder reads node positions from that slot as the parser calls it for each
 * token. Open containers wait on a stack and join their parent once closed. When the parser
 * rejects the text, the builder picks its own message from its state and its last complete token.
 * Separate helpers replace lone surrogate escapes, turn an offset into line and column, and
 * describe a node for messages.
 */
#include "records/strict_json.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace brindlex::records::json_reader {
namespace {

// Forward iterator over the input that publishes how many bytes the parser has fetched, so the
// SAX callbacks know where in the text they are.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Copies of the iterator share this slot, so progress is reported whichever copy the parser
  // advances. Null in the end iterator, which reports nothing.
  const char** fetched = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    if (fetched != nullptr) *fetched = at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tests single characters only, not whether they form a valid number; it serves to find where a
// number token begins or ends.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Receives the parser's events in text order. It must stay in place during the parse, because the
// iterator holds the address of fetched_.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(std::string_view input) : input_(input), fetched_(input.data()) {}

  const char** fetched_slot() { return &fetched_; }

  bool null() { return scalar(Node{}, false); }
  bool boolean(bool value) {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = value;
    return scalar(std::move(n), false);
  }
  // The parser calls this for integers written with a minus sign; the others arrive in
  // number_unsigned. An integer too large for 64 bits, such as 18446744073709551616, arrives in
  // number_float.
  bool number_integer(json::number_integer_t value) {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = value;
    return scalar(std::move(n), true);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = value;
    return scalar(std::move(n), true);
  }
  bool number_float(json::number_float_t value, const std::string&) {
    Node n;
    n.kind = Node::Kind::floating;
    n.floating = value;
    return scalar(std::move(n), true);
  }
  bool string(std::string& value) {
    Node n;
    n.kind = Node::Kind::string;
    n.text = std::move(value);
    return scalar(std::move(n), false);
  }
  // Required by the SAX interface; JSON text has no binary values.
  bool binary(json::binary_t&) { return scalar(Node{}, false); }

  bool start_object(std::size_t) { return open(Node::Kind::object); }
  bool start_array(std::size_t) { return open(Node::Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    Node& top = stack_.back();
    // The name goes in before its value, which place() later appends to items, so index i in keys,
    // key_ends and items describes one member. A repeated name is kept as a second entry, which
    // lets a reader of the tree detect it.
    top.keys.push_back(std::move(name));
    top.key_ends.push_back(offset());
    last_end_ = offset();
    state_ = State::after_key;
    return true;
  }

  // Returning false ends the parse; the message and offset wait in failure_ for parse() to
  // collect.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failure_ = classify(position, ex);
    return false;
  }

  std::optional<Failure>& failure() { return failure_; }
  std::optional<Node>& result() { return result_; }

 private:
  // Names the last complete token, which decides what may follow it; classify() relies on this to
  // tell a missing value from a missing separator.
  enum class State { start, after_open_array, after_open_object, after_key, after_value };

  std::size_t offset() const { return static_cast<std::size_t>(fetched_ - input_.data()); }

  // The exact end of a number: the lexer has fetched one character past it, unless the number
  // runs to the end of the input.
  std::size_t number_end() const {
    std::size_t end = offset();
    // In "[1,2]" the comma has been fetched when 1 is reported, so offset 3 becomes 2. For "12"
    // nothing follows and 2 stands; for "12 " the last byte is a space, so 3 becomes 2.
    if (end > 0 && (end < input_.size() || !is_number_char(input_[end - 1]))) --end;
    return end;
  }

  bool scalar(Node n, bool is_number) {
    n.end = is_number ? number_end() : offset();
    // A scalar records only its end, in both fields; a container's start lies just past its
    // opening bracket.
    n.start = n.end;
    last_end_ = n.end;
    return place(std::move(n));
  }

  // Attaches a finished value to the innermost open container, or makes it the result when none is
  // open. The caller must have filled in the node, since it is moved away here.
  bool place(Node n) {
    state_ = State::after_value;
    if (stack_.empty()) {
      result_ = std::move(n);
    } else {
      stack_.back().items.push_back(std::move(n));
    }
    return true;
  }

  bool open(Node::Kind kind) {
    // Checked before the push, so at most kMaxDepth containers are open at once. The failure is
    // stored directly because the parser does not call parse_error when a callback stops it.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      failure_ = Failure{"recursion limit exceeded", offset()};
      return false;
    }
    Node n;
    n.kind = kind;
    n.start = offset();
    if (kind == Node::Kind::object) {
      // Records have two fields or more: room for two from the start spares each record's
      // member lists a regrowth (20,000 records in a large vocabulary).
      n.items.reserve(2);
      n.keys.reserve(2);
      n.key_ends.reserve(2);
    }
    stack_.push_back(std::move(n));
    last_end_ = offset();
    state_ = kind == Node::Kind::array ? State::after_open_array : State::after_open_object;
    return true;
  }

  bool close() {
    Node n = std::move(stack_.back());
    // The container must leave the stack before place() runs, or it would be appended to itself
    // instead of to its parent.
    stack_.pop_back();
    n.end = offset();
    last_end_ = n.end;
    return place(std::move(n));
  }

  // Whether the number that ends at this offset is a bare "0" or "-0".
  bool leading_zero_number_ends_at(std::size_t end) const {
    if (end == 0 || input_[end - 1] != '0') return false;
    std::size_t start = end - 1;
    // Steps back over the sign, then the byte before must not belong to a number: "0" and "-0"
    // pass, while the final zero of "10", "1.0" or "1e-0" does not.
    if (start > 0 && input_[start - 1] == '-') --start;
    return start == 0 || !is_number_char(input_[start - 1]);
  }

  std::size_t skip_whitespace(std::size_t at) const {
    while (at < input_.size() && is_json_whitespace(input_[at])) ++at;
    return at;
  }

  // Chooses the message in two stages: first faults inside a token, recognised by the parser's
  // wording, then faults of structure, worked out from state_, the separator and the innermost
  // container. The wording tests depend on the library's texts, so a change in those would send
  // errors to other branches.
  Failure classify(std::size_t position, const nlohmann::detail::exception& ex) {
    const std::string what = ex.what();
    const std::size_t end = std::min(position, input_.size());

    // Where the offending token begins: after the last complete token, an optional separator
    // (a colon only after a key, a comma only after a value).
    std::size_t at = skip_whitespace(last_end_);
    char separator = 0;
    if (at < input_.size() &&
        ((state_ == State::after_key && input_[at] == ':') || (state_ == State::after_value && input_[at] == ','))) {
      separator = input_[at];
      at = skip_whitespace(at + 1);
    }
    const bool at_eof = at >= input_.size();
    const char offending = at_eof ? '\0' : input_[at];
    // Structural errors point just past the first character of the offending token: "[1 2]" fails
    // at offset 4, the end of the 2.
    const std::size_t offending_end = at_eof ? input_.size() : at + 1;
    const bool in_array = !stack_.empty() && stack_.back().kind == Node::Kind::array;
    const bool in_object = !stack_.empty() && stack_.back().kind == Node::Kind::object;

    const bool expects_value = state_ == State::start || separator == ':' || (separator == ',' && in_array) ||
                               state_ == State::after_open_array;
    const bool expects_key = state_ == State::after_open_object || (separator == ',' && in_object);

    // A number too big for a double, such as 1e999, comes through parse_error with this id.
    if (ex.id == 406) return {"number out of range", end};

    // Errors inside one token, reported by the lexer. The lexer counts the end of the input
    // as one more character read, so a token cut off by the end lies past the input.
    const bool lexer_error = what.find("syntax error") != std::string::npos &&
                             what.find("unexpected end of input") == std::string::npos &&
                             what.find(" - unexpected ") == std::string::npos;
    const bool token_hit_eof = position > input_.size();
    // A token fault counts only where such a token was allowed. In "[1 x]" the lexer complains
    // about x, but a separator was due, so the structural message "expected `,` or `]`" is given.
    if (lexer_error && !at_eof && (expects_value || (expects_key && offending == '"'))) {
      if (offending == '"' && token_hit_eof) return {"EOF while parsing a string", end};
      if (what.find("missing closing quote") != std::string::npos) return {"EOF while parsing a string", end};
      if (what.find("control character") != std::string::npos)
        return {"control character (\\u0000-\\u001F) found while parsing a string", end};
      if (what.find("forbidden character after backslash") != std::string::npos) return {"invalid escape", end};
      if (what.find("must be followed by 4 hex digits") != std::string::npos) return {"invalid escape", end};
      if (what.find("must be followed by U+DC00") != std::string::npos) {
        // A second \u escape that is no low surrogate, or no second escape at all.
        const bool second_escape = end >= 6 && input_[end - 6] == '\\' && input_[end - 5] == 'u';
        return {second_escape ? "lone leading surrogate in hex escape" : "unexpected end of hex escape", end};
      }
      if (what.find("surrogate") != std::string::npos) return {"lone leading surrogate in hex escape", end};
      if (what.find("ill-formed UTF-8") != std::string::npos) return {"invalid unicode code point", end};
      if (what.find("invalid number") != std::string::npos) return {"invalid number", end};
      if (what.find("invalid literal") != std::string::npos) {
        if (offending == 't' || offending == 'f' || offending == 'n') {
          // "[tru" runs out of input and reports its end, while "[trux]" fails at offset 5, just
          // past the x that broke the word.
          if (token_hit_eof) return {"EOF while parsing a value", input_.size()};
          return {"expected ident", end};
        }
        return {"expected value", offending_end};
      }
      return {"expected value", offending_end};
    }

    if (at_eof) {
      const std::size_t eof = input_.size();
      // After a colon or comma a value was still due, so "[1," reports a missing value while "[1"
      // reports an unfinished list.
      if (state_ == State::start || separator != 0) return {"EOF while parsing a value", eof};
      if (in_array) return {"EOF while parsing a list", eof};
      if (in_object) return {"EOF while parsing an object", eof};
      return {"EOF while parsing a value", eof};
    }
    if (state_ == State::start || separator == ':') return {"expected value", offending_end};
    // A number may not go on after a leading zero ("01", "-01").
    if (state_ == State::after_value && separator == 0 && at == last_end_ && offending >= '0' && offending <= '9' &&
        leading_zero_number_ends_at(last_end_)) {
      // In "[01]" the parser accepts 0 as a whole number and then meets 1 directly against it; the
      // failure lies at offset 3.
      return {"invalid number", offending_end};
    }
    if (separator == ',') {
      if (in_array) return {offending == ']' ? "trailing comma" : "expected value", offending_end};
      return {offending == '}' ? "trailing comma" : "key must be a string", offending_end};
    }
    switch (state_) {
      case State::after_open_array:
        return {"expected value", offending_end};
      case State::after_open_object:
        return {"key must be a string", offending_end};
      case State::after_key:
        return {"expected `:`", offending_end};
      default:
        break;
    }
    if (in_array) return {"expected `,` or `]`", offending_end};
    if (in_object) return {"expected `,` or `}`", offending_end};
    return {"trailing characters", offending_end};
  }

  std::string_view input_;
  const char* fetched_;
  std::vector<Node> stack_;
  std::optional<Node> result_;
  std::optional<Failure> failure_;
  // Offset just past the last complete token, separators excluded; classify() starts its search
  // for the offending token here.
  std::size_t last_end_ = 0;
  State state_ = State::start;
};

std::string format_float(double value) {
  // Fixed notation writes the largest double with 309 digits before the point, so a usual number
  // buffer would be too small.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer, end);
  // Whole values come out without a point; 1e3 gives "1000" and becomes "1000.0", so it still
  // reads as a floating point number.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string debug_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == 0) {
          out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::expected<Node, Failure> parse(std::string_view input) {
  // A byte-order mark is not whitespace here (the underlying parser would skip it).
  if (input.size() >= 3 && static_cast<unsigned char>(input[0]) == 0xEF &&
      static_cast<unsigned char>(input[1]) == 0xBB && static_cast<unsigned char>(input[2]) == 0xBF) {
    return std::unexpected(Failure{"expected value", 1});
  }
  TreeBuilder builder(input);
  CountingIterator first{input.data(), builder.fetched_slot()};
  CountingIterator last{input.data() + input.size(), nullptr};
  bool ok = false;
  try {
    // The last two arguments demand that nothing but whitespace follows the value, and that
    // comments are errors.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(Failure{e.what(), 0});
  }
  // Both tests matter: for "1 2" the result is already set when the parser meets the second value
  // and fails.
  if (!ok || !builder.result()) {
    if (builder.failure()) return std::unexpected(*builder.failure());
    return std::unexpected(Failure{"EOF while parsing a value", input.size()});
  }
  return std::move(*builder.result());
}

namespace {

// The code unit of a \u escape at `at` (pointing at the backslash), if there is a whole one.
std::optional<unsigned> escaped_unit(std::string_view input, std::size_t at) {
  if (at + 6 > input.size() || input[at] != '\\' || input[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = input[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Works on the raw text before parsing. Each replacement is as long as the escape it replaces, so
// offsets in the returned text equal those in the input. Escapes outside strings are left alone.
std::string with_lone_surrogates_replaced(std::string_view input) {
  std::string out(input);
  bool in_string = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const std::optional<unsigned> unit = escaped_unit(input, i);
    if (!unit) {
      ++i;  // a one-character escape (\" \\ \n ...), or a broken one the parser reports
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = escaped_unit(input, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) out.replace(i, 6, "\\uFFFD");
    // With the loop's own step this passes the six characters of one escape. After a lone high
    // surrogate the next escape is thus examined afresh and may begin a pair itself.
    i += 5;
  }
  return out;
}

std::string with_position(std::string_view input, const Failure& failure) {
  const std::size_t offset = std::min(failure.offset, input.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return failure.message + " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Words the value that was met, for messages about a wrong type. Signed and unsigned integers read
// alike, and containers are named without their contents.
std::string found(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Kind::integer:
      return "integer `" + std::to_string(node.integer) + "`";
    case Node::Kind::unsigned_integer:
      return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case Node::Kind::floating:
      return "floating point `" + format_float(node.floating) + "`";
    case Node::Kind::string:
      return "string " + debug_string(node.text);
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  return "null";
}

}  // namespace brindlex::records::json_reader
