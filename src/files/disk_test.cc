/*
 * Runs one set of expectations against both the real disk and the in-memory one, so that the two
 * cannot drift apart unnoticed. A Layout prepares files, folders and links in its own kind of
 * disk, and the EachDisk fixture picks the layout from a bool parameter. The test bodies prepare
 * through layout() and then ask through disk(). Behaviour that only one kind of disk has, such as
 * switched-off attributes or a FIFO, gets plain tests after the shared ones, and the name helpers
 * are checked last.
 */
#include "files/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "memory_disk.h"
#include "files/names.h"
#include "test_files.h"

namespace {

// The same rows on the system's disk (in a temporary folder) and on the
// in-memory one: what the plan's tests learn on one holds on the other.
class Layout {
 public:
  // Virtual because the fixture destroys the layouts through a pointer to this base.
  virtual ~Layout() = default;
  virtual Disk& disk() = 0;
  virtual void write(const std::string& name, const std::string& text, time_t seconds, long nsec) = 0;
  virtual void folder(const std::string& name) = 0;
  virtual void link(const std::string& name, const std::string& target) = 0;
};

class SystemLayout final : public Layout {
 public:
  Disk& disk() override { return system_disk(); }
  void write(const std::string& name, const std::string& text, time_t seconds, long nsec) override {
    write_file(name, text);
    // Set after the write, which would otherwise leave the clock's time on the file. The first
    // entry is the access time, the second the modification time.
    struct timespec times[2] = {{seconds, nsec}, {seconds, nsec}};
    // A failed ASSERT returns only from this function; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  void folder(const std::string& name) override { std::filesystem::create_directories(name); }
  void link(const std::string& name, const std::string& target) override {
    // The standard call takes the target first, the reverse of this method's order.
    std::filesystem::create_symlink(target, name);
  }

 private:
  // A member, so that the temporary folder lasts as long as the layout that uses it.
  TempDir dir_;
};

class MemoryLayout final : public Layout {
 public:
  Disk& disk() override { return disk_; }
  void write(const std::string& name, const std::string& text, time_t seconds, long nsec) override {
    disk_.write(name, text, seconds, nsec);
  }
  void folder(const std::string& name) override { disk_.make_folder(name); }
  void link(const std::string& name, const std::string& target) override { disk_.make_link(name, target); }
  MemoryDisk disk_;
};

// The parameter is true for the in-memory disk and false for the system's. GoogleTest builds a new
// fixture for each test, so no test sees another's files.
class EachDisk : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      layout_ = std::make_unique<MemoryLayout>();
    } else {
      layout_ = std::make_unique<SystemLayout>();
    }
  }
  Layout& layout() { return *layout_; }
  Disk& disk() { return layout_->disk(); }

 private:
  std::unique_ptr<Layout> layout_;
};

// A fixed time lets the tests compare exact seconds without asking the clock.
const time_t base = 1700000000;

TEST_P(EachDisk, ProbeTellsSourcesWithTheirTimeToTheNanosecond) {
  layout().write("a.c", "12345", base, 250);
  layout().folder("dir.c");
  layout().link("l.c", "a.c");
  SourceProbe a = disk().probe("a.c");
  ASSERT_TRUE(a.exists);
  ASSERT_TRUE(a.mtime);
  EXPECT_EQ(*a.mtime, base);
  EXPECT_EQ(a.mtime_nsec, 250);
  EXPECT_EQ(a.size, 5);
  EXPECT_EQ(disk().probe("l.c").identity, a.identity) << "a link probes as what it points to";
  EXPECT_FALSE(disk().probe("dir.c").exists) << "a folder is no source";
  EXPECT_FALSE(disk().probe("gone.c").exists);
  // Here the folder is missing as well, which must give the same answer as a missing file.
  EXPECT_FALSE(disk().probe("sub/gone.c").exists);
}

TEST_P(EachDisk, StatusFollowsALinkAndLinkStatusDoesNot) {
  layout().write("a.c", "x", base, 0);
  layout().link("l.c", "a.c");
  layout().folder("f");
  ASSERT_TRUE(disk().status("l.c"));
  EXPECT_EQ(disk().status("l.c")->identity, disk().status("a.c")->identity);
  EXPECT_EQ(disk().status("l.c")->kind, FileKind::regular);
  EXPECT_EQ(disk().link_status("l.c")->kind, FileKind::link);
  // A link has an inode of its own, so its identity differs from its target's.
  EXPECT_NE(disk().link_status("l.c")->identity, disk().status("a.c")->identity);
  EXPECT_EQ(disk().status("f")->kind, FileKind::folder);
  // Two spellings of one name must lead to one file, which the in-memory disk has to arrange
  // itself because it looks names up as text.
  EXPECT_EQ(disk().status("./a.c")->identity, disk().status("a.c")->identity);
  EXPECT_FALSE(disk().status("gone"));
  NamedFiles named = named_files(disk(), "l.c");
  EXPECT_EQ(named.first, disk().link_status("l.c")->identity);
  EXPECT_EQ(named.second, disk().status("a.c")->identity);
  // A name that is no link has only a first identity; a missing one has neither.
  EXPECT_FALSE(named_files(disk(), "a.c").second);
  EXPECT_FALSE(named_files(disk(), "gone").first);
}

TEST_P(EachDisk, ReadGivesTheTextOrSaysWhyNot) {
  layout().write("a.d", "a.o: a.c\n", base, 0);
  // Longer than the 64 KiB first read of the system's disk, so this file takes the path that asks
  // for the size and grows the buffer.
  layout().write("big.d", std::string(70000, 'x'), base, 0);
  layout().folder("f.d");
  std::string buffer;
  // Starts at a wrong value, so a read that forgot to set it would be noticed.
  size_t length = 99;
  ASSERT_EQ(disk().read("a.d", buffer, length, 1 << 20, nullptr), ReadStatus::read);
  EXPECT_EQ(std::string(buffer.data(), length), "a.o: a.c\n");
  EXPECT_GT(buffer.size(), length) << "a byte stays free after the text";
  ASSERT_EQ(disk().read("big.d", buffer, length, 1 << 20, nullptr), ReadStatus::read);
  EXPECT_EQ(length, 70000u);
  // The buffer now has 70001 bytes, so the system's disk reads up to 70000, fills that room
  // exactly and only then compares the size with the limit.
  EXPECT_EQ(disk().read("big.d", buffer, length, 1000, nullptr), ReadStatus::too_large);
  EXPECT_EQ(disk().read("gone.d", buffer, length, 1000, nullptr), ReadStatus::absent);
  EXPECT_EQ(disk().read("no/gone.d", buffer, length, 1000, nullptr), ReadStatus::absent);
  // On the system's disk a folder opens but its read fails; the status then turns the failure into
  // absent.
  EXPECT_EQ(disk().read("f.d", buffer, length, 1000, nullptr), ReadStatus::absent);
  // The file to pass over is either absent at once or read and then passed over.
  FileIdentity own = disk().status("a.d")->identity;
  // The system's disk gives this 9-byte text without asking for its status, so only passed_over
  // can tell that it is the file to skip.
  if (disk().read("a.d", buffer, length, 1000, &own) != ReadStatus::absent) {
    EXPECT_TRUE(disk().passed_over("a.d", &own));
  }
  EXPECT_FALSE(disk().passed_over("a.d", nullptr));
  EXPECT_TRUE(disk().passed_over("f.d", nullptr));
}

TEST_P(EachDisk, ListGivesEveryNameOfTheFolder) {
  layout().write("a.d", "", base, 0);
  layout().write("sub/b.d", "", base, 0);
  layout().write("sub/c.c", "", base, 0);
  std::set<std::string> top, sub;
  // emplace copies the name into a string; the view itself is good only during the callback.
  ASSERT_TRUE(disk().list("", [&](std::string_view name) { top.emplace(name); }));
  ASSERT_TRUE(disk().list("sub/", [&](std::string_view name) { sub.emplace(name); }));
  // readdir reports "." and ".." too, so the in-memory disk has to list them as well.
  EXPECT_EQ(top, (std::set<std::string>{".", "..", "a.d", "sub"}));
  EXPECT_EQ(sub, (std::set<std::string>{".", "..", "b.d", "c.c"}));
  EXPECT_FALSE(disk().list("gone/", [](std::string_view) {}));
  // An existing file is no folder, so it cannot be listed.
  EXPECT_FALSE(disk().list("a.d", [](std::string_view) {}));
}

TEST_P(EachDisk, RemoveDeletesALinkNotItsTarget) {
  layout().write("a.c", "x", base, 0);
  layout().link("l.c", "a.c");
  EXPECT_TRUE(disk().remove("l.c"));
  EXPECT_TRUE(disk().status("a.c"));
  // link_status is the call that proves the link is gone, since status would also fail for a link
  // left without its target.
  EXPECT_FALSE(disk().link_status("l.c"));
  EXPECT_FALSE(disk().remove("l.c"));
}

TEST_P(EachDisk, AttributesAreKeptOnTheFile) {
  layout().write("a.o", "x", base, 0);
  layout().link("l.o", "a.o");
  std::string value;
  // On the system's disk this needs a temporary folder whose file system keeps user attributes;
  // elsewhere the answer would be unsupported.
  EXPECT_EQ(disk().attribute("a.o", "user.test", value), AttributeStatus::absent);
  // Set through the link but read back from the target. The explicit length 3 keeps the zero byte
  // and the w, which a plain literal would lose.
  ASSERT_TRUE(disk().set_attribute("l.o", "user.test", std::string("v\0w", 3)));
  ASSERT_EQ(disk().attribute("a.o", "user.test", value), AttributeStatus::read);
  EXPECT_EQ(value, std::string("v\0w", 3));
  EXPECT_TRUE(disk().remove_attribute("a.o", "user.test"));
  EXPECT_EQ(disk().attribute("a.o", "user.test", value), AttributeStatus::absent);
  // A missing file is unsupported, not absent: absent is kept for a file that is there without the
  // attribute.
  EXPECT_EQ(disk().attribute("gone.o", "user.test", value), AttributeStatus::unsupported);
  EXPECT_FALSE(disk().set_attribute("gone.o", "user.test", "v"));
}

// The last argument names the variants, so a failure shows up as, for example,
// Disks/EachDisk.AttributesAreKeptOnTheFile/system.
INSTANTIATE_TEST_SUITE_P(Disks, EachDisk, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "memory" : "system"; });

TEST(MemoryDisk, WithoutAttributesEveryAttributeCallIsUnsupported) {
  MemoryDisk disk;
  disk.write("a.o", "x", base);
  std::string value;
  disk.write("b.o", "x", base);
  // Checked before keep_no_attributes, which holds for the whole disk and not for a single file.
  disk.fail_attributes("b.o");
  EXPECT_EQ(disk.attribute("b.o", "user.test", value), AttributeStatus::failed);
  disk.keep_no_attributes();
  EXPECT_EQ(disk.attribute("a.o", "user.test", value), AttributeStatus::unsupported);
  EXPECT_FALSE(disk.set_attribute("a.o", "user.test", "v"));
  EXPECT_FALSE(disk.remove_attribute("a.o", "user.test"));
}

TEST(MemoryDisk, AFileWrittenAgainKeepsItsIdentityAndAnUnreadableOneIsNoSource) {
  MemoryDisk disk;
  disk.write("a.c", "x", base);
  FileIdentity first = disk.status("a.c")->identity;
  // The other spelling must find the same entry and keep its identity, while text and time are
  // replaced.
  disk.write("./a.c", "xy", base + 1, 5);
  EXPECT_EQ(disk.status("a.c")->identity, first);
  EXPECT_EQ(disk.status("a.c")->size, 2);
  EXPECT_EQ(disk.status("a.c")->mtime_nsec, 5);
  EXPECT_TRUE(disk.touch("a.c", base + 9));
  EXPECT_EQ(disk.status("a.c")->mtime, base + 9);
  EXPECT_FALSE(disk.touch("gone.c", base));
  disk.set_readable("a.c", false);
  // probe does not tell an unreadable file from a missing one; read does, with unreadable instead
  // of absent.
  EXPECT_FALSE(disk.probe("a.c").exists);
  std::string buffer;
  size_t length;
  EXPECT_EQ(disk.read("a.c", buffer, length, 100, nullptr), ReadStatus::unreadable);
}

TEST(SystemDisk, AFifoIsASourceAndNothingToRead) {
  TempDir dir;
  ASSERT_EQ(mkfifo("f.c", 0644), 0);
  EXPECT_TRUE(system_disk().probe("f.c").exists) << "opened without waiting for a writer";
  std::string buffer;
  size_t length = 1;
  ReadStatus status = system_disk().read("f.c", buffer, length, 100, nullptr);
  // Without a writer a nonblocking read returns 0 at once, which counts as an empty text. Were a
  // writer connected but silent, the read would fail with EAGAIN and the file would be absent.
  EXPECT_TRUE(status == ReadStatus::absent || (status == ReadStatus::read && length == 0));
  EXPECT_TRUE(system_disk().passed_over("f.c", nullptr));
}

TEST(NormalName, PartsThatNameNothingAreDropped) {
  struct Case {
    const char* name;
    const char* normal;
  } cases[] = {
      {"src/x.o", "src/x.o"},   {"src//x.o", "src/x.o"}, {"./src/x.o", "src/x.o"},
      {"src/y/../x.o", "src/x.o"}, {"../zlib/crc32.o", "../zlib/crc32.o"}, {"./a.o", "a.o"},
      {".o", ".o"},             {"a/./b", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(normal_name(c.name), c.normal) << c.name;
  for (const char* name : {"src/x.o", "a", "x.y/z"}) EXPECT_TRUE(plainly_normal(name)) << name;
  // False does not mean that the name would change: ".o" is refused here although normal_name
  // leaves it as it is.
  for (const char* name : {"", "./a", "a//b", "a/./b", "a/../b", ".o"}) EXPECT_FALSE(plainly_normal(name)) << name;
}

}  // namespace
