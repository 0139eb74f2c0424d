#pragma once
// The names of tags, numbered for the whole process. A library has a few hundred tags over
// many thousands of videos: every tag store keeps a video's tags as small numbers into this one
// table, so that a spelling is held once, lists compare by their numbers, and an entry can pass
// from one store to another (and from one thread to another) as it is.
//
// A number is held: `number` gives it with one hold for the caller, and the number names the same
// spelling until every hold on it is let go (each entry of a tag store holds the numbers of its
// tags). A spelling no one holds any more is forgotten and its number given to another one later,
// so the table holds only the spellings some store still holds: profiles switched, files read
// again and other devices' tags taken in and replaced over a long run leave nothing behind.
// Reading a name is free of locks: a number reaches another thread only with the entry that holds
// it, handed over after the number was made.

#include <QString>
#include <cstdint>
#include <string_view>

namespace brc {

namespace TagNames {

// The number of a spelling, made when it is new, with one hold on it for the caller.
std::uint32_t number(const QString& name);
// The same for a spelling given as the parser's UTF-8 (valid, no escapes left to restore).
std::uint32_t numberOfUtf8(std::string_view utf8);
// `times` more holds on a number the caller holds already.
void hold(std::uint32_t number, std::uint32_t times = 1);
// Lets go of `times` holds; a spelling left with none is forgotten.
void release(std::uint32_t number, std::uint32_t times = 1);
// The spelling of a number the caller holds (or reads through an entry that holds it).
const QString& name(std::uint32_t number);
// Every number given out is below it: the most spellings held at once so far.
std::uint32_t count();
// How many spellings are held now.
std::uint32_t heldCount();

} // namespace TagNames

} // namespace brc
