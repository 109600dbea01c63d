// The command line, as main() hands it over.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fld {

// Command-line argument access. main() hands the command line over once, first thing.
void set_args(int argc, char** argv);
std::int64_t arg_count();                           // arguments after the program name
std::string_view arg(std::int64_t n);               // argument n whole, empty beyond the count
void get_arg(std::int64_t n, std::span<char> out);  // cut or blank-filled to out.size()

}  // namespace fld
