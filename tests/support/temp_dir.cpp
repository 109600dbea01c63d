/*
 * Makes uniquely named directories under the system's temporary path; a process-wide prefix,
 * changed in death-test children, lets the parent find theirs.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fld::test {
namespace {

std::string& prefix() {
  static std::string p = "fieldtest.";
  return p;
}

// The final dot keeps process 12 from matching the directories of process 123.
std::string child_prefix(int parent) { return "fieldtest.child-" + std::to_string(parent) + "."; }

}  // namespace

void TempDir::name_for_parent(int parent) { prefix() = child_prefix(parent); }

void TempDir::remove_child_dirs(int parent) {
  const std::string mine = child_prefix(parent);
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
    if (e.path().filename().string().starts_with(mine)) std::filesystem::remove_all(e.path(), ec);
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so `tmpl` then holds the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix() + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace fld::test
