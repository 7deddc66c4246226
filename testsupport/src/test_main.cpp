// The main of test binaries whose tests leave threads of the code under
// test running at their end, such as a launcher window's connection thread,
// which is never joined. exit() would destroy static objects under those
// threads; the binary ends without that, after the same leak check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/util/process_end.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  quillarn::util::end_process(RUN_ALL_TESTS());
}
