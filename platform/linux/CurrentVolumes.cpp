// The factory of the process's volume tables and the current table.
#include "CurrentVolumes.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace tw {

namespace {

VolumeTableFactory sSystemFactory;
std::atomic<VolumeTableFactory*> sFactory{&sSystemFactory};

std::mutex sCurrentLock;
std::shared_ptr<VolumeTable> sCurrent;
bool sPublished = false;
std::function<bool()> sLags;
pid_t sPublisherThread = 0;

} // namespace

std::unique_ptr<MountSource> VolumeTableFactory::MakeSource()
{
	return system_mount_source();
}

VolumeProbe& VolumeTableFactory::Probe()
{
	return system_volume_probe();
}

std::shared_ptr<VolumeTable> VolumeTableFactory::MakeTable(std::unique_ptr<MountSource> source)
{
	if (source == nullptr)
		source = MakeSource();
	return std::make_shared<VolumeTable>(std::move(source), Probe());
}

VolumeTableFactory& VolumeTableFactory::Current()
{
	return *sFactory.load();
}

void VolumeTableFactory::Set(VolumeTableFactory* factory)
{
	sFactory.store(factory != nullptr ? factory : &sSystemFactory);
}

std::shared_ptr<VolumeTable> CurrentVolumes::Get()
{
	{
		std::lock_guard<std::mutex> lock(sCurrentLock);
		if (sCurrent != nullptr)
			return sCurrent;
	}
	return Refresh();
}

std::shared_ptr<VolumeTable> CurrentVolumes::Peek()
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	return sCurrent;
}

std::shared_ptr<VolumeTable> CurrentVolumes::Refresh(status_t* status)
{
	std::shared_ptr<VolumeTable> previous;
	{
		std::lock_guard<std::mutex> lock(sCurrentLock);
		if (sPublished) {
			if (status != nullptr)
				*status = B_OK;
			return sCurrent;
		}
		previous = sCurrent;
	}
	VolumeTableFactory& factory = VolumeTableFactory::Current();
	std::shared_ptr<VolumeTable> table = factory.MakeTable();
	status_t result = table->Read(previous.get());
	if (status != nullptr)
		*status = result;
	std::lock_guard<std::mutex> lock(sCurrentLock);
	if (sPublished)
		return sCurrent;
	if (result != B_OK) {
		// An unreadable table (out of descriptors, say) keeps the last one.
		if (sCurrent == nullptr)
			sCurrent = factory.MakeTable(std::make_unique<MountInfoSource>(""));
		return sCurrent;
	}
	sCurrent = table;
	return table;
}

namespace {

// The calling thread's ID, asked of the kernel once per thread: it is
// compared before every call that may wait on a server.
pid_t current_thread()
{
	thread_local pid_t id = gettid();
	return id;
}

} // namespace

void CurrentVolumes::Publish(std::shared_ptr<VolumeTable> table, std::function<bool()> lags)
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	sPublished = table != nullptr;
	sCurrent = std::move(table);
	sLags = sPublished ? std::move(lags) : nullptr;
	sPublisherThread = current_thread();
}

void CurrentVolumes::Withdraw(const VolumeTable* table)
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	if (sPublished && sCurrent.get() == table) {
		sPublished = false;
		sCurrent.reset();
		sLags = nullptr;
	}
}

bool CurrentVolumes::MayWaitOnServer()
{
	std::shared_ptr<VolumeTable> table;
	std::function<bool()> lags;
	{
		std::lock_guard<std::mutex> lock(sCurrentLock);
		if (!sPublished || sLags == nullptr || sPublisherThread != current_thread())
			return true;
		table = sCurrent;
		lags = sLags;
	}
	// A filesystem mounted since the table's last update is one it does not
	// hold yet.
	return lags() || table->HoldsServed();
}

bool CurrentVolumes::IsWatched()
{
	std::lock_guard<std::mutex> lock(sCurrentLock);
	return sPublished;
}

} // namespace tw
