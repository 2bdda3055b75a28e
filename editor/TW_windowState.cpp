// The editor window's state line: what becomes of the rule in the row that
// has the focus, in the words of tarnwick-rules check, refreshed when the
// running agent's state file changes.
#include "TW_window.h"

#include "LinkCheck.h"
#include "TW_state.h"

#include <Message.h>
#include <Node.h>
#include <NodeMonitor.h>
#include <Path.h>
#include <StringView.h>

#include <string.h>

void TW_window::FollowStateFile()
{
	BPath path;
	node_ref now;
	bool there = StatePath(&path) == B_OK && BNode(path.Path()).GetNodeRef(&now) == B_OK;
	if (fStateWatched && (!there || !(now == fStateNode))) {
		watch_node(&fStateNode, B_STOP_WATCHING, BMessenger(this));
		fStateWatched = false;
	}
	if (there && !fStateWatched
		&& watch_node(&now, B_WATCH_STAT | B_WATCH_INTERIM_STAT, BMessenger(this)) == B_OK) {
		fStateNode = now;
		fStateWatched = true;
	}
}

bool TW_window::IsStateFileChange(const BMessage* message) const
{
	int32 opcode;
	int32 device;
	const void* data;
	ssize_t size;
	if (!fStateWatched || message->FindInt32("opcode", &opcode) != B_OK
		|| opcode != B_STAT_CHANGED || message->FindInt32("device", &device) != B_OK
		|| message->FindData("node", B_INT64_TYPE, 0, &data, &size) != B_OK
		|| size != sizeof(int64))
		return false;
	int64 node;
	memcpy(&node, data, sizeof(node));
	return device == fStateNode.device && static_cast<ino_t>(node) == fStateNode.node;
}

void TW_window::UpdateStateLine()
{
	int32 row = RowOf(CurrentFocus());
	if (row < 0)
		return;
	TW_row now = RowsNow()[static_cast<size_t>(row)];
	BString text = StateText(now.shown);
	if (now.Changed())
		text += " (Not saved yet.)";
	fState->SetText(text.String());
	// The line may be cut to fit; all of it shows on a rest of the pointer.
	fState->SetToolTip(text.String());
}

namespace {

std::string as_is(const std::string& value)
{
	return value;
}

bool home_relative(const std::string& path)
{
	return path.compare(0, 2, "~/") == 0;
}

} // namespace

BString TW_window::StateText(const Rule& rule)
{
	if (!rule.active)
		return "Inactive: this rule makes no link.";
	if (rule.volume.empty())
		return "Not linked: no volume is named.";
	LinkCheck check(rule);
	std::string text;
	if (!check.Mounted()) {
		text = "Not linked: volume '" + rule.volume + "' " + check.WhereText(rule, as_is) + ".";
	} else if (check.LinkState() == LinkCheck::kNoAnswer) {
		// Whether it stands is not known: the look waited on a server.
		text = "Not known: " + check.LinkText(rule, as_is) + ".";
	} else if (check.LinkState() == LinkCheck::kStands) {
		// Where and to what; the volume is the one the rule names, mounted.
		text = "Linked at '" + rule.link + "' to '" + rule.target + "'.";
	} else {
		text = "Not linked: " + check.LinkText(rule, as_is) + ".";
	}
	// The link is made with the target as typed: "~" is no home folder.
	if (home_relative(rule.target))
		text += " The target's leading \"~/\" is literal: no shell expands it.";
	return BString(text.c_str());
}
