/*
 * Lets one holder at a time, across processes, own a lock file per value of DISPLAY: the
 * constructor blocks on an exclusive flock and the destructor releases it by closing the
 * descriptor.
 */
#include "quillarn/testsupport/pointer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace quillarn::testsupport {

PointerLock::PointerLock() {
  const char* display = std::getenv("DISPLAY");
  std::string path = "/tmp/quillarn-test-pointer-";
  // A slash would split the name into directories, so each one becomes '_'; with DISPLAY ":1" the
  // path is "/tmp/quillarn-test-pointer-:1", and with DISPLAY unset it is the bare prefix.
  for (const char* c = display != nullptr ? display : ""; *c != '\0'; ++c) path += *c == '/' ? '_' : *c;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    ADD_FAILURE() << "can't open the pointer lock " << path;
    return;
  }
  // Retried only on EINTR; this blocks until every other holder has closed its descriptor.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

PointerLock::~PointerLock() {
  // Closing the file lets go of the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillarn::testsupport
