// Matching the editor's rows to the rules of a changed file.
#include "TW_merge.h"

#include <stddef.h>

std::vector<TW_row> TW_merge(const std::vector<TW_row>& rows, const std::vector<Rule>& deleted,
	const std::vector<Rule>& file)
{
	// Each file rule goes to one row at most, the first one whose values
	// were these when last read, so that two equal rules keep two rows.
	std::vector<bool> taken(file.size(), false);
	auto take = [&](const Rule& base) -> ptrdiff_t {
		for (size_t k = 0; k < file.size(); k++) {
			if (!taken[k] && file[k].SameShown(base)) {
				taken[k] = true;
				return static_cast<ptrdiff_t>(k);
			}
		}
		return -1;
	};

	std::vector<ptrdiff_t> matched(rows.size(), -1);
	for (size_t i = 0; i < rows.size(); i++) {
		if (rows[i].inFile)
			matched[i] = take(rows[i].base);
	}
	// A rule deleted here and still in the file stays out.
	std::vector<bool> emitted(file.size(), false);
	for (const Rule& gone : deleted) {
		ptrdiff_t k = take(gone);
		if (k >= 0)
			emitted[static_cast<size_t>(k)] = true;
	}

	std::vector<TW_row> merged;
	auto emit_gained_before = [&](size_t end) {
		for (size_t k = 0; k < end; k++) {
			if (!emitted[k] && !taken[k]) {
				TW_row row;
				row.shown = file[k];
				row.inFile = true;
				row.base = file[k];
				merged.push_back(row);
				emitted[k] = true;
			}
		}
	};
	for (size_t i = 0; i < rows.size(); i++) {
		TW_row row = rows[i];
		row.from = static_cast<int32>(i);
		if (matched[i] >= 0) {
			size_t k = static_cast<size_t>(matched[i]);
			emit_gained_before(k);
			emitted[k] = true;
			// The file's values of the fields the row does not show may
			// have changed; what it shows is the file's unless changed here.
			row.base = file[k];
			row.shown.carried = file[k].carried;
			merged.push_back(row);
		} else if (row.Changed()) {
			row.inFile = false;
			merged.push_back(row);
		}
	}
	emit_gained_before(file.size());
	return merged;
}
