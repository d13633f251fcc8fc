#pragma once
// Small scanners the message formats are read with. They follow the regular-expression rules the
// formats are defined by (white space is Unicode White_Space, as in "\s"), but run in one linear pass
// with no backtracking, so a body of any length costs time in proportion to its length and no stack.

#include <cstddef>
#include <string_view>

namespace ambervale::messaging::scan {

// The offset of the first character at or after `from` that is not white space.
std::size_t skipWhitespace(std::string_view text, std::size_t from);
// Whether everything from `from` to the end is white space.
bool onlyWhitespaceFrom(std::string_view text, std::size_t from);
// Whether `text` is longer than `limit` user-perceived characters; counts no further than needed.
bool longerThan(std::string_view text, std::size_t limit);

} // namespace ambervale::messaging::scan
