// Fortran programs built at test time with the gfortran found when the project was configured,
// into a directory that lasts as long as the test process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fld::test {

// Writes `text` to the source file `name` in that directory; returns its path.
std::string fortran_source(const std::string& name, std::string_view text);

// The path of the program `name` built from `sources` (paths, compiled in the order given, with
// `flags`); the first call for a name builds it, later calls give that build. Skips the test when
// gfortran is missing and fails it with gfortran's messages when the build fails, returning
// empty; call it from SetUp, so that either keeps the test body from running.
std::string fortran_program(const std::string& name, const std::vector<std::string>& sources,
                            const std::string& flags = "");

}  // namespace fld::test
