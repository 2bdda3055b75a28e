// watch_node over inotify. One inotify descriptor serves each loop: it is made
// with the first watch addressed to a looper of that loop, and goes with it.
#include "NodeMonitor.h"

#include "EventLoop.h"
#include "Message.h"
#include "Status.h"

#include <errno.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Turns inotify events into B_NODE_MONITOR messages for the messengers that asked for them.
// watch_node and stop_watching find the NodeWatch of the target's loop, which maps each watch
// descriptor to a node and its subscribers. When the descriptor is readable, Read drains it,
// matches events against the subscribers' flags, gathers the messages through Queue and sends them
// last. The kernel mask of a watch is the union of what its subscribers want, so Add widens it and
// Update recomputes it after a removal.
struct Subscriber {
	BMessenger target;
	uint32 flags;
};

// The kernel gives one watch descriptor per inode, so two paths to the same file share an entry,
// and node holds the reference passed last.
struct Watch {
	node_ref node;
	std::vector<Subscriber> subscribers;
};

uint32 inotify_mask(uint32 flags)
{
	uint32 mask = 0;
	// A completed write and a change of state; IN_MODIFY comes once per
	// write() and would count one save several times.
	if (flags & B_WATCH_STAT)
		mask |= IN_CLOSE_WRITE | IN_ATTRIB;
	if (flags & B_WATCH_INTERIM_STAT)
		mask |= IN_MODIFY;
	if (flags & B_WATCH_DIRECTORY)
		mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
	if (flags & B_WATCH_NAME)
		mask |= IN_MOVE_SELF | IN_DELETE_SELF;
	return mask;
}

class NodeWatch {
public:
	explicit NodeWatch(tw::EventLoop& loop);
	~NodeWatch();
	status_t InitCheck() const { return fStatus; }

	status_t Add(const node_ref& node, uint32 flags, BMessenger target);
	status_t Remove(const node_ref& node, BMessenger target);
	status_t RemoveAll(BMessenger target);

private:
	status_t Update(int wd);
	void Read();

	struct Pending {
		int wd;
		BMessenger target;
		BMessage message;
	};
	void Queue(std::vector<Pending>& batch, int wd, const BMessenger& target, BMessage message);

	int fFd = -1;
	std::unique_ptr<tw::Notifier> fNotifier;
	status_t fStatus = B_NO_INIT;
	std::map<int, Watch> fWatches;
};

NodeWatch::NodeWatch(tw::EventLoop& loop)
{
	fFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	if (fFd < 0) {
		fStatus = tw::status_from_errno(errno);
		return;
	}
	fNotifier = std::make_unique<tw::Notifier>(loop, fFd, [this] { Read(); });
	fStatus = fNotifier->InitCheck();
}

NodeWatch::~NodeWatch()
{
	// The notifier goes before the descriptor is closed, so that it never refers to a closed
	// number that another open may already have taken.
	fNotifier.reset();
	if (fFd >= 0)
		close(fFd);
}

// The node watch of the loop that serves target, or null with the reason.
NodeWatch* node_watch_for(const BMessenger& target, status_t* status)
{
	tw::EventLoop* loop = tw::loop_of(target);
	if (loop == nullptr) {
		*status = B_NO_INIT;
		return nullptr;
	}
	NodeWatch& watch = loop->Service<NodeWatch>();
	*status = watch.InitCheck();
	return *status == B_OK ? &watch : nullptr;
}

status_t NodeWatch::Add(const node_ref& node, uint32 flags, BMessenger target)
{
	if (node.path.empty())
		return B_BAD_VALUE;

	// The path must still lead to the node the reference was taken from.
	struct stat info;
	if (stat(node.path.c_str(), &info) != 0)
		return tw::status_from_errno(errno);
	// GetNodeRef narrowed the device to int32, so the same cast is needed here for the two to
	// compare equal.
	if (static_cast<int32>(info.st_dev) != node.device || info.st_ino != node.node)
		return B_ENTRY_NOT_FOUND;

	// For an inode already watched this returns the existing descriptor, and IN_MASK_ADD keeps the
	// events that earlier subscribers need. If one has B_WATCH_STAT and another adds
	// B_WATCH_DIRECTORY, the mask holds both sets.
	int wd = inotify_add_watch(fFd, node.path.c_str(), inotify_mask(flags) | IN_MASK_ADD);
	if (wd < 0)
		return tw::status_from_errno(errno);
	Watch& watch = fWatches[wd];
	watch.node = node;
	for (Subscriber& subscriber : watch.subscribers) {
		if (subscriber.target == target) {
			// A target stands at most once in a watch, and its flags grow with repeated calls.
			// RemoveAll relies on this.
			subscriber.flags |= flags;
			return B_OK;
		}
	}
	watch.subscribers.push_back(Subscriber{target, flags});
	return B_OK;
}

// wd must be a key of fWatches, as the lookup is used without a test. With no subscribers left the
// flags come to 0 and the watch goes; otherwise the mask shrinks to what the rest want.
status_t NodeWatch::Update(int wd)
{
	auto found = fWatches.find(wd);
	uint32 flags = 0;
	for (const Subscriber& subscriber : found->second.subscribers)
		flags |= subscriber.flags;
	if (flags == 0) {
		inotify_rm_watch(fFd, wd);
		// The IN_IGNORED that the kernel queues for this removal finds no entry, and Read skips
		// it.
		fWatches.erase(found);
		return B_OK;
	}
	// Without IN_MASK_ADD the mask replaces the old one.
	if (inotify_add_watch(fFd, found->second.node.path.c_str(), inotify_mask(flags)) < 0)
		return tw::status_from_errno(errno);
	return B_OK;
}

status_t NodeWatch::Remove(const node_ref& node, BMessenger target)
{
	for (auto& [wd, watch] : fWatches) {
		if (!(watch.node == node))
			continue;
		std::vector<Subscriber>& subscribers = watch.subscribers;
		for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
			if (it->target == target) {
				subscribers.erase(it);
				// Update may erase the entry that the loop stands on, so the loop must end here.
				return Update(wd);
			}
		}
	}
	return B_BAD_VALUE;
}

status_t NodeWatch::RemoveAll(BMessenger target)
{
	std::vector<int> changed;
	for (auto& [wd, watch] : fWatches) {
		std::vector<Subscriber>& subscribers = watch.subscribers;
		for (auto it = subscribers.begin(); it != subscribers.end(); ) {
			if (it->target == target) {
				it = subscribers.erase(it);
				// Update is put off because it can erase from the map being walked. Each wd is
				// listed once, since a target has one subscriber per watch; a second Update would
				// look up an erased entry.
				changed.push_back(wd);
			} else {
				++it;
			}
		}
	}
	for (int wd : changed)
		Update(wd);
	return B_OK;
}

void NodeWatch::Queue(std::vector<Pending>& batch, int wd, const BMessenger& target,
	BMessage message)
{
	// One wake-up may hold the same change several times (an attribute change
	// and a completed write of one save): send it once.
	int32 opcode = -1;
	message.FindInt32("opcode", &opcode);
	const char* name = "";
	message.FindString("name", &name);
	for (const Pending& pending : batch) {
		int32 otherOpcode = -1;
		pending.message.FindInt32("opcode", &otherOpcode);
		const char* otherName = "";
		pending.message.FindString("name", &otherName);
		if (pending.wd == wd && pending.target == target && otherOpcode == opcode
			&& std::string(name) == otherName)
			return;
	}
	batch.push_back(Pending{wd, target, std::move(message)});
}

void NodeWatch::Read()
{
	// Room for 16 events with the longest name: with a 16-byte header and a NAME_MAX of 255 that
	// is 16 * 272 = 4352 bytes. read() fails if the next event does not fit.
	alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
	std::vector<Pending> batch;
	std::vector<int> ended;
	bool overflow = false;

	for (;;) {
		ssize_t length = read(fFd, buffer, sizeof(buffer));
		if (length <= 0)
			break;
		for (char* at = buffer; at < buffer + length; ) {
			auto* event = reinterpret_cast<inotify_event*>(at);
			at += sizeof(inotify_event) + event->len;

			// An overflow event has wd -1 and would be dropped by the lookup below, so it is
			// tested first.
			if (event->mask & IN_Q_OVERFLOW) {
				overflow = true;
				continue;
			}
			auto found = fWatches.find(event->wd);
			if (found == fWatches.end())
				continue;
			Watch& watch = found->second;
			if (event->mask & IN_IGNORED) {
				// The kernel has dropped this watch. The entry stays until all events are read,
				// then goes together with its queued state changes.
				ended.push_back(event->wd);
				continue;
			}

			BMessage message(B_NODE_MONITOR);
			uint32 wanted = 0;
			// len counts the padding nulls as well; the string ends at the first one.
			std::string name = event->len > 0 ? event->name : "";
			// An event without a name is about the watched node itself. A write to a file inside a
			// watched directory carries a name and matches neither branch.
			if (event->len == 0 && (event->mask & (IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY))) {
				message.AddInt32("opcode", B_STAT_CHANGED);
				message.AddInt32("device", watch.node.device);
				message.AddData("node", B_INT64_TYPE, &watch.node.node, sizeof(int64));
				// A write not yet completed only for those who asked for it.
				wanted = (event->mask & (IN_CLOSE_WRITE | IN_ATTRIB)) ? B_WATCH_STAT
					: B_WATCH_INTERIM_STAT;
			} else if (event->len > 0
				&& (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
				int64 node = 0;
				struct stat info;
				std::string path = watch.node.path + "/" + name;
				if (!(event->mask & (IN_DELETE | IN_MOVED_FROM))
					&& lstat(path.c_str(), &info) == 0)
					node = static_cast<int64>(info.st_ino);
				int64 directory = static_cast<int64>(watch.node.node);
				if (event->mask & IN_MOVED_TO) {
					message.AddInt32("opcode", B_ENTRY_MOVED);
					message.AddInt32("device", watch.node.device);
					message.AddData("from directory", B_INT64_TYPE, &directory, sizeof(int64));
					message.AddData("to directory", B_INT64_TYPE, &directory, sizeof(int64));
				} else {
					message.AddInt32("opcode",
						(event->mask & IN_CREATE) ? B_ENTRY_CREATED : B_ENTRY_REMOVED);
					message.AddInt32("device", watch.node.device);
					message.AddData("directory", B_INT64_TYPE, &directory, sizeof(int64));
				}
				message.AddData("node", B_INT64_TYPE, &node, sizeof(int64));
				message.AddString("name", name.c_str());
				wanted = B_WATCH_DIRECTORY;
			} else {
				continue;
			}
			for (const Subscriber& subscriber : watch.subscribers) {
				// The kernel mask serves all subscribers together, so one who asked only for
				// B_WATCH_DIRECTORY must be kept from another's state changes.
				if (subscriber.flags & wanted)
					Queue(batch, event->wd, subscriber.target, message);
			}
		}
	}

	// A node whose watch ended was deleted or replaced; its last state change
	// says nothing that its directory's notification does not.
	for (int wd : ended) {
		for (auto it = batch.begin(); it != batch.end(); ) {
			int32 opcode = -1;
			it->message.FindInt32("opcode", &opcode);
			if (it->wd == wd && opcode == B_STAT_CHANGED)
				it = batch.erase(it);
			else
				++it;
		}
		fWatches.erase(wd);
	}
	// Events were lost: tell every watcher of a file that it may have changed.
	if (overflow) {
		for (auto& [wd, watch] : fWatches) {
			for (const Subscriber& subscriber : watch.subscribers) {
				if (!(subscriber.flags & B_WATCH_STAT))
					continue;
				BMessage message(B_NODE_MONITOR);
				message.AddInt32("opcode", B_STAT_CHANGED);
				message.AddInt32("device", watch.node.device);
				message.AddData("node", B_INT64_TYPE, &watch.node.node, sizeof(int64));
				Queue(batch, wd, subscriber.target, message);
			}
		}
	}
	for (const Pending& pending : batch)
		pending.target.SendMessage(&pending.message);
}

} // namespace

status_t watch_node(const node_ref* node, uint32 flags, BMessenger target)
{
	if (node == nullptr)
		return B_BAD_VALUE;
	if (flags != B_STOP_WATCHING && inotify_mask(flags) == 0)
		return B_UNSUPPORTED;
	// Tested before node_watch_for, which would otherwise set up an inotify descriptor for a
	// request that Add refuses.
	if (flags != B_STOP_WATCHING && node->path.empty())
		return B_BAD_VALUE;
	status_t status;
	NodeWatch* watch = node_watch_for(target, &status);
	if (flags == B_STOP_WATCHING)
		return watch != nullptr ? watch->Remove(*node, target) : B_BAD_VALUE;
	if (watch == nullptr)
		return status;
	return watch->Add(*node, flags, target);
}

status_t watch_node(const node_ref* node, uint32 flags, const BHandler* handler,
	const BLooper* looper)
{
	status_t status;
	BMessenger target(handler, looper, &status);
	if (status != B_OK)
		return status;
	return watch_node(node, flags, target);
}

status_t stop_watching(BMessenger target)
{
	// Watches of a loop that has gone went with it.
	status_t status;
	NodeWatch* watch = node_watch_for(target, &status);
	return watch != nullptr ? watch->RemoveAll(target) : B_OK;
}
