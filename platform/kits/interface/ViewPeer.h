// The bond between the interface's views and their on-screen widgets. A
// view's peer exists only while its window is shown, and only the window's
// thread makes, uses or drops it; the portable classes merely hand views over
// to be forgotten when they leave the tree.
#ifndef TW_VIEW_PEER_H
#define TW_VIEW_PEER_H

class BView;

namespace tw {

struct ViewPeer;

// Takes the widgets of view and of everything below it off the screen and
// forgets their peers. Does nothing for views that have none.
void drop_peers(BView* view);

} // namespace tw

#endif
