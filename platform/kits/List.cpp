// BList: a thin layer over a vector of pointers.
#include "List.h"

// The count is capacity only: the list starts empty whatever it is, and zero or a negative count
// reserves nothing.
BList::BList(int32 count)
{
	if (count > 0)
		fItems.reserve(static_cast<size_t>(count));
}

bool BList::AddItem(void* item)
{
	fItems.push_back(item);
	return true;
}

bool BList::AddItem(void* item, int32 index)
{
	// An index equal to the count is valid and appends: with three items, 0 to 3 are accepted and
	// 4 is refused, leaving the list unchanged.
	if (index < 0 || index > CountItems())
		return false;
	fItems.insert(fItems.begin() + index, item);
	return true;
}

void* BList::RemoveItem(int32 index)
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	void* item = fItems[static_cast<size_t>(index)];
	fItems.erase(fItems.begin() + index);
	return item;
}

void* BList::ItemAt(int32 index) const
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	return fItems[static_cast<size_t>(index)];
}

int32 BList::CountItems() const
{
	return static_cast<int32>(fItems.size());
}

bool BList::IsEmpty() const
{
	return fItems.empty();
}

void BList::MakeEmpty()
{
	fItems.clear();
}
