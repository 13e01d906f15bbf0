/*
 * Builds desktop entry values in two layers: quoting for the Exec argument first, then the
 * escaping that string values share.
 */
#include "common/desktop_entry_text.h"

#include <cstring>

namespace brindlex {

std::string desktop_exec_quote(const std::string& argument) {
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs_quotes = true;
  }
  std::string exec;
  if (needs_quotes) exec += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  if (needs_quotes) exec += '"';
  // The second layer doubles the first one's backslashes: a$b becomes "a\$b", then "a\\$b".
  return desktop_string_value(exec);
}

std::string desktop_exec_line(const std::string& program) {
  if (program.find('%') == std::string::npos) return desktop_exec_quote(program);
  // The shell takes the argument after its script as $0, and exec replaces the shell with the
  // program.
  return "/bin/sh -c " + desktop_exec_quote("exec \"$0\"") + " " + desktop_exec_quote(program);
}

std::string desktop_string_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace brindlex
