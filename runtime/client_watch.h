// Whether the client's process, known by its id, is still the client. Portable, so the rule is
// tested on any host; the timer reads the creation times from the system.
#pragma once

#include <cstdint>

// Creation times in the system's 100 ns units; 0 when unknown. A process created after this
// one holds a reused id: the client that started us is gone, whatever now answers to its id.
// Equal times are not taken as reuse (the clock ticks coarsely), and an unknown time proves
// nothing.
bool client_id_reused(uint64_t client_created, uint64_t own_created);
