// A node is a file, directory or link opened for its data or its state.
#ifndef TW_NODE_H
#define TW_NODE_H

#include "SupportDefs.h"

#include <string>
#include <sys/types.h>

struct stat;

struct node_ref {
	int32 device = -1;
	ino_t node = 0;
	// inotify watches by path, so a reference also keeps the path the node was
	// opened by; watch_node checks that the path still leads to this node.
	std::string path;

	bool operator==(const node_ref& other) const
	{
		return device == other.device && node == other.node;
	}
};

class BNode {
public:
	BNode() = default;
	explicit BNode(const char* path) { SetTo(path); }
	BNode(const BNode&) = delete;
	BNode& operator=(const BNode&) = delete;
	virtual ~BNode();

	status_t SetTo(const char* path);
	virtual void Unset();
	status_t InitCheck() const { return fStatus; }

	status_t GetNodeRef(node_ref* ref) const;
	status_t GetStat(struct stat* info) const;
	status_t GetOwner(uid_t* owner) const;
	status_t GetGroup(gid_t* group) const;
	// How many names the node has (its hard links).
	status_t CountLinks(uint32* count) const;
	status_t SetOwner(uid_t owner);
	status_t SetGroup(gid_t group);
	virtual status_t Sync();

	// This platform's additions, for a writer that keeps its file open
	// between writes. IsOnlyNameOf: whether path, its last component not
	// followed, names this very node and the node has no other name, with
	// the node's size in *size when given; one look at the path.
	bool IsOnlyNameOf(const char* path, off_t* size = nullptr) const;

protected:
	// Entries and links are looked up, and links made, in an opened
	// directory through its descriptor.
	friend class BEntry;
	friend class BMadeLink;
	friend class BSymLink;

	status_t OpenPath(const char* path, int flags, mode_t mode);

	int fFd = -1;
	std::string fPath;
	status_t fStatus = B_NO_INIT;
	// The opened node's device and inode, once asked (IsOnlyNameOf).
	mutable dev_t fNodeDevice = 0;
	mutable ino_t fNodeInode = 0;
	mutable bool fNodeKnown = false;
};

#endif
