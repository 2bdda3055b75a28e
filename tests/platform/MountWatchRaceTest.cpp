// A mount watch over either source against what races its wake-ups, in a
// private mount namespace: a volume gone before its message is handled, a
// device reused by another filesystem, and mounts attached late below the
// highest ID seen, alone and during a burst.
#include "MountWatch.h"

#include "MountWatchTestFixtures.h"
#include "TempDir.h"
#include "TestApp.h"
#include "VolumeTable.h"
#include "LinuxAdditions.h"
#include "fs_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mount.h>
#include <tuple>
#include <unistd.h>

using namespace mount_watch_test;

// The two sources a watch can read the system's table from: listmount (this
// kernel) and /proc/self/mountinfo (kernels before 6.8).
enum class Source { kListMount, kMountInfo };

const char* name_of(Source source)
{
	return source == Source::kListMount ? "listmount" : "mountinfo";
}

std::unique_ptr<tw::MountWatch> watch_over(Source source, TestApp& app)
{
	std::unique_ptr<tw::MountSource> from;
	if (source == Source::kMountInfo)
		from = std::make_unique<tw::MountInfoSource>(tw::kProcMountInfo);
	else if (tw::ListMountSource::Available())
		from = std::make_unique<tw::ListMountSource>();
	else
		return nullptr;
	auto watch = std::make_unique<tw::MountWatch>(BMessenger(&app), std::move(from));
	status_t status = watch->Start();
	if (status != B_OK) {
		ADD_FAILURE() << "Start: " << strerror(status);
		return nullptr;
	}
	return watch;
}

// A real volume gone again before its message is handled: fs_stat_dev
// refuses it, although the table has not caught up yet. A memory filesystem
// gone the same way is answered from the table (nothing links it).
TEST(MountWatchTest, VolumeGoneBeforeItsMessageIsRefused)
{
	LOOP_MOUNTS_OR_SKIP("loop-mount an image");
	TempDir dir;
	std::string image = dir / "x.img";
	std::string why = test_mounts::make_image("ext4", image, "GONE");
	if (!why.empty())
		GTEST_SKIP() << why;
	std::string x = dir / "x", t = dir / "t";
	test_mounts::UnmountAtEnd cleanup({x, t});
	ASSERT_EQ(mkdir(x.c_str(), 0755), 0);

	for (Source source : {Source::kListMount, Source::kMountInfo}) {
		SCOPED_TRACE(name_of(source));
		TestApp app;
		std::unique_ptr<tw::MountWatch> watch;
		std::vector<Event> events;
		dev_t devX = 0, devT = 0;
		status_t whileGone = B_OK, afterUnmount = B_OK, memoryWhileGone = B_ERROR;
		char mountPoint[B_PATH_NAME_LENGTH] = "";

		app.ready = [&](TestApp& app) {
			watch = watch_over(source, app);
			if (watch == nullptr || run({"mount", "-o", "loop", image, x}) != 0
				|| mount_tmpfs(t) != 0) {
				ADD_FAILURE() << "cannot watch or mount";
				app.Quit();
				return;
			}
			devX = st_dev_of(x);
			devT = st_dev_of(t);
		};
		app.received = [&](TestApp& app, BMessage* message) {
			events.push_back(event_of(message));
			fs_info info;
			if (events.size() == 1) {
				EXPECT_EQ(fs_mount_point(events[0].dev, mountPoint, sizeof(mountPoint)), B_OK);
				EXPECT_EQ(run({"umount", x}), 0);
				EXPECT_EQ(unmount(t), 0);
				whileGone = fs_stat_dev(events[0].dev, &info);
				memoryWhileGone = fs_stat_dev(tw::volume_dev(devT), &info);
			} else if (events.size() == 4) {
				afterUnmount = fs_stat_dev(events[0].dev, &info);
				app.Quit();
			}
		};
		EXPECT_TRUE(app.RunFor(kDeadline));
		watch.reset();
		EXPECT_EQ(events, (std::vector<Event>{mounted(devX), mounted(devT), unmounted(devX),
							  unmounted(devT)}));
		EXPECT_STREQ(mountPoint, x.c_str());
		EXPECT_LT(whileGone, 0);
		EXPECT_EQ(memoryWhileGone, B_OK);
		EXPECT_LT(afterUnmount, 0);
	}
}

// Stick A unmounted and stick B mounted on the same loop device at the same
// place before the watch looks again: an unmount and a mount of that device,
// and the new stick's label, whichever source the watch reads. (Stick B is a
// new filesystem made on the device: detaching and attaching a loop device
// would race with other users of loop devices.)
TEST(MountWatchTest, DeviceReusedByAnotherFilesystem)
{
	if (!test_mounts::is_real_root())
		GTEST_SKIP() << "needs root to loop-mount images";
	if (!test_mounts::have_program("mkfs.ext4"))
		GTEST_SKIP() << "needs mkfs.ext4";
	ENTER_NAMESPACE_OR_SKIP();
	TempDir dir;
	std::string image = dir / "stick.img", m = dir / "stick";
	test_mounts::UnmountAtEnd cleanup({m});
	ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
	ASSERT_EQ(truncate_file(image, 16 << 20), 0);
	std::string loop;
	ASSERT_EQ(run({"losetup", "-f", "--show", image}, &loop), 0) << loop;
	while (!loop.empty() && loop.back() == '\n')
		loop.pop_back();
	struct Detach {
		std::string loop;
		~Detach() { run({"losetup", "-d", loop}); }
	} detach{loop};

	for (Source source : {Source::kListMount, Source::kMountInfo}) {
		SCOPED_TRACE(name_of(source));
		ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", "-L", "STICK A", loop}), 0);
		TestApp app;
		std::unique_ptr<tw::MountWatch> watch;
		std::vector<Event> events, expected;
		fs_info first = {}, second = {};

		app.ready = [&](TestApp& app) {
			watch = watch_over(source, app);
			if (watch == nullptr || run({"mount", loop, m}) != 0) {
				ADD_FAILURE() << "cannot watch or mount " << loop;
				app.Quit();
				return;
			}
			expected.push_back(mounted(st_dev_of(m)));
		};
		app.received = [&](TestApp& app, BMessage* message) {
			events.push_back(event_of(message));
			if (events.size() == 1) {
				EXPECT_EQ(fs_stat_dev(events[0].dev, &first), B_OK);
				// All within this one message: the watch sees it as one change.
				EXPECT_EQ(run({"umount", m}), 0);
				EXPECT_EQ(run({"mkfs.ext4", "-q", "-F", "-L", "STICK B", loop}), 0);
				EXPECT_EQ(run({"mount", loop, m}), 0);
				expected.push_back(unmounted(st_dev_of(m)));
				expected.push_back(mounted(st_dev_of(m)));
			} else if (events.size() == 3) {
				EXPECT_EQ(fs_stat_dev(events[2].dev, &second), B_OK);
				app.Quit();
			}
		};
		EXPECT_TRUE(app.RunFor(kDeadline));
		watch.reset();
		run({"umount", m});
		EXPECT_EQ(events, expected);
		EXPECT_STREQ(first.volume_name, "STICK A");
		EXPECT_STREQ(second.volume_name, "STICK B");
		EXPECT_EQ(first.dev, second.dev) << "the same loop device";
	}
}

// A mount made detached (fsmount) and attached later with move_mount has an
// ID below mounts made since: the listing of IDs above the highest misses it,
// the reconcile finds it.
TEST(MountWatchTest, MountAttachedLateWithALowerId)
{
	ENTER_NAMESPACE_OR_SKIP();
	if (!tw::ListMountSource::Available())
		GTEST_SKIP() << "this kernel has no listmount";
	TempDir dir;
	std::string late = dir / "late", sentinel = dir / "sentinel";
	test_mounts::UnmountAtEnd cleanup({late, sentinel});
	ASSERT_EQ(mkdir(late.c_str(), 0755), 0);
	int context = fsopen("tmpfs", FSOPEN_CLOEXEC);
	ASSERT_GE(context, 0) << strerror(errno);
	ASSERT_EQ(fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0), 0) << strerror(errno);
	int detached = fsmount(context, FSMOUNT_CLOEXEC, 0);
	ASSERT_GE(detached, 0) << strerror(errno);
	close(context);

	TestApp app;
	std::unique_ptr<tw::MountWatch> watch;
	std::vector<Event> events, expected;
	app.ready = [&](TestApp& app) {
		watch = watch_over(Source::kListMount, app);
		if (watch == nullptr || mount_tmpfs(sentinel) != 0) {
			app.Quit();
			return;
		}
		expected.push_back(mounted(st_dev_of(sentinel)));
	};
	app.received = [&](TestApp& app, BMessage* message) {
		events.push_back(event_of(message));
		if (events.size() == 1) {
			EXPECT_EQ(move_mount(detached, "", AT_FDCWD, late.c_str(), MOVE_MOUNT_F_EMPTY_PATH), 0)
				<< strerror(errno);
			expected.push_back(mounted(st_dev_of(late)));
		} else
			app.Quit();
	};
	EXPECT_TRUE(app.RunFor(kDeadline));
	watch.reset();
	close(detached);
	EXPECT_EQ(events, expected);
}

// Mounts attached late (IDs below the highest seen) in the middle of a burst
// of mounts: the burst is announced at once, the late one as soon as the
// whole list is looked at. When a tmpfs goes in the same wake-up, the
// kernel's count of mounts sees no change at all: the look at the whole list
// that follows any wake-up within a second still finds both.
TEST(MountWatchTest, MountAttachedLateDuringABurst)
{
	ENTER_NAMESPACE_OR_SKIP();
	if (!tw::ListMountSource::Available())
		GTEST_SKIP() << "this kernel has no listmount";
	for (bool withUnmount : {false, true}) {
		SCOPED_TRACE(withUnmount ? "with an unmount in the same wake-up" : "a burst");
		TempDir dir;
		std::string late = dir / "late", gone = dir / "gone", sentinel = dir / "sentinel";
		std::vector<std::string> burst;
		for (int i = 0; i < 4; i++)
			burst.push_back(dir / ("b" + std::to_string(i)));
		std::vector<std::string> all = burst;
		all.insert(all.end(), {late, gone, sentinel});
		test_mounts::UnmountAtEnd cleanup(all);
		ASSERT_EQ(mkdir(late.c_str(), 0755), 0);
		ASSERT_EQ(mount_tmpfs(gone), 0);
		int context = fsopen("tmpfs", FSOPEN_CLOEXEC);
		ASSERT_GE(context, 0) << strerror(errno);
		ASSERT_EQ(fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0), 0) << strerror(errno);
		int detached = fsmount(context, FSMOUNT_CLOEXEC, 0);
		ASSERT_GE(detached, 0) << strerror(errno);
		close(context);
		dev_t devGone = st_dev_of(gone);

		TestApp app;
		std::unique_ptr<tw::MountWatch> watch;
		std::vector<Event> events, expected;
		app.ready = [&](TestApp& app) {
			watch = watch_over(Source::kListMount, app);
			if (watch == nullptr || mount_tmpfs(sentinel) != 0) {
				app.Quit();
				return;
			}
			expected.push_back(mounted(st_dev_of(sentinel)));
		};
		app.received = [&](TestApp& app, BMessage* message) {
			events.push_back(event_of(message));
			if (events.size() == 1) {
				// All before the watch looks again: one wake-up.
				if (withUnmount) {
					EXPECT_EQ(unmount(gone), 0);
					expected.push_back(unmounted(devGone));
				} else {
					for (size_t i = 0; i < burst.size() / 2; i++) {
						EXPECT_EQ(mount_tmpfs(burst[i]), 0);
						expected.push_back(mounted(st_dev_of(burst[i])));
					}
				}
				EXPECT_EQ(move_mount(detached, "", AT_FDCWD, late.c_str(), MOVE_MOUNT_F_EMPTY_PATH),
					0) << strerror(errno);
				expected.push_back(mounted(st_dev_of(late)));
				for (size_t i = burst.size() / 2; !withUnmount && i < burst.size(); i++) {
					EXPECT_EQ(mount_tmpfs(burst[i]), 0);
					expected.push_back(mounted(st_dev_of(burst[i])));
				}
			}
			if (events.size() >= expected.size())
				app.Quit();
		};
		EXPECT_TRUE(app.RunFor(kDeadline)) << events.size() << " messages";
		watch.reset();
		close(detached);
		auto sorted = [](std::vector<Event> list) {
			std::sort(list.begin(), list.end(), [](const Event& a, const Event& b) {
				return std::tie(a.opcode, a.dev) < std::tie(b.opcode, b.dev);
			});
			return list;
		};
		EXPECT_EQ(sorted(events), sorted(expected));
	}
}
