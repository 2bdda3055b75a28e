// How the editor's rows meet the rules file when it changed elsewhere (a
// tarnwick-rules command, another editor): the rows are matched to the
// file's rules by the values they held when they were last read or saved.
//
// - A row whose values are as read takes the file's rule; one whose rule the
//   file no longer has goes.
// - A row changed since (text typed, a box ticked) keeps what it shows; when
//   its rule is gone from the file it stays, as a new rule, so that nothing
//   typed is ever lost.
// - A row never saved (made with "New") stays.
// - A rule the file gained becomes a row, after the row of the rule before
//   it in the file.
// - A rule whose row was deleted since the last save stays deleted.
//
// Nothing here touches a window: the editor hands its rows in and builds its
// controls from what comes out.
#ifndef TW_TW_MERGE_H
#define TW_TW_MERGE_H

#include "Rule.h"

#include <SupportDefs.h>

#include <vector>

struct TW_row {
	// What the row shows, with the carried values of its rule.
	Rule shown;
	// Whether the row stands for a rule of the file, and that rule's values
	// when they were last read or saved.
	bool inFile = false;
	Rule base;
	// The index of the row that this one was in the rows handed in; -1 for
	// a rule the file gained.
	int32 from = -1;

	bool Changed() const { return !inFile || !shown.SameShown(base); }
};

// The rows after the file's change. deleted holds the values, as last read or
// saved, of the rows deleted since.
std::vector<TW_row> TW_merge(const std::vector<TW_row>& rows, const std::vector<Rule>& deleted,
	const std::vector<Rule>& file);

#endif
