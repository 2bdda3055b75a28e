// tw-bench-table: what one read of the whole mount table costs, each way the
// volume table can make it: listmount and a statmount per mount, or one read
// of /proc/self/mountinfo parsed by libmount. Also a wake-up that finds
// nothing new, on both. Medians of ROUNDS, in microseconds.
//
//   tw-bench-table [ROUNDS]
#include "VolumeTable.h"
#include "VolumeTableSources.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vector>

namespace {

double now_us()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

template <typename F>
double median_us(int rounds, F f)
{
	std::vector<double> times;
	for (int i = 0; i < rounds; i++) {
		double start = now_us();
		f();
		times.push_back(now_us() - start);
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
	int rounds = argc > 1 ? atoi(argv[1]) : 20;
	if (!tw::ListMountSource::Available()) {
		fprintf(stderr, "tw-bench-table: this kernel has no listmount\n");
		return 1;
	}
	std::vector<tw::MountRecord> records;
	tw::ListMountSource list;
	tw::MountInfoSource lines(tw::kProcMountInfo);
	list.ReadAll(&records);
	size_t mounts = records.size();
	double listRecords = median_us(rounds, [&] { list.ReadAll(&records); });
	double lineRecords = median_us(rounds, [&] { lines.ReadAll(&records); });
	// The first read of a table with the system's probe: the real volumes'
	// labels are read either way.
	double listTable = median_us(rounds, [&] {
		tw::VolumeTable table(std::make_unique<tw::ListMountSource>());
		table.Read();
	});
	double lineTable = median_us(rounds, [&] {
		tw::VolumeTable table(std::make_unique<tw::MountInfoSource>(tw::kProcMountInfo));
		table.Read();
	});
	tw::VolumeTable keptList(std::make_unique<tw::ListMountSource>());
	keptList.Read();
	tw::VolumeTable keptLines(std::make_unique<tw::MountInfoSource>(tw::kProcMountInfo));
	keptLines.Read();
	double listIdle = median_us(rounds, [&] {
		tw::VolumeTableDiff diff;
		keptList.AddNew(&diff);
		keptList.Reconcile(&diff);
	});
	double listNew = median_us(rounds, [&] {
		tw::VolumeTableDiff diff;
		keptList.AddNew(&diff);
	});
	double lineIdle = median_us(rounds, [&] {
		tw::VolumeTableDiff diff;
		keptLines.AddNew(&diff);
		keptLines.Reconcile(&diff);
	});
	printf("mounts=%zu records_listmount_us=%.0f records_mountinfo_us=%.0f "
		   "first_read_listmount_us=%.0f first_read_mountinfo_us=%.0f "
		   "wakeup_new_ids_us=%.1f wakeup_listmount_us=%.0f wakeup_mountinfo_us=%.0f\n",
		mounts, listRecords, lineRecords, listTable, lineTable, listNew, listIdle, lineIdle);
	return 0;
}
