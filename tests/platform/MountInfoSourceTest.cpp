// The mountinfo source: every line as the kernel writes it (escapes, optional
// fields, empty and odd sources, damaged lines), tables read in many pieces,
// and the kernel's own table followed through one descriptor kept open.
#include "VolumeTableSources.h"

#include "PrivateMounts.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

// The records of a file that holds text.
std::vector<tw::MountRecord> records_of(const TempDir& dir, const std::string& text,
	status_t* status = nullptr)
{
	// Each call truncates and rewrites the same file, so a test can call this repeatedly in one
	// directory. The stream is a temporary that closes at the end of the statement, which puts the
	// whole text in the file before the source opens it.
	std::string path = dir / "mountinfo";
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	std::vector<tw::MountRecord> records;
	// A new source for each call, so no buffer or descriptor from an earlier text can affect the
	// result.
	status_t read = tw::MountInfoSource(path).ReadAll(&records);
	if (status != nullptr)
		*status = read;
	return records;
}

// One line of the table and the record it must give. When isMount is false the line must give no
// record at all, and the fields after it are left unread.
struct LineCase {
	const char* what;
	const char* line;
	bool isMount;
	uint64 id;
	unsigned int major, minor;
	bool readOnly;
	const char* fstype;
	const char* source;
	const char* target;
};

// readOnly is expected when "ro" stands as a whole option on either side of the separator: 58 has
// it among the mount's options, 59 among the superblock's, while "rootcontext=ro" in 60 does not
// count. An escape is a backslash with three octal digits, so \040 becomes a blank (octal 40 is
// 32), but \9x and \04 stay as written. Two blanks after the filesystem type mean an empty source.
const LineCase kLines[] = {
	{"plain", "36 25 8:1 / /boot rw,relatime shared:28 - ext4 /dev/sda1 rw,errors=remount-ro",
		true, 36, 8, 1, false, "ext4", "/dev/sda1", "/boot"},
	{"no optional fields", "50 1 0:44 / /tmp/x rw - tmpfs tmpfs rw", true, 50, 0, 44, false,
		"tmpfs", "tmpfs", "/tmp/x"},
	{"every kind of optional field",
		"51 1 0:45 /sub /mnt/b rw shared:1 master:2 propagate_from:3 unbindable - tmpfs t rw",
		true, 51, 0, 45, false, "tmpfs", "t", "/mnt/b"},
	{"blank, tab, newline and backslash in the mount point",
		"52 1 8:17 / /media/My\\040Disk\\011\\012\\134x rw - ext4 /dev/sdb1 rw", true, 52, 8,
		17, false, "ext4", "/dev/sdb1", "/media/My Disk\t\n\\x"},
	{"an escape that ends the field", "53 1 8:18 / /mnt/a\\040 rw - ext4 /dev/sdb2 rw", true,
		53, 8, 18, false, "ext4", "/dev/sdb2", "/mnt/a "},
	{"escapes in the source", "54 1 0:46 / /mnt/c rw - tmpfs a\\040b\\134c rw", true, 54, 0, 46,
		false, "tmpfs", "a b\\c", "/mnt/c"},
	{"a backslash that starts no escape", "55 1 0:47 / /mnt/d\\9x\\04 rw - tmpfs t\\ rw", true,
		55, 0, 47, false, "tmpfs", "t\\", "/mnt/d\\9x\\04"},
	{"an empty source", "56 1 0:48 / /mnt/e rw,relatime - tmpfs  rw", true, 56, 0, 48, false,
		"tmpfs", "", "/mnt/e"},
	{"an empty source of a read-only filesystem", "57 1 0:49 / /mnt/f rw - fuse.x  ro,user_id=0",
		true, 57, 0, 49, true, "fuse.x", "", "/mnt/f"},
	{"read-only mount", "58 1 0:50 / /mnt/g ro,nosuid - tmpfs t rw", true, 58, 0, 50, true,
		"tmpfs", "t", "/mnt/g"},
	{"read-only superblock", "59 1 7:3 / /mnt/h rw shared:5 - ext4 /dev/loop3 ro,noload", true,
		59, 7, 3, true, "ext4", "/dev/loop3", "/mnt/h"},
	{"ro only inside another option", "60 1 7:4 / /mnt/i rw,rootcontext=ro - ext4 /dev/loop4 rw",
		true, 60, 7, 4, false, "ext4", "/dev/loop4", "/mnt/i"},
	{"a filesystem type with its subtype", "61 1 0:51 / /home/u/remote rw - fuse.sshfs u@h: rw",
		true, 61, 0, 51, false, "fuse.sshfs", "u@h:", "/home/u/remote"},
	{"a device number beyond eight bits", "62 1 259:1048575 / /mnt/j rw - xfs /dev/nvme9n1p9 rw",
		true, 62, 259, 1048575, false, "xfs", "/dev/nvme9n1p9", "/mnt/j"},
	{"no superblock options", "63 1 0:52 / /mnt/k rw - tmpfs t", true, 63, 0, 52, false, "tmpfs",
		"t", "/mnt/k"},
	{"a mount point named like the separator", "64 1 0:53 / /- rw - tmpfs t rw", true, 64, 0, 53,
		false, "tmpfs", "t", "/-"},
	{"a source named like the separator", "65 1 0:54 / /mnt/l rw - tmpfs - rw", true, 65, 0, 54,
		false, "tmpfs", "-", "/mnt/l"},
	{"no separator", "70 1 0:60 / /mnt/m rw shared:1 tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"nothing after the separator", "71 1 0:61 / /mnt/n rw -", false, 0, 0, 0, false, "", "", ""},
	{"an empty filesystem type", "72 1 0:62 / /mnt/o rw -  t rw", false, 0, 0, 0, false, "", "", ""},
	{"too few fields", "73 1 0:63 / /mnt/p", false, 0, 0, 0, false, "", "", ""},
	{"an ID that is no number", "x7 1 0:64 / /mnt/q rw - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"an ID beyond 32 bits", "4294967296 1 0:65 / /mnt/r rw - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"no minor number", "74 1 0: / /mnt/s rw - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"no device number", "75 1 065 / /mnt/t rw - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"an empty mount point", "76 1 0:66 /  rw - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"two blanks among the optional fields", "77 1 0:67 / /mnt/u rw shared:1  - tmpfs t rw", false, 0, 0, 0, false, "", "", ""},
	{"not a mount at all", "this line is not a mount", false, 0, 0, 0, false, "", "", ""},
};

} // namespace

TEST(MountInfoSourceTest, EveryLineAsTheKernelWritesIt)
{
	TempDir dir;
	for (const LineCase& c : kLines) {
		// The second pass leaves out the newline: a last line that ends with the file must be
		// parsed like the others.
		for (const char* ending : {"\n", ""}) {
			status_t status;
			std::vector<tw::MountRecord> records = records_of(dir, std::string(c.line) + ending,
				&status);
			SCOPED_TRACE(std::string(c.what) + (*ending ? "" : ", the last line without its end"));
			// A damaged line is skipped and does not fail the read, so the status is B_OK for
			// those cases too.
			EXPECT_EQ(status, B_OK);
			if (!c.isMount) {
				EXPECT_TRUE(records.empty());
				continue;
			}
			ASSERT_EQ(records.size(), 1u);
			const tw::MountRecord& r = records[0];
			EXPECT_EQ(r.id, c.id);
			// The cases that give a record have IDs that fit in 32 bits, so the cast loses
			// nothing; 4294967296, which is 2 to the 32nd, is among the refused lines.
			EXPECT_EQ(r.oldId, (uint32)c.id);
			// Compared as a whole device number, so a minor cut to eight bits would show: 1048575
			// would become 255.
			EXPECT_EQ(r.devno, makedev(c.major, c.minor));
			EXPECT_EQ(r.readOnly, c.readOnly);
			// Holds for the empty sources too: a source that is empty still counts as known.
			EXPECT_TRUE(r.sourceKnown);
			EXPECT_EQ(r.fstype, c.fstype);
			EXPECT_EQ(r.source, c.source);
			EXPECT_EQ(r.target, c.target);
		}
	}
}

TEST(MountInfoSourceTest, ATableReadInPiecesLosesNoLine)
{
	// Lines of every length around the size the source reads at once, one
	// mount point as long as a path may be with every byte escaped, damaged
	// lines among them, and blank lines.
	TempDir dir;
	std::string text;
	std::vector<std::string> targets;
	for (int i = 0; i < 3000; i++) {
		// 7919 and 300 share no factor, so any 300 lines in a row have each run length from 0 to
		// 299 once. For i = 1 it is 119 letters "b" and then "1". The number at the end keeps the
		// targets distinct.
		std::string target = "/m/" + std::string((size_t)(i * 7919) % 300, 'a' + i % 26)
			+ std::to_string(i);
		// The slash and 4000 blanks make 4001 bytes once decoded, but 16001 in the file, since
		// each blank is written as four.
		if (i == 1500) {
			target = "/";
			for (int k = 0; k < 4000; k++)
				target += ' ';
		}
		std::string written;
		for (char ch : target)
			written += ch == ' ' ? std::string("\\040") : std::string(1, ch);
		// ID, minor number and source all come from i, so a line that is lost, doubled or joined
		// to its neighbour shows as a mismatch at that index.
		text += std::to_string(i + 1) + " 1 0:" + std::to_string(i + 10) + " / " + written
			+ " rw shared:" + std::to_string(i) + " - tmpfs t" + std::to_string(i) + " rw\n";
		// Happens at i = 250, 750 and so on up to 2750. Nothing is added to targets for these
		// lines, so the counts below agree only if they give no record.
		if (i % 500 == 250)
			text += "damaged\n\n";
		targets.push_back(target);
	}
	std::vector<tw::MountRecord> records = records_of(dir, text);
	// Must stop the test on a mismatch, because the loop uses one index for both vectors.
	ASSERT_EQ(records.size(), targets.size());
	for (size_t i = 0; i < records.size(); i++) {
		EXPECT_EQ(records[i].id, i + 1);
		EXPECT_EQ(records[i].devno, makedev(0, i + 10));
		EXPECT_EQ(records[i].target, targets[i]) << "line " << i + 1;
		EXPECT_EQ(records[i].source, "t" + std::to_string(i));
	}

	// The same source again, over a shorter file: nothing of the longer one
	// is left over.
	std::string path = dir / "again";
	std::ofstream(path) << text;
	tw::MountInfoSource source(path);
	std::vector<tw::MountRecord> again;
	ASSERT_EQ(source.ReadAll(&again), B_OK);
	EXPECT_EQ(again.size(), targets.size());
	std::ofstream(path, std::ios::trunc) << "9 1 0:9 / /only rw - tmpfs t rw\n";
	// The vector still holds the long table here; a size of 1 shows that ReadAll replaces its
	// contents and does not append.
	ASSERT_EQ(source.ReadAll(&again), B_OK);
	ASSERT_EQ(again.size(), 1u);
	EXPECT_EQ(again[0].target, "/only");

	// A file replaced by another under the same name is read anew.
	std::string other = dir / "other";
	std::ofstream(other) << "8 1 0:8 / /other rw - tmpfs t rw\n";
	// The name now leads to another inode. A descriptor opened before the rename would still read
	// the old file.
	ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
	ASSERT_EQ(source.ReadAll(&again), B_OK);
	ASSERT_EQ(again.size(), 1u);
	EXPECT_EQ(again[0].target, "/other");

	EXPECT_LT(tw::MountInfoSource(dir / "missing").ReadAll(&again), 0);
}

TEST(MountInfoSourceTest, TheKernelsTableFollowedThroughOneDescriptor)
{
	std::string why;
	// Comes before the source is used, because an open mountinfo file keeps showing the namespace
	// it was opened in. It also keeps the test's mounts out of the system's own table.
	if (!test_mounts::enter_private_mount_namespace(&why))
		GTEST_SKIP() << why;
	TempDir dir;
	tw::MountInfoSource source(tw::kProcMountInfo);
	// Reads the whole table again through the same source on each call, so successive calls show
	// whether changes are noticed.
	auto holds = [&](const std::string& target, const char* fstype) {
		std::vector<tw::MountRecord> records;
		EXPECT_EQ(source.ReadAll(&records), B_OK);
		EXPECT_FALSE(records.empty());
		for (const tw::MountRecord& r : records) {
			if (r.target == target && r.fstype == fstype)
				return true;
		}
		return false;
	};
	// Mount points with blanks in their names, and more mounts than one piece
	// of the table holds.
	std::vector<std::string> points;
	for (int i = 0; i < 200; i++) {
		points.push_back(dir / ("point " + std::to_string(i)));
		ASSERT_EQ(mkdir(points.back().c_str(), 0700), 0);
	}
	// This first read comes before any mount is made, so the later ones must pick up changes and
	// not repeat what was read here.
	EXPECT_FALSE(holds(points[0], "tmpfs"));
	for (const std::string& point : points)
		ASSERT_EQ(mount("tw test", point.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
	EXPECT_TRUE(holds(points[0], "tmpfs"));
	EXPECT_TRUE(holds(points[199], "tmpfs"));
	// Each tmpfs mounted above has its own superblock, so the remount makes only this one
	// read-only. The number of mounts stays the same; only the options change.
	ASSERT_EQ(mount(nullptr, points[7].c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
	std::vector<tw::MountRecord> records;
	ASSERT_EQ(source.ReadAll(&records), B_OK);
	int seen = 0;
	for (const tw::MountRecord& r : records) {
		// The system may have tmpfs mounts of its own, so only those under the scratch directory
		// are counted.
		if (r.fstype != "tmpfs" || r.target.compare(0, dir.Path().size(), dir.Path()) != 0)
			continue;
		seen++;
		// The blank in the source is escaped in the kernel's table, so this checks decoding on
		// real output.
		EXPECT_EQ(r.source, "tw test");
		EXPECT_EQ(r.readOnly, r.target == points[7]) << r.target;
	}
	// Without the count, the loop would also pass if it had matched no mount.
	EXPECT_EQ(seen, 200);
	// The mounts have to go before the scratch directory can be removed, as a directory with a
	// mount on it is busy.
	for (const std::string& point : points)
		ASSERT_EQ(umount2(point.c_str(), 0), 0);
	EXPECT_FALSE(holds(points[0], "tmpfs"));
	EXPECT_FALSE(holds(points[199], "tmpfs"));
}
