// Texts from the settings file as a terminal shows them: columns by display
// width, and file names quoted for messages.
#ifndef TW_TERMINAL_TEXT_H
#define TW_TERMINAL_TEXT_H

#include <stddef.h>
#include <string>
#include <vector>

// A text as it is written to the terminal, and how many columns it takes there.
struct ShownText {
	std::string text;
	size_t width = 0;
};

// Characters the user's locale can print are shown as stored, taking the
// columns wcwidth gives them (two for most CJK characters, none for combining
// marks). Characters without a width are shown as C escapes: \t, \n and the
// other named ones, \xNN for other control bytes, \uXXXX for other characters.
// In a UTF-8 locale a byte that is not part of a valid sequence is shown as
// \xNN; in a locale of single-byte characters (C, POSIX) every byte is one
// character, printable or escaped.
ShownText shown_text(const std::string& text);

// A file name for an error message, in single quotes, quoted as GNU coreutils
// quote names in theirs: a name with a single quote is put in double quotes
// when nothing else in it needs quoting ("it's"), else the quote becomes '\'';
// characters the locale cannot print are written as $'\n' or $'\303' pieces,
// so the whole is one shell word that names the file.
std::string quoted_file_name(const std::string& name);

// Writes rows to standard output as columns as wide as their widest text, two
// blanks apart, with no blanks at the end of a line. Every column lines up on
// the left, but the first on the right when numbersFirst (a column of numbers).
void print_columns(const std::vector<std::vector<ShownText>>& rows, bool numbersFirst = false);

// The end of a command's output: standard output flushed, and when anything
// written to it was lost (a full disk, a closed pipe), "tarnwick-rules: cannot
// write to standard output" on standard error. Returns the exit status, 0 or 1.
int finish_output();

#endif
