#pragma once
// Where an HTTP head ends: at its first empty line. A line may end in CR LF or in a bare LF
// (RFC 9112 section 2.2 lets a recipient take a bare LF as a line end), so the empty line is
// the earliest "\n\n" or "\n\r\n"; "\r\n\r\n" is the second of these.

#include <cstddef>
#include <string_view>

// The longest terminator less one: how far before the end of what was searched already a
// search over new bytes must start, so that a terminator split across pieces is found.
inline constexpr std::size_t kHeadEndOverlap = 2;

// One past the earliest empty line that ends at or after `from`, or 0 when there is none.
std::size_t FindHeadTerminator(std::string_view data, std::size_t from);
