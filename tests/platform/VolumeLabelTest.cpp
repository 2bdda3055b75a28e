// Volume names and UUIDs: libblkid on image files (no root needed), the whole
// lookup chain on a loop device, and FS_IOC_GETFSLABEL and FS_IOC_GETFSUUID on
// loop-mounted images. blkid itself says what a UUID must read as.
#include "VolumeLabel.h"

#include "PrivateMounts.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>

using test_mounts::make_image;
using test_mounts::run;

namespace {

// The UUID as blkid prints it, "" when it prints none.
std::string blkid_uuid(const std::string& path)
{
	std::string output;
	if (run({"blkid", "-p", "-s", "UUID", "-o", "value", path}, &output) != 0)
		return std::string();
	while (!output.empty() && output.back() == '\n')
		output.pop_back();
	return output;
}

// Clears an ext4 image's UUID, as a user may with tune2fs; "" or why not.
std::string clear_uuid(const std::string& image)
{
	if (!test_mounts::have_program("tune2fs"))
		return "tune2fs is not installed";
	std::string output;
	if (run({"tune2fs", "-U", "clear", image}, &output) != 0)
		return "tune2fs -U clear failed: " + output;
	return std::string();
}

} // namespace

#define MAKE_IMAGE_OR_SKIP(type, path, label)                          \
	do {                                                               \
		std::string why = make_image(type, path, label);               \
		if (!why.empty())                                              \
			GTEST_SKIP() << why;                                       \
	} while (false)

TEST(VolumeLabelTest, UnlabelledVolumesAreNamedByTheLastComponent)
{
	EXPECT_EQ(tw::unlabelled_volume_name("/"), "/");
	EXPECT_EQ(tw::unlabelled_volume_name(""), "/");
	EXPECT_EQ(tw::unlabelled_volume_name("/media/user/My Disk"), "My Disk");
	EXPECT_EQ(tw::unlabelled_volume_name("/mnt/stick/"), "stick");
	EXPECT_EQ(tw::unlabelled_volume_name("/boot"), "boot");
}

TEST(VolumeLabelTest, ServedFilesystems)
{
	for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "ceph", "fuse", "fuseblk",
			"fuse.sshfs", "fuse.rclone"})
		EXPECT_TRUE(tw::is_served_filesystem(type)) << type;
	for (const char* type : {"ext4", "vfat", "btrfs", "xfs", "tmpfs", "iso9660", "fusectl"})
		EXPECT_FALSE(tw::is_served_filesystem(type)) << type;
	EXPECT_TRUE(tw::is_network_filesystem("nfs4"));
	EXPECT_FALSE(tw::is_network_filesystem("fuse.rclone"));
	// Never looked up at all: nothing would answer without a server.
	EXPECT_EQ(tw::volume_label("/mnt/nas", "nfs4", "nas:/export", makedev(0, 55)), "");
}

TEST(VolumeLabelTest, LabelFromAnImageFile)
{
	TempDir dir;
	struct Case {
		const char* type;
		const char* label;
	} cases[] = {{"vfat", "TW STICK"}, {"ext4", "Photos 2024"}};
	for (const Case& c : cases) {
		std::string image = dir / (std::string(c.type) + ".img");
		MAKE_IMAGE_OR_SKIP(c.type, image, c.label);
		std::string label;
		ASSERT_EQ(tw::device_file_label(image.c_str(), &label), B_OK) << c.type;
		EXPECT_EQ(label, c.label) << c.type;
	}
}

TEST(VolumeLabelTest, ImageWithoutLabelOrFilesystem)
{
	TempDir dir;
	std::string image = dir / "plain.img";
	MAKE_IMAGE_OR_SKIP("ext4", image, "");
	std::string label = "unchanged";
	ASSERT_EQ(tw::device_file_label(image.c_str(), &label), B_OK);
	EXPECT_EQ(label, "");

	std::string zeros = dir / "zeros.img";
	int fd = open(zeros.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
	close(fd);
	EXPECT_EQ(tw::device_file_label(zeros.c_str(), &label), B_BAD_DATA);
	EXPECT_EQ(tw::device_file_label((dir / "missing.img").c_str(), &label), B_ENTRY_NOT_FOUND);
}

// vfat's UUID is a serial number in upper case, ext4's the usual 8-4-4-4-12 in
// lower case; a cleared one is none, as blkid has it.
TEST(VolumeLabelTest, UuidFromImageFilesAsBlkidPrintsIt)
{
	TempDir dir;
	for (const char* type : {"vfat", "ext4"}) {
		std::string image = dir / (std::string(type) + ".img");
		MAKE_IMAGE_OR_SKIP(type, image, "TWUUID");
		std::string expected = blkid_uuid(image);
		ASSERT_FALSE(expected.empty()) << "blkid shows no UUID for " << type;
		std::string uuid;
		ASSERT_EQ(tw::device_file_uuid(image.c_str(), &uuid), B_OK) << type;
		EXPECT_EQ(uuid, expected) << type;
	}
	std::string cleared = dir / "cleared.img";
	MAKE_IMAGE_OR_SKIP("ext4", cleared, "TWNOUUID");
	std::string why = clear_uuid(cleared);
	if (!why.empty())
		GTEST_SKIP() << why;
	std::string uuid = "unchanged";
	ASSERT_EQ(tw::device_file_uuid(cleared.c_str(), &uuid), B_OK);
	EXPECT_EQ(uuid, "");
	EXPECT_EQ(tw::device_file_uuid((dir / "missing.img").c_str(), &uuid), B_ENTRY_NOT_FOUND);
}

TEST(VolumeLabelTest, NoLabelIoctlOnPseudoFilesystems)
{
	std::string label;
	EXPECT_EQ(tw::mount_point_label("/proc", &label), B_UNSUPPORTED);
	EXPECT_EQ(tw::mount_point_label("/no/such/mount/point", &label), B_ENTRY_NOT_FOUND);
}

// The kernel here cannot mount vfat, but a loop device still carries the image:
// the chain falls through the ioctl (nothing mounted) and udev (no udevd knows
// the device) to libblkid on the device node.
TEST(VolumeLabelTest, ChainReachesLibblkidOnALoopDevice)
{
	if (!test_mounts::is_real_root())
		GTEST_SKIP() << "needs root to set up a loop device";
	TempDir dir;
	std::string image = dir / "stick.img";
	MAKE_IMAGE_OR_SKIP("vfat", image, "TW STICK");
	std::string loop;
	if (run({"losetup", "--find", "--show", "--read-only", image}, &loop) != 0)
		GTEST_SKIP() << "losetup failed: " << loop;
	while (!loop.empty() && loop.back() == '\n')
		loop.pop_back();
	// Loop devices belong to the whole system, not to a mount namespace.
	struct Detach {
		std::string device;
		~Detach() { run({"losetup", "--detach", device}); }
	} detach{loop};
	struct stat st;
	ASSERT_EQ(stat(loop.c_str(), &st), 0) << loop;
	std::string udevLabel;
	bool udevKnows = tw::udev_label(st.st_rdev, &udevLabel) == B_OK;

	EXPECT_EQ(tw::backing_block_device(loop.c_str(), makedev(0, 99)), st.st_rdev);
	// Not mounted: the ioctl has no mount point to ask.
	EXPECT_EQ(tw::volume_label((dir / "not-mounted").c_str(), "vfat", loop.c_str(), st.st_rdev),
		"TW STICK");
	EXPECT_EQ(tw::volume_uuid((dir / "not-mounted").c_str(), "vfat", loop.c_str(), st.st_rdev),
		blkid_uuid(image));
	// Both at once: each falls back to the device on its own.
	std::string label = "unchanged";
	std::string uuid = "unchanged";
	tw::volume_label_and_uuid((dir / "not-mounted").c_str(), "vfat", loop.c_str(), st.st_rdev,
		&label, &uuid);
	EXPECT_EQ(label, "TW STICK");
	EXPECT_EQ(uuid, blkid_uuid(image));
	// A FUSE filesystem on a block device (ntfs-3g, exfat-fuse) is asked of
	// its device alone, both in one look at it.
	label = "unchanged";
	uuid = "unchanged";
	tw::volume_label_and_uuid((dir / "not-mounted").c_str(), "fuseblk", loop.c_str(),
		st.st_rdev, &label, &uuid);
	EXPECT_EQ(label, "TW STICK");
	EXPECT_EQ(uuid, blkid_uuid(image));
	if (udevKnows) {
		EXPECT_EQ(udevLabel, "TW STICK");
	}
}

TEST(VolumeLabelTest, LabelIoctlOnLoopMountedExt4AndBtrfs)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount images");
	TempDir dir;
	test_mounts::UnmountAtEnd cleanup({dir / "ext4", dir / "btrfs"});
	struct Case {
		const char* type;
		const char* label;
	} cases[] = {{"ext4", "Photos 2024"}, {"btrfs", "Backup Disk"}};
	for (const Case& c : cases) {
		std::string image = dir / (std::string(c.type) + ".img");
		std::string mountPoint = dir / c.type;
		MAKE_IMAGE_OR_SKIP(c.type, image, c.label);
		ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
		std::string output;
		if (run({"mount", "-o", "loop", image, mountPoint}, &output) != 0)
			GTEST_SKIP() << "mount -o loop failed: " << output;
		std::string label;
		EXPECT_EQ(tw::mount_point_label(mountPoint.c_str(), &label), B_OK) << c.type;
		EXPECT_EQ(label, c.label);
		EXPECT_EQ(tw::volume_label(mountPoint.c_str(), c.type, "/dev/loop-unused", 0), c.label);
		EXPECT_EQ(run({"umount", mountPoint}), 0);
	}
}

// Linux 6.5+ tells the UUID of ext4 (and of btrfs on newer kernels) without
// privilege; a cleared ext4 UUID comes back as zeros, which is none, and
// nothing else is asked.
TEST(VolumeLabelTest, UuidIoctlOnLoopMountedExt4AndBtrfs)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount images");
	TempDir dir;
	test_mounts::UnmountAtEnd cleanup({dir / "ext4", dir / "btrfs", dir / "cleared"});
	struct Case {
		const char* name;
		const char* type;
		bool cleared;
	} cases[] = {{"ext4", "ext4", false}, {"btrfs", "btrfs", false}, {"cleared", "ext4", true}};
	for (const Case& c : cases) {
		std::string image = dir / (std::string(c.name) + ".img");
		std::string mountPoint = dir / c.name;
		MAKE_IMAGE_OR_SKIP(c.type, image, "TWUUID");
		std::string why;
		if (c.cleared && !(why = clear_uuid(image)).empty())
			GTEST_SKIP() << why;
		std::string expected = blkid_uuid(image);
		ASSERT_EQ(expected.empty(), c.cleared) << c.name << ": blkid says '" << expected << "'";
		ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
		std::string output;
		if (run({"mount", "-o", "loop", image, mountPoint}, &output) != 0)
			GTEST_SKIP() << "mount -o loop failed: " << output;
		std::string uuid = "unchanged";
		status_t status = tw::mount_point_uuid(mountPoint.c_str(), &uuid);
		if (status == B_UNSUPPORTED && strcmp(c.type, "ext4") == 0)
			GTEST_SKIP() << "this kernel has no FS_IOC_GETFSUUID (Linux 6.5+)";
		if (status == B_UNSUPPORTED) {
			// Not every kernel that has the call has it for btrfs.
			printf("note: no FS_IOC_GETFSUUID for %s here\n", c.type);
			EXPECT_EQ(run({"umount", mountPoint}), 0);
			continue;
		}
		EXPECT_EQ(status, B_OK) << c.name;
		EXPECT_EQ(uuid, expected) << c.name;
		// A source that leads nowhere: only the ioctl can have answered.
		EXPECT_EQ(tw::volume_uuid(mountPoint.c_str(), c.type, "/dev/loop-unused", 0), expected)
			<< c.name;
		// Both from one open of the mount point; a cleared UUID stays empty
		// and the label is still read.
		std::string label = "unchanged";
		uuid = "unchanged";
		tw::volume_label_and_uuid(mountPoint.c_str(), c.type, "/dev/loop-unused", 0, &label, &uuid);
		EXPECT_EQ(label, "TWUUID") << c.name;
		EXPECT_EQ(uuid, expected) << c.name;
		EXPECT_EQ(run({"umount", mountPoint}), 0);
	}
	std::string uuid;
	EXPECT_EQ(tw::mount_point_uuid("/proc", &uuid), B_UNSUPPORTED);
}

// A mounted volume gets the names blkid gives, for root and for a user who may
// not read the device. Where udev has a record of the device, nothing is
// opened on the mount (inotify sees every open of its root): an open
// descriptor there, held for however short a time, makes a user's unmount in
// that instant fail with "target is busy".
TEST(VolumeLabelTest, MountedVolumeIsNamedAsBlkidNamesIt)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount images");
	TempDir dir;
	test_mounts::UnmountAtEnd cleanup({dir / "ext4", dir / "btrfs", dir / "cleared"});
	struct Case {
		const char* name;
		const char* type;
		const char* label;
		bool cleared;
	} cases[] = {{"ext4", "ext4", "Photos 2024", false}, {"btrfs", "btrfs", "Backup Disk", false},
		{"cleared", "ext4", "TWNOUUID", true}};
	// The user below must reach the mount points.
	ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
	for (const Case& c : cases) {
		std::string image = dir / (std::string(c.name) + ".img");
		std::string mountPoint = dir / c.name;
		MAKE_IMAGE_OR_SKIP(c.type, image, c.label);
		std::string why;
		if (c.cleared && !(why = clear_uuid(image)).empty())
			GTEST_SKIP() << why;
		std::string expectedUuid = blkid_uuid(image);
		ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
		std::string output;
		if (run({"mount", "-o", "loop", image, mountPoint}, &output) != 0)
			GTEST_SKIP() << "mount -o loop failed: " << output;
		std::string source;
		ASSERT_EQ(run({"findmnt", "-n", "-o", "SOURCE", mountPoint}, &source), 0) << source;
		while (!source.empty() && source.back() == '\n')
			source.pop_back();
		// The superblock's number, as the mount table gives it (btrfs: an
		// anonymous one, whose device only the source names).
		std::string devno;
		ASSERT_EQ(run({"findmnt", "-n", "-o", "MAJ:MIN", mountPoint}, &devno), 0);
		unsigned int major = 0, minor = 0;
		ASSERT_EQ(sscanf(devno.c_str(), " %u:%u", &major, &minor), 2) << devno;
		dev_t device = makedev(major, minor);

		int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		ASSERT_GE(watch, 0);
		ASSERT_GE(inotify_add_watch(watch, mountPoint.c_str(), IN_OPEN), 0);
		std::string label = "unchanged";
		std::string uuid = "unchanged";
		tw::volume_label_and_uuid(mountPoint.c_str(), c.type, source.c_str(), device, &label,
			&uuid);
		EXPECT_EQ(label, c.label) << c.name;
		EXPECT_EQ(uuid, expectedUuid) << c.name;
		EXPECT_EQ(tw::volume_label(mountPoint.c_str(), c.type, source.c_str(), device), c.label);
		EXPECT_EQ(tw::volume_uuid(mountPoint.c_str(), c.type, source.c_str(), device),
			expectedUuid);
		char events[4096];
		ssize_t length = read(watch, events, sizeof(events));
		std::string record = "/run/udev/data/b" + std::to_string(major) + ":"
			+ std::to_string(minor);
		if (access(record.c_str(), F_OK) == 0) {
			EXPECT_TRUE(length < 0 && errno == EAGAIN)
				<< c.name << ": the mount's root was opened while udev knew its device";
		}
		close(watch);

		// The same as a user who may not read the device node.
		int answer[2];
		ASSERT_EQ(pipe(answer), 0);
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			close(answer[0]);
			if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
				|| setresuid(65534, 65534, 65534) != 0)
				_exit(2);
			std::string userLabel, userUuid;
			tw::volume_label_and_uuid(mountPoint.c_str(), c.type, source.c_str(), device,
				&userLabel, &userUuid);
			std::string text = userLabel + "\n" + userUuid;
			_exit(write(answer[1], text.data(), text.size()) == (ssize_t)text.size() ? 0 : 3);
		}
		close(answer[1]);
		std::string text;
		char buffer[512];
		for (ssize_t n; (n = read(answer[0], buffer, sizeof(buffer))) > 0;)
			text.append(buffer, n);
		close(answer[0]);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
		// A kernel without FS_IOC_GETFSUUID for it leaves the user without a
		// UUID; the label is always answered.
		EXPECT_EQ(text.substr(0, text.find('\n')), c.label) << c.name;
		std::string userUuid = text.substr(text.find('\n') + 1);
		std::string ioctlUuid;
		if (tw::mount_point_uuid(mountPoint.c_str(), &ioctlUuid) == B_OK) {
			EXPECT_EQ(userUuid, expectedUuid) << c.name;
		}
		EXPECT_EQ(run({"umount", mountPoint}), 0);
	}
}

// udev's record of a device is a file that udevd writes anew at each event of
// the device: a name is taken from it afresh whenever it is another file, or
// the same file changed, and from the volume itself once there is none.
TEST(VolumeLabelTest, UdevRecordFollowedAsItIsWrittenAnew)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount an image");
	TempDir dir;
	std::string image = dir / "stick.img";
	std::string mountPoint = dir / "stick";
	std::string records = "/run/udev";
	test_mounts::UnmountAtEnd cleanup({mountPoint, records});
	MAKE_IMAGE_OR_SKIP("ext4", image, "ON DISK");
	ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
	std::string output;
	if (run({"mount", "-o", "loop", image, mountPoint}, &output) != 0)
		GTEST_SKIP() << "mount -o loop failed: " << output;
	struct stat st;
	ASSERT_EQ(stat(mountPoint.c_str(), &st), 0);
	std::string source;
	ASSERT_EQ(run({"findmnt", "-n", "-o", "SOURCE", mountPoint}, &source), 0) << source;
	while (!source.empty() && source.back() == '\n')
		source.pop_back();
	// udevd's records, as this test writes them, seen by nothing outside.
	mkdir(records.c_str(), 0755);
	ASSERT_EQ(mount("tw-udev", records.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
	ASSERT_EQ(mkdir((records + "/data").c_str(), 0755), 0);
	std::string record = records + "/data/b" + std::to_string(major(st.st_dev)) + ":"
		+ std::to_string(minor(st.st_dev));
	auto write_record = [&](const std::string& label, const std::string& uuid, bool inPlace) {
		std::string text = "I:1000000\nE:ID_FS_TYPE=ext4\nE:ID_FS_LABEL_ENC=" + label
			+ "\nE:ID_FS_UUID_ENC=" + uuid + "\n";
		std::string path = inPlace ? record : record + ".tmp";
		{
			std::ofstream out(path, std::ios::trunc);
			out << text;
		}
		if (!inPlace) {
			ASSERT_EQ(rename(path.c_str(), record.c_str()), 0);
		}
	};
	// As the mount's own type, and as a FUSE filesystem on the device would
	// be asked (udev's record of the device, before the device itself).
	auto names = [&] {
		std::string label = "unchanged";
		std::string uuid = "unchanged";
		tw::volume_label_and_uuid(mountPoint.c_str(), "ext4", source.c_str(), st.st_dev, &label,
			&uuid);
		EXPECT_EQ(tw::volume_label(mountPoint.c_str(), "ext4", source.c_str(), st.st_dev), label);
		std::string fuseLabel = "unchanged";
		std::string fuseUuid = "unchanged";
		tw::volume_label_and_uuid(mountPoint.c_str(), "fuseblk", source.c_str(), st.st_dev,
			&fuseLabel, &fuseUuid);
		EXPECT_EQ(fuseLabel + "/" + fuseUuid, label + "/" + uuid);
		return label + "/" + uuid;
	};
	write_record("FIRST", "1111", false);
	EXPECT_EQ(names(), "FIRST/1111");
	EXPECT_EQ(names(), "FIRST/1111");
	write_record("SECOND", "2222", false);
	EXPECT_EQ(names(), "SECOND/2222") << "a record written anew";
	write_record("THIRD-LONGER", "3333", true);
	EXPECT_EQ(names(), "THIRD-LONGER/3333") << "the same file, changed";
	ASSERT_EQ(unlink(record.c_str()), 0);
	EXPECT_EQ(names().substr(0, 8), "ON DISK/") << "no record: the volume itself";
	write_record("FIRST", "1111", false);
	EXPECT_EQ(names(), "FIRST/1111") << "a record again";
}
