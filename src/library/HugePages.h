#pragma once

#include <cstddef>

namespace brc {

// Asks the system to back the whole pages inside [data, data + size) with huge pages where it can.
// A large buffer written once from end to end (a file read in, a parse's tape) then takes one page
// fault per 2 MiB instead of one per 4 KiB. Faults are dear on a virtual machine, and a thread
// taking hundreds of thousands of them keeps the others, the GUI thread among them, waiting for a
// processor. Buffers under `hugePageWorthwhile` bytes are left as they are; it is only advice, and
// a system without huge pages ignores it.
void adviseHugePages(const void* data, std::size_t size);

inline constexpr std::size_t hugePageWorthwhile = std::size_t(8) << 20;

} // namespace brc
