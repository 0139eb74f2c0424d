#pragma once
// The names of tags, numbered once for the whole process. A library has a few hundred tags over
// many thousands of videos: every tag store keeps a video's tags as small numbers into this one
// table, so that a spelling is held once, lists compare by their numbers, and an entry can pass
// from one store to another (and from one thread to another) as it is.
//
// A number, once given, names the same spelling until the process ends; numbers are never taken
// back. Reading a name is free of locks: a number reaches another thread only with the entry that
// holds it, handed over after the number was made.

#include <QString>
#include <cstdint>
#include <string_view>

namespace brc {

namespace TagNames {

// The number of a spelling, made when it is new.
std::uint32_t number(const QString& name);
// The same for a spelling given as the parser's UTF-8 (valid, no escapes left to restore).
std::uint32_t numberOfUtf8(std::string_view utf8);
// The spelling of a number given before.
const QString& name(std::uint32_t number);
// How many numbers were given: every number is below it.
std::uint32_t count();

} // namespace TagNames

} // namespace brc
