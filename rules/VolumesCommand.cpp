// The mounted volumes through the kits' device walk, matched against the rules
// by the agent's own test (TW_match.h).
#include "VolumesCommand.h"

#include "RulesJson.h"
#include "TW_match.h"
#include "TerminalText.h"

#include <LinuxAdditions.h>
#include <fs_info.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdio.h>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

struct ShownVolume {
	std::string name;
	std::string uuid;
	std::string mountPoint;
	std::string type;
	// Rule numbers as list shows them, from 1.
	std::vector<size_t> rules;
};

std::vector<ShownVolume> mounted_volumes(const std::vector<Rule>& rules)
{
	std::vector<ShownVolume> volumes;
	// The volumes the agent links, walked as it walks them.
	for (const fs_info& info : LinkableVolumes()) {
		ShownVolume volume;
		volume.name = info.volume_name;
		volume.type = info.fsh_name;
		char text[4096];
		ReadVolumeUuid(info.dev, text, sizeof(text));
		volume.uuid = text;
		if (fs_mount_point(info.dev, text, sizeof(text)) == B_OK)
			volume.mountPoint = text;
		for (size_t i = 0; i < rules.size(); i++) {
			if (rules[i].active
				&& RuleNamesVolume(rules[i].volume.c_str(), info.volume_name, volume.uuid.c_str()))
				volume.rules.push_back(i + 1);
		}
		volumes.push_back(volume);
	}
	return volumes;
}

} // namespace

int ShowVolumes(const std::vector<Rule>& rules, bool json)
{
	std::vector<ShownVolume> volumes = mounted_volumes(rules);

	if (json) {
		Json document = Json::object();
		document["volumes"] = Json::array();
		for (const ShownVolume& volume : volumes) {
			// Names and mount points are bytes; those that are not UTF-8 are
			// written as list --json writes them (JsonBytes).
			Json entry = Json::object();
			entry["name"] = JsonBytes(volume.name);
			entry["uuid"] = volume.uuid.empty() ? Json(nullptr) : JsonBytes(volume.uuid);
			entry["mountpoint"] = JsonBytes(volume.mountPoint);
			entry["type"] = JsonBytes(volume.type);
			entry["rules"] = volume.rules;
			document["volumes"].push_back(entry);
		}
		fputs(DumpJson(document).c_str(), stdout);
		return finish_output();
	}

	if (volumes.empty()) {
		puts("No volumes.");
		return finish_output();
	}
	// Columns line up by the width each text takes on the terminal; an unknown
	// UUID and a volume no rule names show as "-".
	std::vector<std::vector<ShownText>> rows;
	rows.push_back({shown_text("NAME"), shown_text("UUID"), shown_text("MOUNT POINT"),
		shown_text("TYPE"), shown_text("RULES")});
	for (const ShownVolume& volume : volumes) {
		std::string numbers;
		for (size_t number : volume.rules)
			numbers += (numbers.empty() ? "" : ",") + std::to_string(number);
		rows.push_back({shown_text(volume.name),
			shown_text(volume.uuid.empty() ? "-" : volume.uuid), shown_text(volume.mountPoint),
			shown_text(volume.type), shown_text(numbers.empty() ? "-" : numbers)});
	}
	print_columns(rows);
	return finish_output();
}
