// An ordered list of untyped pointers. The list never owns what they point to.
#ifndef TW_LIST_H
#define TW_LIST_H

#include "SupportDefs.h"

#include <vector>

class BList {
public:
	explicit BList(int32 count = 20);

	bool AddItem(void* item);
	bool AddItem(void* item, int32 index);
	void* RemoveItem(int32 index);
	void* ItemAt(int32 index) const;
	int32 CountItems() const;
	bool IsEmpty() const;
	void MakeEmpty();

private:
	std::vector<void*> fItems;
};

#endif
