// The input's name family lives for one run: start-up binds it, and the
// reset that opens every run unbinds it.
#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "support/in_process_run.h"

namespace weft::test {
namespace {

TEST(RunNameFamily, BoundByStartUpAndUnboundByTheReset) {
  InProcessRun run("ibmcom-forum-1993.mes", msg("1001", "1", "Topic"),
                   {"ibmcom-forum-1993", "quiet", "lists"});
  ASSERT_EQ(run.setup_code(), 0) << run.console();
  for (const char* product : {".001", ".tbl", ".sum", ".msg", ".sin"}) {
    EXPECT_TRUE(file_exists(run.dir().file(std::string("ibmcom-forum-1993") + product))) << product;
  }
  // Still bound: a new file of the family takes the long name.
  FileHandle h;
  ASSERT_EQ(dos_create("d:\\ibm~4sz7.txt", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_TRUE(file_exists(run.dir().file("ibmcom-forum-1993.txt")));

  reset_run();
  ASSERT_EQ(dos_create("d:\\ibm~4sz7.doc", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_TRUE(file_exists(run.dir().file("ibm~4sz7.doc")));
}

}  // namespace
}  // namespace weft::test
