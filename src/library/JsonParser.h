#pragma once
// The parser a JSON text is read with. A simdjson parser keeps the buffers it grew to (several
// times the largest text it has read) for as long as it lives, so a thread's own parser is only
// for small texts; a large one is read by a parser of its own, whose buffers go with it.

#include <cstddef>
#include <simdjson.h>

namespace brc {

// The largest text the calling thread's parser reads.
inline constexpr size_t threadParserTextLimit = size_t(1) << 20;

// The parser for a text of `size` bytes: the calling thread's own when the text is small, else
// `own` (a parser made for this text alone by the caller).
inline simdjson::dom::parser& parserFor(size_t size, simdjson::dom::parser& own)
{
    thread_local simdjson::dom::parser threadParser;
    return size <= threadParserTextLimit ? threadParser : own;
}

} // namespace brc
