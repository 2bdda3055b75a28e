// The bond between the interface's views and their on-screen widgets. A
// view's peer exists only while its window is shown, and only the window's
// thread makes, uses or drops it; the portable classes merely hand views over
// to be forgotten when they leave the tree.
#ifndef TW_VIEW_PEER_H
#define TW_VIEW_PEER_H

#include "View.h"

namespace tw {

struct ViewPeer;

// What drops the widgets of a view and of everything below it: the on-screen
// half's, installed by the platform when it loads that half. Until then no
// view has a peer.
using DropPeersHook = void (*)(BView* view);
void set_drop_peers_hook(DropPeersHook hook);

// Takes the widgets of view and of everything below it off the screen and
// forgets their peers, through the installed hook. Does nothing for views
// that have none.
void drop_peers(BView* view);

// A view's peer, for the on-screen half only.
struct ViewAccess {
	static ViewPeer* PeerOf(const BView* view) { return view->fPeer; }
	static void SetPeer(BView* view, ViewPeer* peer) { view->fPeer = peer; }
};

} // namespace tw

#endif
