/*
 * Creates a unique directory under /tmp with mkdtemp and removes it, with everything inside it, on
 * destruction; a moved-from TempDir has an empty path and removes nothing.
 */
#include "quillarn/testsupport/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillarn::testsupport {

TempDir::TempDir() {
  std::string templ = "/tmp/quillarn-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = templ;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillarn::testsupport
