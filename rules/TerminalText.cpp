// Display widths and quoting of names in the user's locale (LC_CTYPE), with the
// C library's multibyte calls.
#include "TerminalText.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

namespace {

// One character of a text: where it is, how long, and whether the locale can
// print it (and in how many columns).
struct Character {
	size_t length = 1;
	bool printable = false;
	int width = 0;
	wchar_t code = 0;
	bool decoded = false;  // code holds the character (else: one raw byte)
};

// The character at text[i]. ASCII is the same in every locale the C library
// offers; beyond it a multibyte locale decodes, and a single-byte one asks
// about the byte.
Character character_at(const std::string& text, size_t i, mbstate_t* state)
{
	Character c;
	unsigned char byte = static_cast<unsigned char>(text[i]);
	if (byte < 0x80 || MB_CUR_MAX == 1) {
		c.printable = isprint(byte) != 0;
		c.width = c.printable ? 1 : 0;
		return c;
	}
	wchar_t code;
	size_t length = mbrtowc(&code, text.data() + i, text.size() - i, state);
	if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
		// Not a character here: the byte stands alone, and decoding starts afresh.
		*state = mbstate_t();
		return c;
	}
	c.length = length;
	c.code = code;
	c.decoded = true;
	c.width = wcwidth(code);
	c.printable = c.width >= 0;
	if (c.width < 0)
		c.width = 0;
	return c;
}

// The C escape of a control byte that has a name of its own, or 0.
char named_escape(unsigned char byte)
{
	switch (byte) {
		case '\a': return 'a';
		case '\b': return 'b';
		case '\f': return 'f';
		case '\n': return 'n';
		case '\r': return 'r';
		case '\t': return 't';
		case '\v': return 'v';
		default: return 0;
	}
}

} // namespace

ShownText shown_text(const std::string& text)
{
	ShownText shown;
	mbstate_t state = mbstate_t();
	for (size_t i = 0; i < text.size();) {
		Character c = character_at(text, i, &state);
		if (c.printable) {
			shown.text.append(text, i, c.length);
			shown.width += static_cast<size_t>(c.width);
		} else {
			char escape[24];
			unsigned char byte = static_cast<unsigned char>(text[i]);
			if (!c.decoded && named_escape(byte) != 0)
				snprintf(escape, sizeof(escape), "\\%c", named_escape(byte));
			else if (!c.decoded)
				snprintf(escape, sizeof(escape), "\\x%02x", byte);
			else if (static_cast<unsigned long>(c.code) <= 0xFFFF)
				snprintf(escape, sizeof(escape), "\\u%04lX", static_cast<unsigned long>(c.code));
			else
				snprintf(escape, sizeof(escape), "\\U%08lX", static_cast<unsigned long>(c.code));
			shown.text += escape;
			shown.width += strlen(escape);
		}
		i += c.length;
	}
	return shown;
}

std::string quoted_file_name(const std::string& name)
{
	if (name.empty())
		return "''";
	std::string quoted = "'";
	bool inEscapes = false;      // inside a $'...' piece
	bool hasSingleQuote = false;
	// Whether double quotes would show the name as it is: nothing in it that
	// the shell treats differently there.
	bool doubleQuotesWillDo = true;
	mbstate_t state = mbstate_t();
	for (size_t i = 0; i < name.size();) {
		Character c = character_at(name, i, &state);
		if (!c.printable) {
			for (size_t k = 0; k < c.length; k++) {
				unsigned char byte = static_cast<unsigned char>(name[i + k]);
				if (!inEscapes) {
					quoted += "'$'";
					inEscapes = true;
				}
				char escape[8];
				if (named_escape(byte) != 0)
					snprintf(escape, sizeof(escape), "\\%c", named_escape(byte));
				else
					snprintf(escape, sizeof(escape), "\\%03o", byte);
				quoted += escape;
			}
			doubleQuotesWillDo = false;
			i += c.length;
			continue;
		}
		char first = name[i];
		if (first == '\'') {
			// Closes whatever piece is open, a quoted quote, and opens a plain one.
			quoted += "'\\''";
			inEscapes = false;
			hasSingleQuote = true;
		} else {
			if (inEscapes) {
				quoted += "''";
				inEscapes = false;
			}
			quoted.append(name, i, c.length);
			if (c.length == 1) {
				bool special = strchr("!\"$&()*;<=>[^`|\\?", first) != nullptr
					|| ((first == '#' || first == '~') && i != 0)
					|| ((first == '{' || first == '}') && name.size() != 1);
				if (special)
					doubleQuotesWillDo = false;
			}
		}
		i += c.length;
	}
	quoted += "'";
	if (hasSingleQuote && doubleQuotesWillDo)
		return "\"" + name + "\"";
	return quoted;
}

void print_columns(const std::vector<std::vector<ShownText>>& rows, bool numbersFirst)
{
	std::vector<size_t> widths;
	for (const auto& row : rows) {
		widths.resize(std::max(widths.size(), row.size()), 0);
		for (size_t column = 0; column < row.size(); column++)
			widths[column] = std::max(widths[column], row[column].width);
	}
	for (const auto& row : rows) {
		std::string line;
		for (size_t column = 0; column < row.size(); column++) {
			std::string padding(widths[column] - row[column].width, ' ');
			line += numbersFirst && column == 0 ? padding + row[column].text
				: row[column].text + padding;
			line += "  ";
		}
		line.erase(line.find_last_not_of(' ') + 1);
		puts(line.c_str());
	}
}

int finish_output()
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		fputs("tarnwick-rules: cannot write to standard output\n", stderr);
		return 1;
	}
	return 0;
}
