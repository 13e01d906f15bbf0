#pragma once
// Values of desktop entry keys (menu entries, login entries).
#include <string>

namespace brindlex {

// One Exec argument as the desktop entry format requires: quoted when it holds a reserved
// character, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled (field codes), then the
// string escaping of the key's value.
std::string desktop_exec_quote(const std::string& argument);

// The Exec value that starts `program` (an absolute path) without arguments, whatever its path
// holds. GLib looks the Exec program up before it expands "%%", so a path with a '%' is handed to
// /bin/sh as an argument (expanded by then) instead of being named as the program.
std::string desktop_exec_line(const std::string& program);

// A plain string value (Icon=, Name=): backslashes escaped.
std::string desktop_string_value(const std::string& text);

}  // namespace brindlex
