// Aliases that depend on a host name alone, the collisions that move them,
// and the input's name family.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

class AliasTest : public DriveTest {
 protected:
  // The host path a DOS path resolves to, or "error N".
  std::string host_of(const std::string& path) {
    DosResolved resolved;
    DosError error = dos_resolve(path, &resolved);
    return error ? "error " + std::to_string(error) : resolved.host;
  }
  // The DOS name a host entry of D:'s root is seen under, or "none".
  std::string seen(const std::string& host) {
    DosDirEntry entry;
    return dos_find_first("d:\\" + host, 63, &entry) == kDosOk ? entry.name : "none";
  }
  void remove(const std::string& host) { ASSERT_EQ(unlink(d_.file(host).c_str()), 0) << host; }
  // Sets D:'s root far back in time, as a directory left alone for years.
  void age() {
    struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(d_.path().c_str(), long_ago), 0);
  }
};

TEST_F(AliasTest, TheWorkedExample) {
  // The hash ignores the case of letters; the extension is cut to 3.
  for (const char* host : {"ibmcom-forum-1993.mes", "IBMCOM-Forum-1993.Mess"}) {
    put(host);
    EXPECT_EQ(seen(host), "IBM~4SZ7.MES") << host;
    remove(host);
  }
  put("my capture");
  EXPECT_EQ(seen("my capture"), "MYC~N6OL");
}

// One name's alias stays while entries come and go around it.
TEST_F(AliasTest, AnAliasStaysWhateverElseTheDirectoryHolds) {
  put("ibmcom-forum-1993.mes");
  const std::vector<std::string> others = {
      "ibmcom-forum-1992.mes",
      "ibmcom-forum-1994.mes",
      "ibmcom-forum-1993.001",
      "IBMCOM.MES",
      "ibm.mes",
      "aaa-first-in-byte-order.mes",
      "zzz last.mes",
      "ibmcom-forum-1993",
      "ibmcom-forum-1993.tbl",
  };
  const std::vector<std::string> expected = {
      "IBM~57A8.MES", "IBM~2TG2.MES", "IBM~4SZ7.001", "IBMCOM.MES",   "IBM.MES",
      "AAA~LIAH.MES", "ZZZ~LCS7.MES", "IBM~4SZ7",     "IBM~4SZ7.TBL",
  };
  for (size_t i = 0; i < others.size(); ++i) {
    put(others[i]);
    EXPECT_EQ(seen("ibmcom-forum-1993.mes"), "IBM~4SZ7.MES") << "after adding " << others[i];
    for (size_t j = 0; j <= i; ++j) EXPECT_EQ(seen(others[j]), expected[j]) << others[j];
  }
  for (const std::string& other : others) {
    remove(other);
    age();
    EXPECT_EQ(seen("ibmcom-forum-1993.mes"), "IBM~4SZ7.MES") << "after removing " << other;
    EXPECT_EQ(seen(other), "none");
  }
}

// Only colliding names move, the later in byte order first, to the next
// value that is neither a real DOS name nor another name's own alias.
TEST_F(AliasTest, OnlyARealCollisionMovesAnAlias) {
  struct Step {
    const char* add;     // host entry added, or "" for none
    const char* remove;  // host entry removed, or "" for none
    std::vector<std::pair<std::string, std::string>> seen;
  };
  const Step steps[] = {
      {"ibmcom-forum-1993.mes", "", {{"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}}},
      // Another long base that differs in case only: it sorts first and keeps
      // the alias base, so the other moves.
      {"IBMcom-Forum-1993.txt",
       "",
       {{"IBMcom-Forum-1993.txt", "IBM~4SZ7.TXT"}, {"ibmcom-forum-1993.mes", "IBM~4SZ8.MES"}}},
      {"", "IBMcom-Forum-1993.txt", {{"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}}},
      // A real DOS name never moves.
      {"IBM~4SZ7.DOC",
       "",
       {{"IBM~4SZ7.DOC", "IBM~4SZ7.DOC"}, {"ibmcom-forum-1993.mes", "IBM~4SZ8.MES"}}},
      {"", "IBM~4SZ7.DOC", {{"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}}},
      // One long base, two extensions that clean alike: the later moves.
      {"ibmcom-forum-1993.mess",
       "",
       {{"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}, {"ibmcom-forum-1993.mess", "IBM~4SZ8.MES"}}},
      {"", "ibmcom-forum-1993.mess", {{"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}}},
      // Two long bases of one hash value: capture-144218 sorts first; the
      // next value is capture-80908's own, so capture-316 takes the one after.
      {"capture-80908.mes", "", {{"capture-80908.mes", "CAP~6MWF.MES"}}},
      {"capture-316.mes", "", {{"capture-316.mes", "CAP~6MWE.MES"}}},
      {"capture-144218.mes",
       "",
       {{"capture-144218.mes", "CAP~6MWE.MES"},
        {"capture-316.mes", "CAP~6MWG.MES"},
        {"capture-80908.mes", "CAP~6MWF.MES"},
        {"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"}}},
      {"", "capture-144218.mes", {{"capture-316.mes", "CAP~6MWE.MES"}}},
  };
  for (const Step& step : steps) {
    age();
    if (*step.add) put(step.add);
    if (*step.remove) remove(step.remove);
    const std::string what = std::string(step.add) + step.remove;
    for (const auto& [host, dos] : step.seen) {
      EXPECT_EQ(seen(host), dos) << what << ": " << host;
      EXPECT_EQ(host_of("d:\\" + dos), this->host(host)) << what << ": " << dos;
    }
  }
}

// The input's alias base stands for its long base in every directory.
TEST_F(AliasTest, TheInputsNameFamily) {
  mkdir_d("work");
  put("ibmcom-forum-1993.mes", "input");
  // In the work directory another long base happens to be seen under the
  // family's name; the family wins and never falls back to it.
  put("work/IBMcom-Forum-1993.msg", "stranger");
  ASSERT_TRUE(dos_bind_input("d:\\ibmcom-forum-1993.mes"));
  EXPECT_EQ(expand("d:\\ibmcom-forum-1993.mes"), "D:\\IBM~4SZ7.MES");

  FileHandle h;
  ASSERT_EQ(dos_create("d:\\work\\ibm~4sz7.msg", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_TRUE(file_exists(d_.file("work/ibmcom-forum-1993.msg")));
  EXPECT_EQ(read_file(d_.file("work/IBMcom-Forum-1993.msg")), "stranger");
  DosDirEntry entry;
  ASSERT_EQ(dos_find_first("d:\\work\\IBM~4SZ7.MSG", 63, &entry), kDosOk);
  EXPECT_EQ(entry.name, "IBM~4SZ7.MSG");
  EXPECT_EQ(entry.size, 0);
  ASSERT_EQ(dos_erase("d:\\work\\ibm~4sz7.msg"), kDosOk);
  EXPECT_FALSE(file_exists(d_.file("work/ibmcom-forum-1993.msg")));
  EXPECT_EQ(dos_find_first("d:\\work\\ibm~4sz7.msg", 63, &entry), kDosFileNotFound);
  EXPECT_EQ(read_file(d_.file("work/IBMcom-Forum-1993.msg")), "stranger");

  // A numbered output beside the input, and the input itself.
  ASSERT_EQ(dos_create("d:\\ibm~4sz7.001", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_TRUE(file_exists(d_.file("ibmcom-forum-1993.001")));
  ASSERT_EQ(dos_open("d:\\ibm~4sz7.mes", OpenMode::kRead, &h), kDosOk);
  char bytes[5];
  size_t got = 0;
  ASSERT_EQ(dos_read(h, bytes, sizeof bytes, &got), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(std::string(bytes, got), "input");

  // Unbinding, or reading the drives again, ends the family.
  for (void (*unbind)() : {&dos_unbind_input, &dos_init_drives}) {
    ASSERT_TRUE(dos_bind_input("d:\\ibmcom-forum-1993.mes"));
    unbind();
    ASSERT_EQ(dos_create("d:\\work\\ibm~4sz7.tbl", &h), kDosOk);
    ASSERT_EQ(dos_close(h), kDosOk);
    EXPECT_TRUE(file_exists(d_.file("work/ibm~4sz7.tbl")));
    ASSERT_EQ(dos_erase("d:\\work\\ibm~4sz7.tbl"), kDosOk);
  }
}

// Of two names that differ in case only, the one bound is the one opened;
// new files of an input with a DOS name are made in lower case as before.
TEST_F(AliasTest, ACaseOnlyPair) {
  put("Cap.mes", "upper");
  put("cap.mes", "lower");
  put("Cap.msg", "upper table");
  for (const char* typed : {"cap.mes", "Cap.mes"}) {
    ASSERT_TRUE(dos_bind_input(std::string("d:\\") + typed)) << typed;
    EXPECT_EQ(host_of("d:\\cap.mes"), this->host(typed));
    EXPECT_EQ(host_of("d:\\cap.tbl"), this->host("cap.tbl")) << typed;
  }
  // The family of cap.mes finds no cap.msg and falls back to Cap.msg.
  ASSERT_TRUE(dos_bind_input("d:\\cap.mes"));
  EXPECT_EQ(host_of("d:\\cap.msg"), this->host("Cap.msg"));
  put("cap.msg", "lower table");
  EXPECT_EQ(host_of("d:\\CAP.MSG"), this->host("cap.msg"));
  EXPECT_FALSE(dos_bind_input("d:\\none.mes"));
}

TEST_F(AliasTest, FreeDriveLetters) {
  EXPECT_EQ(dos_free_drive('D'), 'E');  // D: is mapped
  map('E', d_.path());
  EXPECT_EQ(dos_free_drive('D'), 'F');
  EXPECT_EQ(dos_free_drive('a'), 'A');
}

}  // namespace
}  // namespace weft::test
